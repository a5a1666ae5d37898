#include "edits/EventFlagEdits.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "core/EventOps.h"
#include "core/FixedText.h"
#include "delivery/fit/DeliveryTracks.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"

namespace {
constexpr const char* kGroupBaseName = "Group";

// The valid indices, with the undo step taken when there are any.
std::vector<int> EventsToEdit(const ProjectModel& model, const std::vector<int>& indices, UndoStep undo) {
    std::vector<int> valid = ValidEventIndices(model, indices);
    if (!valid.empty() && undo == UndoStep::Take) UndoHistory::Push();
    return valid;
}
}  // namespace

EditResult GroupEvents(ProjectModel& model, const std::vector<int>& indices, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    EditResult result = ChangedResult();
    result.madeName = UniqueChainFolderName(CollectEventFolders(model), kGroupBaseName);
    for (int i : events) SetFixedText(model.events[i].folder, result.madeName);
    return result;
}

EditResult UngroupEvents(ProjectModel& model, const std::vector<int>& indices, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    for (int i : events) model.events[i].folder[0] = '\0';
    return ChangedResult();
}

EditResult ToggleEventsMuted(ProjectModel& model, AudioMixerState& mixer, const std::vector<int>& indices,
                             UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    const bool mute = std::any_of(events.begin(), events.end(), [&](int i) { return !model.events[i].muted; });
    for (int i : events) model.events[i].muted = mute;
    std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    const int layerCount = static_cast<int>(model.blocks.size());
    for (CachedAudio& voice : mixer.voices) {
        if (!IsValidEventIndex(model, voice.eventIndex) || voice.blockIndex < 0 || voice.blockIndex >= layerCount)
            continue;
        voice.muted = model.events[voice.eventIndex].muted || model.blocks[voice.blockIndex].muted;
    }
    return ChangedResult();
}

EditResult ToggleEventsLocked(ProjectModel& model, const std::vector<int>& indices, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    const bool lock = std::any_of(events.begin(), events.end(), [&](int i) {
        return !model.events[i].muted && !model.events[i].locked;
    });
    for (int i : events)
        if (!model.events[i].muted) model.events[i].locked = lock;
    return ChangedResult();
}

EditResult SetEventsLocked(ProjectModel& model, const std::vector<int>& indices, bool locked, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    for (int i : events) model.events[i].locked = locked;
    return ChangedResult();
}

EditResult SetEventsHero(ProjectModel& model, const std::vector<int>& indices, bool hero, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    for (int i : events) model.events[i].hero = hero;
    EditResult result = ChangedResult();
    result.relayout = true;
    return result;
}

EditResult ClearConformFlags(ProjectModel& model, const std::vector<int>& indices, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    for (int i : events) {
        model.events[i].conformFlags = 0;
        model.events[i].conformSig = 0;
    }
    return ChangedResult();
}

EditResult SetWeightBypassed(ProjectModel& model, const std::vector<int>& indices, bool bypassed, UndoStep undo) {
    const std::vector<int> events = EventsToEdit(model, indices, undo);
    if (events.empty()) return {};
    for (int i : events) {
        model.events[i].weightAny = bypassed;
        model.events[i].locked = false;
    }
    return ChangedResult();
}

EditResult SetEventBus(ProjectModel& model, int idx, int busId, UndoStep undo) {
    if (EventsToEdit(model, {idx}, undo).empty()) return {};
    SyncEvent& e = model.events[idx];
    e.groupOverride = busId;
    e.locked = false;
    RenumberDeliveryTracks();
    return ChangedResult();
}
