#pragma once
// Thin stand-in for the delivery track numbering: it routes the layers to
// their busses and packs them into tracks with the core's routing, and hands
// the loudness settings to the engine.

// Re-routes every layer to its event's bus and numbers the delivery tracks
// of the open project.
void RenumberDeliveryTracks();
