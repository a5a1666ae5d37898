#pragma once
// Per-frame picture conform services, stand-ins until picture conform exists.

// Deferred fit to the cut and finished conform threads.
void ConformFrameHousekeeping();
// Moves the playhead to the previous (-1) or next (+1) conform mark.
void StepToConformMark(int direction);
// Posts, updates or withdraws the picture-update note ("conform") from the
// conform's state; once per frame, before the activity area draws.
void SyncConformActivity();
// The user dismissed the picture-update note: it is not posted again.
void DismissConformNote();
