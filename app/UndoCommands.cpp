/*
 * Takes one undo or redo step and then brings the selection, the mixer's voices and the fit to the
 * cut in line with the changed project.
 */
#include "app/UndoCommands.h"

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "conform/PictureConform.h"
#include "conform/update/FitToCut.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"

bool RunUndoCommand(ProjectContext& ctx, Command command) {
    if (command != Command::Undo && command != Command::Redo) return false;
    if (GetBusyWork().busy.load()) return false;
    const bool undo = command == Command::Undo;
    // A step that fails leaves the selection and the status message untouched.
    if (!(undo ? UndoLastStep(ctx) : RedoLastStep(ctx))) return false;
    UIState& ui = GetUIState();
    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    ui.listRememberedEvent = -1;
    if (ctx.model.hasBlocks) SyncVoicesToLayers(ctx.model, ctx.mixer);
    if (FitToCutEnabled()) FitEventsToCut(ctx, GetUIState().selectedEvents);
    ShowStatus(undo ? "Undo" : "Redo");
    // Set after ShowStatus so that this duration is the one that stands.
    GetStatusToast().seconds = kUndoToastSeconds;
    return true;
}
