/*
 * Runs the delete, group and ungroup edits on the project and hands each result, with the UI
 * state, to ApplyEditResult. The three selection commands stop at the busy gate and take their
 * indices from ValidSelection. DeleteEventsInStep does neither: it works on the caller's list and
 * continues the caller's undo step.
 */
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
#include "edits/ProjectContext.h"

void DeleteEventsInStep(ProjectContext& ctx, std::vector<int> indices) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    DeleteEvents(ctx, std::move(indices), ui.playheadTime, UndoStep::Continue));
}

void DeleteSelectedEvents(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, DeleteEvents(ctx, ValidSelection(model, ui), ui.playheadTime));
}

void GroupSelection(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    const EditResult grouped = GroupEvents(ctx, ValidSelection(model, ui));
    // An unchanged result leaves before the group name state or the name editor is touched.
    if (!grouped.changed) return;
    const std::string& name = grouped.madeName;
    ui.groupedFolders.insert(name);
    ui.lastGroupName = name;
    SetFixedText(ui.groupNameEdit, name);
    ui.groupNameEditOpen = true;
    // Drops a collapsed entry already stored under this name, which would otherwise apply to the
    // new group.
    ui.collapsedGroups.erase(name);
    ApplyEditResult(ui, model, grouped);
}

void UngroupSelection(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, UngroupEvents(ctx, ValidSelection(model, ui)));
}
