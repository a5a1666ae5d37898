#include "ui/timeline/TimelineMath.h"

#include <cmath>

#include "core/ProjectModel.h"
#include "ui/UIState.h"

float ProjectFrameRate(const ProjectModel& model) { return model.fps > 0.0f ? model.fps : kFallbackFrameRate; }

float SnapToFrame(float t, float fps) {
    if (!(fps > 0.0f)) fps = kFallbackFrameRate;
    return std::round(t * fps) / fps;
}

float ViewSpan(const UIState& ui) { return ui.viewEnd - ui.viewStart; }

void SetTimelineView(UIState& ui, float start, float span) {
    ui.viewStart = start;
    ui.viewEnd = start + span;
}
