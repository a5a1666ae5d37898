#pragma once
// Stand-in for the video loader's progress until the loader reports it: it
// reads a value a test may set.

// Progress 0..1 of the running video load.
float VideoLoadProgress();
void SetVideoLoadProgressStandIn(float progress);
