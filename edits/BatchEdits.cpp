/*
 * Applies one change to many events as a single undo step. The setters pass their indices through
 * BatchEventsToEdit, which filters them and begins the edit, and they stop when it returns
 * nothing. Tuning changes then ask for the audio to be rebuilt, while RebuildEvents only names the
 * events to build in its result.
 */
#include "edits/BatchEdits.h"

#include <algorithm>
#include <cstdio>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/EventFlagEdits.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kRetuningText = "Retuning\u2026";

// The valid events that pass, with the edit begun when there are any; none
// when the gate holds edits back.
template <typename Pass>
std::vector<int> BatchEventsToEdit(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo, Pass&& pass) {
    // Filtering comes before BeginEdit, so a selection with no fitting event takes no undo step. A
    // refused edit empties the list, which lets callers test one condition for both cases.
    std::vector<int> events;
    for (int idx : ValidEventIndices(ctx.model, indices))
        if (pass(ctx.model.events[static_cast<size_t>(idx)])) events.push_back(idx);
    if (!events.empty() && !BeginEdit(ctx, undo)) events.clear();
    return events;
}

bool AnyEvent(const SyncEvent&) { return true; }
bool NotClip(const SyncEvent& e) { return e.shape != ShapeClip; }

}  // namespace

void RebuildForScale(ProjectContext& ctx, const char* label) {
    if (!ctx.model.hasBlocks) return;
    // A second rebuild is not started over running work; the request flag is left for the render
    // queue instead.
    if (GetBusyWork().busy.load())
        GetEventRenderQueue().audioUpdateRequested.store(true);
    else
        RebuildCacheAsync(ctx.model, ctx.mixer, label, false);
}

EditResult SetEventsKeywords(ProjectContext& ctx, const std::vector<int>& indices, const char* keywords,
                             UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = BatchEventsToEdit(ctx, indices, undo, AnyEvent);
    if (events.empty()) return {};
    for (int idx : events) {
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        // A null pointer counts as empty text and clears the keywords.
        SetFixedText(e.keywords, keywords ? keywords : "");
        e.locked = false;
    }
    return ChangedResult();
}

EditResult SetEventsLibraryFilter(ProjectContext& ctx, const std::vector<int>& indices, const char* filter,
                                  UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = BatchEventsToEdit(ctx, indices, undo, NotClip);
    if (events.empty()) return {};
    for (int idx : events) {
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        // Text longer than the field is cut to fit and stays terminated. Unlike the keywords edit,
        // this one leaves the lock as it is.
        std::snprintf(e.libFilter, sizeof e.libFilter, "%s", filter ? filter : "");
    }
    return ChangedResult();
}

EditResult RebuildEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    std::vector<int> events = BatchEventsToEdit(ctx, indices, undo, NotClip);
    if (events.empty()) return {};
    for (int idx : events) model.events[static_cast<size_t>(idx)].locked = false;
    EditResult result = ChangedResult();
    result.build.assign(events.begin(), events.end());
    return result;
}

EditResult SetEventsBus(ProjectContext& ctx, const std::vector<int>& indices, int busId, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = BatchEventsToEdit(ctx, indices, undo, AnyEvent);
    if (events.empty()) return {};
    // The step was begun above, so each call continues it and one undo takes back the whole
    // routing.
    for (int idx : events) SetEventBus(ctx, idx, busId, UndoStep::Continue);
    return ChangedResult();
}

int SharedScaleTune(const ProjectModel& model, const std::vector<int>& indices) {
    int follow = 0, off = 0;
    for (int idx : ValidEventIndices(model, indices)) {
        const SyncEvent& e = model.events[static_cast<size_t>(idx)];
        if (!NotClip(e)) continue;
        // Clamping brings stray values into 0 to 2: -1 counts as follow and 3 as off. The value 1
        // between them counts for neither side.
        const int state = std::clamp(e.scaleTuneOverride, kScaleTuneFollow, kScaleTuneOff);
        follow += state == kScaleTuneFollow;
        off += state == kScaleTuneOff;
    }
    // A tie counts as off: two following and one off give follow, one of each gives off. With no
    // events to count it is also off.
    return off < follow ? kScaleTuneFollow : kScaleTuneOff;
}

EditResult ToggleEventsScaleTune(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // Read before the edit, while the old values are still there. A mixed selection ends up
    // uniform: two following and one off all turn off, one of each all follow.
    const int next = SharedScaleTune(model, indices) == kScaleTuneFollow ? kScaleTuneOff : kScaleTuneFollow;
    const std::vector<int> events = BatchEventsToEdit(ctx, indices, undo, NotClip);
    if (events.empty()) return {};
    for (int idx : events) model.events[static_cast<size_t>(idx)].scaleTuneOverride = next;
    RebuildForScale(ctx, kRetuningText);
    return ChangedResult();
}

EditResult ToggleEventScaleTune(ProjectContext& ctx, int eventIdx, const std::vector<int>& others, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // Serves as both the index check and the start of the undo step, so eventIdx can be used
    // directly afterwards.
    if (BatchEventsToEdit(ctx, {eventIdx}, undo, AnyEvent).empty()) return {};
    // Anything below off turns off, so 0 and 1 both become 2, and 2 goes back to 0. The others
    // take this result rather than toggling on their own.
    const int32_t next =
        model.events[static_cast<size_t>(eventIdx)].scaleTuneOverride < kScaleTuneOff ? kScaleTuneOff : kScaleTuneFollow;
    model.events[static_cast<size_t>(eventIdx)].scaleTuneOverride = next;
    for (int idx : ValidEventIndices(model, others)) model.events[static_cast<size_t>(idx)].scaleTuneOverride = next;
    RebuildForScale(ctx, kRetuningText);
    return ChangedResult();
}
