#include "app/UndoCommands.h"

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "conform/PictureConform.h"
#include "conform/update/FitToCut.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "project/Undo.h"

bool RunUndoCommand(Command command) {
    if (command != Command::Undo && command != Command::Redo) return false;
    if (GetBusyWork().busy.load()) return false;
    UndoHistory& history = UndoHistory::Get();
    bool undo = command == Command::Undo;
    if ((undo ? history.undoStack : history.redoStack).empty()) return false;
    if (undo)
        UndoHistory::Undo();
    else
        UndoHistory::Redo();
    UIState& ui = GetUIState();
    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    ui.listRememberedEvent = -1;
    if (GetProjectModel().hasBlocks) SyncVoicesToLayers();
    if (FitToCutEnabled()) FitEventsToCut(GetUIState().selectedEvents);
    ShowStatus(undo ? "Undo" : "Redo");
    GetStatusToast().seconds = kUndoToastSeconds;
    return true;
}
