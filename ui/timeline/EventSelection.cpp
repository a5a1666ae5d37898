/*
 * Keeps the set of selected events and the one current event in step while the user clicks,
 * extends, toggles or deletes. Selections are sets of indices into the event list, so they go
 * stale when the list changes; after a deletion they have to be remapped together with the other
 * indices and the pending build request held in the UI state. Choosing an event can also pull in
 * the rest of its linked group.
 */
#include "ui/timeline/EventSelection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "core/ProjectModel.h"
#include "ui/UIState.h"

// A negative index clears the selection and leaves the current tab alone.
void SelectOnly(UIState& ui, int idx) {
    ui.selectedEvents.clear();
    ui.currentEvent = idx;
    if (idx >= 0) {
        ui.selectedEvents.insert(idx);
        ui.currentTab = TabEvents;
    }
    ui.scrollToCurrentEvent = true;
}

// The first event of the given list becomes current, not the lowest index, and no scroll is
// requested.
void SelectReplacementEvents(UIState& ui, const std::vector<int>& events) {
    ui.selectedEvents = std::set<int32_t>(events.begin(), events.end());
    ui.currentEvent = events.empty() ? -1 : events.front();
    ui.currentTab = TabEvents;
}

bool IsLinkedGroup(const UIState& ui, const char* folder) {
    return folder && folder[0] != '\0' && ui.linkedGroups.count(folder) != 0;
}

void ExpandSelectionToLinkedGroups(UIState& ui, const std::vector<SyncEvent>& events) {
    // Collected apart, so the loop walks only the original selection and not the events it adds.
    std::set<int32_t> added;
    for (int32_t idx : ui.selectedEvents) {
        if (!IsValidEventIndex(events, idx) || !IsLinkedGroup(ui, events[idx].folder)) continue;
        for (size_t j = 0; j < events.size(); ++j)
            if (std::strcmp(events[j].folder, events[idx].folder) == 0) added.insert(static_cast<int32_t>(j));
    }
    ui.selectedEvents.insert(added.begin(), added.end());
}

// With keepAlone the linked group is ignored and the clicked event stays current.
void SelectEvent(UIState& ui, int idx, const std::vector<SyncEvent>& events, bool keepAlone) {
    ui.selectedEvents.clear();
    if (idx >= 0) {
        ui.selectedEvents.insert(idx);
        ui.currentTab = TabEvents;
    }
    ui.currentEvent = idx;
    ui.scrollToCurrentEvent = true;
    if (keepAlone) return;
    ExpandSelectionToLinkedGroups(ui, events);
    if (!IsValidEventIndex(events, idx) || !IsLinkedGroup(ui, events[idx].folder)) return;
    // The earliest event leads the group; the clicked one wins a tie.
    int best = idx;
    for (int32_t j : ui.selectedEvents) {
        if (!IsValidEventIndex(events, j) || j == idx) continue;
        const float t = events[j].time, bestTime = events[best].time;
        // Among other events of equal time the lower index wins.
        if (t < bestTime || (t == bestTime && best != idx && j < best)) best = j;
    }
    ui.currentEvent = best;
}

// The current event is the fixed end of the range and stays current, so further range clicks
// extend from the same place.
void SelectRange(UIState& ui, int idx, const std::vector<int>& order) {
    if (ui.currentEvent < 0) {
        SelectOnly(ui, idx);
        return;
    }
    const auto clicked = std::find(order.begin(), order.end(), idx);
    const auto primary = std::find(order.begin(), order.end(), ui.currentEvent);
    // If either end is missing from the order, as in a filtered list, only the clicked event is
    // selected.
    if (clicked == order.end() || primary == order.end()) {
        ui.selectedEvents = {idx};
        ui.currentEvent = idx;
        ui.currentTab = TabEvents;
        ui.scrollToCurrentEvent = true;
        return;
    }
    // Puts the two ends in order, and to + 1 includes the last. In the order {4, 1, 7, 2} with 1
    // current, clicking 2 selects 1, 7 and 2.
    const auto [from, to] = std::minmax(clicked, primary);
    ui.selectedEvents = std::set<int32_t>(from, to + 1);
}

void ToggleSelected(UIState& ui, int idx) {
    // erase returns how many it removed, so 0 means the event wasn't selected yet. It becomes
    // current even when it was just deselected.
    if (!ui.selectedEvents.erase(idx)) ui.selectedEvents.insert(idx);
    ui.currentEvent = idx;
    if (!ui.selectedEvents.empty()) ui.currentTab = TabEvents;
}

std::vector<int> ValidSelection(const ProjectModel& model, const UIState& ui) {
    std::vector<int> valid;
    for (int idx : ui.selectedEvents)
        if (IsValidEventIndex(model, idx)) valid.push_back(idx);
    return valid;
}

namespace {
// The index after the deletion; -1 for the deleted one.
int32_t RemapIndex(int32_t index, int deleted) {
    if (index == deleted) return -1;
    return index > deleted ? index - 1 : index;
}
}  // namespace

// Call it once per deleted event, with the index it had at that moment. Deleting 3 turns the
// selection {1, 3, 5} into {1, 4}; an index of -1 stays -1.
void RemapSelectionAfterDelete(UIState& ui, int deleted) {
    std::set<int32_t> selection;
    for (int32_t i : ui.selectedEvents)
        if (i != deleted) selection.insert(RemapIndex(i, deleted));
    ui.selectedEvents = std::move(selection);
    ui.currentEvent = RemapIndex(ui.currentEvent, deleted);
    ui.listRememberedEvent = RemapIndex(ui.listRememberedEvent, deleted);
    ui.pendingRebuildEvent = RemapIndex(ui.pendingRebuildEvent, deleted);

    BuildRequest& request = ui.buildRequest;
    // Must be read before the remap, which turns the deleted index into -1.
    const bool ownDropped = request.eventIdx == deleted;
    request.eventIdx = RemapIndex(request.eventIdx, deleted);
    std::vector<int32_t> kept;
    for (int32_t i : request.eventIndices)
        if (i != deleted) kept.push_back(RemapIndex(i, deleted));
    request.eventIndices = std::move(kept);
    // A request whose events are all gone is cancelled; a list with some left goes on with those.
    if ((request.kind == BuildRequestEvent && ownDropped) ||
        (request.kind == BuildRequestEvents && request.eventIndices.empty()))
        request.kind = BuildRequestNone;
}
