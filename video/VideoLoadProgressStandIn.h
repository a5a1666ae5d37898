#pragma once
// Stand-ins for the video loader's and the soundtrack reader's progress
// until the decoder reports them: both read values a test may set.

// Progress 0..1 of the running video load.
float VideoLoadProgress();
void SetVideoLoadProgressStandIn(float progress);
// What the player's soundtrack reader reports; negative when nothing is read.
void SetReferenceAudioProgressStandIn(float progress);
