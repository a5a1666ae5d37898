/*
 * Rescales the shared timeline view around a point in time, which keeps its relative place in the
 * view unless the project's ends force a shift.
 */
#include "app/ZoomViewStandIn.h"

#include <algorithm>
#include <cmath>

#include "app/AppState.h"
#include "ui/UIState.h"

namespace {
constexpr float kMinViewSpan = 0.05f;
}

void ZoomView(float factor, float centre) {
    UIState& ui = GetUIState();
    const float length = std::max(GetProjectModel().totalDuration, kMinViewSpan);
    const float span = ui.viewEnd - ui.viewStart;
    const float newSpan = std::clamp(span * factor, kMinViewSpan, length);
    if (!std::isfinite(newSpan) || !(span > 0.0f)) return;
    // In a 20 s project, view 0 to 10, centre 4 and factor 0.5 give share 0.4 and the view 2 to 7.
    const float share = std::clamp((centre - ui.viewStart) / span, 0.0f, 1.0f);
    const float start = std::clamp(centre - share * newSpan, 0.0f, std::max(length - newSpan, 0.0f));
    ui.viewStart = start;
    ui.viewEnd = start + newSpan;
}
