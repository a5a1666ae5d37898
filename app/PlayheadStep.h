#pragma once
// Moving the playhead by whole picture frames.

// playhead + frames / fps, clamped to [0, max(0, duration)]; 0 for a NaN
// result. A frame rate that is not positive counts as one frame per second.
float StepPlayheadFrames(float playhead, float fps, float duration, int frames);
