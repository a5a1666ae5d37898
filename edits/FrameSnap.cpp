/*
 * Rounds times to whole frames, using the fallback rate when the given one is zero, negative or
 * NaN.
 */
#include "edits/FrameSnap.h"

#include <cmath>

#include "core/ProjectModel.h"

float ProjectFrameRate(const ProjectModel& model) { return model.fps > 0.0f ? model.fps : kFallbackFrameRate; }

float SnapToFrame(float t, float fps) {
    if (!(fps > 0.0f)) fps = kFallbackFrameRate;
    return std::round(t * fps) / fps;
}
