#pragma once
// The per-frame services the frame driver runs before drawing: busy work,
// the background export, the save after a background collect and the toast
// countdown.

// Once per frame on the interface thread, inside the toolkit frame.
void StepFrameServices(float frameSeconds, bool escapePressed);
