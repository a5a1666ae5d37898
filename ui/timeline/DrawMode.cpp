/*
 * Switches curve drawing on and off and moves the timeline view along with it. Entering saves the
 * view and the curve lane mode before fitting the view to the selection, and leaving puts both
 * back. A flag in UIState records whether there is a saved view, so leaving without one changes
 * only the mode. CheckDrawMode ends the mode through the same exit, which restores the view there
 * too.
 */
#include "ui/timeline/DrawMode.h"

#include <algorithm>

#include "core/EventCurves.h"
#include "core/ProjectModel.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineNavigation.h"

namespace {
constexpr int32_t kDrawCurveLane = 2;
}  // namespace

void LeaveDrawMode(UIState& ui) {
    ui.drawMode = false;
    // Draw mode entered with nothing selected saved no view, so there is nothing to put back.
    if (!ui.drawModeSavedView) return;
    SetTimelineView(ui, ui.drawSavedViewStart, ui.drawSavedViewSpan);
    ui.curveLaneMode = ui.drawSavedCurveLaneMode;
    ui.drawModeSavedView = false;
}

void EnterDrawMode(UIState& ui, const ProjectModel& model) {
    ui.drawMode = true;
    if (ui.selectedEvents.empty()) return;
    // Saving must come before the fit below, which overwrites the view.
    ui.drawSavedViewStart = ui.viewStart;
    ui.drawSavedViewSpan = ui.viewEnd - ui.viewStart;
    ui.drawSavedCurveLaneMode = ui.curveLaneMode;
    ui.drawModeSavedView = true;
    ui.curveLaneMode = kDrawCurveLane;
    FitDrawModeView(ui, model);
}

void FitDrawModeView(UIState& ui, const ProjectModel& model) {
    // The inverted start values let the first event set both ends; with no valid event hi stays
    // below lo and the view is left alone.
    float lo = 1e9f, hi = -1e9f;
    for (int idx : ValidSelection(model, ui)) {
        const SyncEvent& e = model.events[idx];
        // An event's span starts at its time less its sync offset: time 10, offset 2 and duration
        // 5 cover 8 to 13.
        lo = std::min(lo, e.time - e.syncOffset);
        hi = std::max(hi, e.time - e.syncOffset + e.duration);
    }
    ui.drawSpanStart = lo;
    ui.drawSpanEnd = hi;
    if (!(hi > lo)) return;
    const float length = std::max(model.totalDuration, 0.0f);
    const float margin = kDrawMarginShare * (hi - lo);
    // The upper bound is raised to the minimum span because std::clamp needs its bounds in order,
    // even for a very short or empty project.
    const float span = std::clamp(hi - lo + 2.0f * margin, kMinViewSpan, std::max(length, kMinViewSpan));
    SetTimelineView(ui, std::max(lo - margin, 0.0f), span);
}

void ToggleDrawMode(UIState& ui, const ProjectModel& model) {
    if (ui.drawMode) {
        LeaveDrawMode(ui);
        return;
    }
    if (ui.selectedEvents.size() != 1 || !IsValidEventIndex(model, ui.currentEvent) ||
        !IsEventCurveEditable(model.events[ui.currentEvent]))
        return;
    EnterDrawMode(ui, model);
}

void CheckDrawMode(UIState& ui, const ProjectModel& model) {
    if (!ui.drawMode) return;
    // An invalid current event counts as editable here, so it does not end the mode by itself; the
    // selection count still can.
    const bool primaryEditable =
        !IsValidEventIndex(model, ui.currentEvent) || IsEventCurveEditable(model.events[ui.currentEvent]);
    if (ui.selectedEvents.size() != 1 || !primaryEditable) LeaveDrawMode(ui);
}
