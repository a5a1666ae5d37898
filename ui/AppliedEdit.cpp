/*
 * Carries an edit's outcome into the interface state in a fixed order: removals, selection, then
 * build requests. Later steps win over earlier ones. A named selection replaces the current event
 * left by a removal, and a relayout replaces an event build.
 */
#include "ui/AppliedEdit.h"

#include <algorithm>

#include "core/ProjectModel.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"

namespace {
void ForgetRemovedEvents(UIState& ui, const ProjectModel& model, const std::vector<int32_t>& removed) {
    for (int32_t idx : removed) {  // highest first, so each index is still as numbered when it goes
        const bool wasCurrent = ui.currentEvent == idx;
        RemapSelectionAfterDelete(ui, idx);
        if (wasCurrent) ui.currentEvent = idx;  // the event after it moves into its place
    }
    ui.selectedEvents.clear();
    // Removing the last of six events leaves index 5 against five events, so it is clamped to 4; a
    // current event of -1 stays -1.
    if (model.events.empty())
        ui.currentEvent = -1;
    else
        ui.currentEvent = std::min(ui.currentEvent, static_cast<int32_t>(model.events.size()) - 1);
}
}  // namespace

void ApplyEditResult(UIState& ui, const ProjectModel& model, const EditResult& result) {
    if (!result.removed.empty()) ForgetRemovedEvents(ui, model, result.removed);
    if (!result.select.empty()) {
        ui.selectedEvents.clear();
        ui.selectedEvents.insert(result.select.begin(), result.select.end());
        ui.currentEvent = result.select.front();
    }
    if (result.build.size() == 1) {
        ui.buildRequest.kind = BuildRequestEvent;
        ui.buildRequest.eventIdx = result.build.front();
    } else if (result.build.size() > 1) {
        ui.buildRequest.kind = BuildRequestEvents;
        ui.buildRequest.eventIndices = result.build;
    }
    if (result.pendingRebuild >= 0) ui.pendingRebuildEvent = result.pendingRebuild;
    if (result.relayout) {
        // Starting from a fresh request drops the event indices set above, which would otherwise
        // stay beside the layout kind.
        ui.buildRequest = BuildRequest{};
        ui.buildRequest.kind = BuildRequestLayout;
    }
    if (!result.scatterOnRelease.empty()) ui.scatterRebuildEvent = result.scatterOnRelease.front();
}
