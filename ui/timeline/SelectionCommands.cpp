#include "ui/timeline/SelectionCommands.h"

#include <string>
#include <utility>

#include "core/EditGate.h"
#include "core/FixedText.h"
#include "edits/EventFlagEdits.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"

void DeleteEventsInStep(std::vector<int> indices) {
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    DeleteEvents(model, GetAudioMixerState(), std::move(indices), ui.playheadTime, UndoStep::Continue));
}

void DeleteSelectedEvents() {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, DeleteEvents(model, GetAudioMixerState(), ValidSelection(model, ui), ui.playheadTime));
}

void GroupSelection() {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    const EditResult grouped = GroupEvents(model, ValidSelection(model, ui));
    if (!grouped.changed) return;
    const std::string& name = grouped.madeName;
    ui.groupedFolders.insert(name);
    ui.lastGroupName = name;
    SetFixedText(ui.groupNameEdit, name);
    ui.groupNameEditOpen = true;
    ui.collapsedGroups.erase(name);
    ApplyEditResult(ui, model, grouped);
}

void UngroupSelection() {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, UngroupEvents(model, ValidSelection(model, ui)));
}
