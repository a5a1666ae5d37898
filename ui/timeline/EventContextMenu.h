#pragma once
// The event context menu, opened on the selected events under one of its
// popup identifiers. True when events or layers were added or removed this
// frame, so a caller re-reads the layer count before drawing layers.
bool DrawEventContextMenu(const char* popupId);
