#pragma once
// Bouncing the selection into a Clip, a stand-in until it lands: it notes
// the call and changes nothing.

// Bounces the selected events into a new Clip.
void BounceSelection();
