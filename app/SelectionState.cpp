#include "app/SelectionState.h"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/ProjectModel.h"
#include "ui/UIState.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "ui/timeline/TimelineState.h"

void ResetSelectionState() {
    UIState& ui = GetUIState();
    BuildRequest& request = ui.buildRequest;
    if (request.kind == BuildRequestEvent || request.kind == BuildRequestEvents) {
        request.kind = BuildRequestNone;
        request.eventIdx = -1;
        request.eventIndices.clear();
    }
    AudioMixerState& mixer = GetAudioMixerState();
    {
        std::lock_guard<std::mutex> lock(mixer.pendingMutex);
        mixer.pendingEventRenders.clear();
    }
    TimelineState& timeline = GetTimelineState();
    timeline.hover = TimelineIndexFlag{};
    timeline.anchor = TimelineIndexFlag{};
    GetEventRenderQueue().liveRateEvent.store(-1);
    ui.liveRateLayer = -1;
}

namespace {
// The index after the deletion; -1 for the deleted one.
int32_t RemapIndex(int32_t index, int deleted) {
    if (index == deleted) return -1;
    return index > deleted ? index - 1 : index;
}
}  // namespace

void RemapSelectionAfterDelete(UIState& ui, int deleted) {
    std::set<int32_t> selection;
    for (int32_t i : ui.selectedEvents)
        if (i != deleted) selection.insert(RemapIndex(i, deleted));
    ui.selectedEvents = std::move(selection);
    ui.currentEvent = RemapIndex(ui.currentEvent, deleted);
    ui.listRememberedEvent = RemapIndex(ui.listRememberedEvent, deleted);
    ui.pendingRebuildEvent = RemapIndex(ui.pendingRebuildEvent, deleted);

    BuildRequest& request = ui.buildRequest;
    const bool ownDropped = request.eventIdx == deleted;
    request.eventIdx = RemapIndex(request.eventIdx, deleted);
    std::vector<int32_t> kept;
    for (int32_t i : request.eventIndices)
        if (i != deleted) kept.push_back(RemapIndex(i, deleted));
    request.eventIndices = std::move(kept);
    if ((request.kind == BuildRequestEvent && ownDropped) ||
        (request.kind == BuildRequestEvents && request.eventIndices.empty()))
        request.kind = BuildRequestNone;
}

std::vector<int> ValidSelection(const ProjectModel& model, const UIState& ui) {
    std::vector<int> valid;
    for (int idx : ui.selectedEvents)
        if (IsValidEventIndex(model, idx)) valid.push_back(idx);
    return valid;
}

void SelectOnly(UIState& ui, int idx) {
    ui.selectedEvents = {idx};
    ui.currentEvent = idx;
    ui.scrollToCurrentEvent = true;
}
