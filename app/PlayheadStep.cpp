/*
 * Steps the playhead in double precision: 1 s plus 5 frames at 25 fps gives 1.2 s.
 */
#include "app/PlayheadStep.h"

#include <algorithm>
#include <cmath>

float StepPlayheadFrames(float playhead, float fps, float duration, int frames) {
    const double rate = fps > 0.0f && std::isfinite(fps) ? fps : 1.0;
    const double moved = playhead + frames / rate;
    if (!(moved > 0.0)) return 0.0f;  // NaN too
    // A NaN duration fails this comparison and counts as 0.
    const double end = duration > 0.0f ? duration : 0.0;
    return static_cast<float>(std::min(moved, end));
}
