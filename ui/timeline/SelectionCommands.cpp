#include "ui/timeline/SelectionCommands.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/VoiceRemap.h"

namespace {
constexpr const char* kGroupBaseName = "Group";

// The valid selection once the edit gate lets it change, with the undo step
// taken; empty when there is nothing to do.
std::vector<int> SelectionToEdit() {
    if (RefuseEditWhileBusy()) return {};
    std::vector<int> selected = ValidSelection(GetProjectModel(), GetUIState());
    if (!selected.empty()) UndoHistory::Push();
    return selected;
}
}  // namespace

void DeleteEvents(std::vector<int> indices) {
    DeleteEvents(GetProjectModel(), GetAudioMixerState(), GetUIState(), std::move(indices));
}

void DeleteEvents(ProjectModel& model, AudioMixerState& mixer, UIState& ui, std::vector<int> indices) {
    indices.erase(std::remove_if(indices.begin(), indices.end(),
                                 [&model](int idx) { return !IsValidEventIndex(model, idx); }),
                  indices.end());
    std::sort(indices.rbegin(), indices.rend());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty()) return;
    const int oldCount = static_cast<int>(model.events.size());
    {
        // The audio thread reads the events through its voices: erase under
        // the engine mutex and re-point the voices before releasing it.
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        EventListEdit edit(mixer, model.events);
        for (int idx : indices) DeleteEvent(model, idx);
        edit.End();
    }
    for (int idx : indices) {
        const bool wasCurrent = ui.currentEvent == idx;
        RemapSelectionAfterDelete(ui, idx);
        if (wasCurrent) ui.currentEvent = idx;  // the event after it moves into its place
    }
    RemapVoicesAfterEventRemoval(mixer, model, indices, oldCount);
    ui.selectedEvents.clear();
    if (model.events.empty())
        ui.currentEvent = -1;
    else
        ui.currentEvent = std::min(ui.currentEvent, static_cast<int32_t>(model.events.size()) - 1);
    ui.projectModified = true;
    CheckCacheIntegrity();
    mixer.Seek(ui.playheadTime);
}

void DeleteSelectedEvents() { DeleteEvents(SelectionToEdit()); }

void GroupSelection() {
    const std::vector<int> selected = SelectionToEdit();
    if (selected.empty()) return;
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    const std::string name = UniqueChainFolderName(CollectEventFolders(model), kGroupBaseName);
    for (int i : selected) SetFixedText(model.events[i].folder, name);
    ui.groupedFolders.insert(name);
    ui.lastGroupName = name;
    SetFixedText(ui.groupNameEdit, name);
    ui.groupNameEditOpen = true;
    ui.collapsedGroups.erase(name);
    ui.projectModified = true;
}

void UngroupSelection() {
    const std::vector<int> selected = SelectionToEdit();
    if (selected.empty()) return;
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    for (int i : selected) model.events[i].folder[0] = '\0';
    ui.projectModified = true;
}
