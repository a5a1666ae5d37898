#pragma once
// Per-frame picture conform services, stand-ins until picture conform exists.

// Polls a running conform.
void PollPictureConform();
// Deferred fit to the cut and finished conform threads.
void ConformFrameHousekeeping();
// Moves the playhead to the previous (-1) or next (+1) conform mark.
void StepToConformMark(int direction);
