/*
 * Sets flags, folders and bus routing on a list of events. Each edit first passes its indices
 * through EventsToEdit, which drops invalid ones and begins the edit, and returns an unchanged
 * result if nothing comes back. Most edits then only write the model. Muting also updates the
 * mixer's voices, a bus change renumbers the delivery tracks, and a hero change asks the caller
 * for a new layout through the result.
 */
#include "edits/EventFlagEdits.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "core/EventOps.h"
#include "core/FixedText.h"
#include "delivery/fit/DeliveryTracks.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kGroupBaseName = "Group";

// The valid indices, with the edit begun when there are any; none when the
// gate holds edits back.
std::vector<int> EventsToEdit(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    std::vector<int> valid = ValidEventIndices(ctx.model, indices);
    // With no valid index BeginEdit is not called, so no undo step is taken. Callers see the same
    // empty list whether nothing was valid or the edit was refused.
    if (!valid.empty() && !BeginEdit(ctx, undo)) valid.clear();
    return valid;
}
}  // namespace

EditResult GroupEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    EditResult result = ChangedResult();
    // The name is chosen before any folder is overwritten, so it is checked against the groups
    // these events are about to leave as well.
    result.madeName = UniqueChainFolderName(CollectEventFolders(model), kGroupBaseName);
    for (int i : events) SetFixedText(model.events[i].folder, result.madeName);
    return result;
}

EditResult UngroupEvents(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    // An empty folder text is what marks an event as outside any group.
    for (int i : events) model.events[i].folder[0] = '\0';
    return ChangedResult();
}

EditResult ToggleEventsMuted(ProjectContext& ctx, const std::vector<int>& indices,
                             UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    // One unmuted event is enough to mute the whole list: a mixed pair becomes muted first, and
    // the next call unmutes both.
    const bool mute = std::any_of(events.begin(), events.end(), [&](int i) { return !model.events[i].muted; });
    for (int i : events) model.events[i].muted = mute;
    // blocksMutex is taken before engineMutex. Code that holds both must keep this order, or two
    // threads can wait on each other for good.
    std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    const int layerCount = static_cast<int>(model.blocks.size());
    for (CachedAudio& voice : mixer.voices) {
        // A voice without a valid event or layer index keeps its mute state; the indices must be
        // checked before the lookups below.
        if (!IsValidEventIndex(model, voice.eventIndex) || voice.blockIndex < 0 || voice.blockIndex >= layerCount)
            continue;
        // The layer's own mute still counts, so unmuting an event leaves the voices of a muted
        // layer silent.
        voice.muted = model.events[voice.eventIndex].muted || model.blocks[voice.blockIndex].muted;
    }
    return ChangedResult();
}

EditResult ToggleEventsLocked(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    // Muted events have no vote. With one unlocked, one locked and one muted event, the first call
    // locks the unlocked one and the next unlocks both unmuted ones.
    const bool lock = std::any_of(events.begin(), events.end(), [&](int i) {
        return !model.events[i].muted && !model.events[i].locked;
    });
    for (int i : events)
        if (!model.events[i].muted) model.events[i].locked = lock;
    return ChangedResult();
}

EditResult SetEventsLocked(ProjectContext& ctx, const std::vector<int>& indices, bool locked, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    // Unlike the toggle, this reaches muted events too.
    for (int i : events) model.events[i].locked = locked;
    return ChangedResult();
}

EditResult SetEventsHero(ProjectContext& ctx, const std::vector<int>& indices, bool hero, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    for (int i : events) model.events[i].hero = hero;
    EditResult result = ChangedResult();
    result.relayout = true;
    return result;
}

EditResult ClearConformFlags(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    for (int i : events) {
        model.events[i].conformFlags = 0;
        model.events[i].conformSig = 0;
    }
    return ChangedResult();
}

EditResult SetWeightBypassed(ProjectContext& ctx, const std::vector<int>& indices, bool bypassed, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = EventsToEdit(ctx, indices, undo);
    if (events.empty()) return {};
    for (int i : events) {
        model.events[i].weightAny = bypassed;
        // The lock is cleared whether the bypass goes on or off.
        model.events[i].locked = false;
    }
    return ChangedResult();
}

EditResult SetEventBus(ProjectContext& ctx, int idx, int busId, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (EventsToEdit(ctx, {idx}, undo).empty()) return {};
    SyncEvent& e = model.events[idx];
    e.groupOverride = busId;
    e.locked = false;
    // Comes after the new bus is written, so the numbering is made from the changed routing.
    RenumberDeliveryTracks(model, ctx.mixer);
    return ChangedResult();
}
