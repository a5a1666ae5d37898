#include "app/QuitSequence.h"

#include <filesystem>

#include "app/MainWindowHooks.h"
#include "app/ProjectCommands.h"
#include "app/ShellState.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "platform/PlatformHooks.h"
#include "project/AutoSave.h"
#include "project/ProjectSession.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {

void QuitAfterCleanUp() {
    QuitAction& quit = GetQuitAction();
    if (!quit) return;
    CleanUpBeforeQuit();
    quit();
}

}  // namespace

std::string ProjectNameForQuestion(const std::string& projectPath) {
    if (projectPath.empty()) return "Untitled";
    return std::filesystem::path(projectPath).stem().string();
}

void StepQuitRequest(ProjectContext& ctx) {
    ShellState& shell = GetShellState();
    if (!shell.closeRequested) return;
    shell.closeRequested = false;
    UIState& ui = GetUIState();
    if (IsExportRunning()) {
        ui.quitAfterExport = true;
        StatusToast& toast = GetStatusToast();
        toast.text = kQuitAfterExportText;
        toast.seconds = kQuitAfterExportToastSeconds;
        return;
    }
    if (!HasUnsavedWork(ctx)) {
        QuitAfterCleanUp();
        return;
    }
    const auto& prompt = GetPlatformHooks().promptSaveChanges;
    ProjectSession& session = GetProjectSession();
    if (!prompt) {
        // The title bar's prompt asks; its Save and Discard end in the quit.
        session.confirmState = kConfirmSaveChanges;
        session.quitPending = true;
        return;
    }
    if (ui.saveQuestionOpen) return;
    ui.saveQuestionOpen = true;
    GetSaveChangesAnswer().exchange(kSaveChangesNoAnswer);
    prompt(ProjectNameForQuestion(session.projectPath));
}

void StepSaveChangesAnswer(ProjectContext& ctx) {
    const int answer = GetSaveChangesAnswer().exchange(kSaveChangesNoAnswer);
    if (answer < 0) return;
    GetUIState().saveQuestionOpen = false;
    if (answer == kSaveChangesNo) {
        QuitAfterCleanUp();
        return;
    }
    if (answer != kSaveChangesYes) return;
    // The title bar's Save does the same: a saved project goes on to the quit
    // waiting behind it; a cancelled dialog or a failed save drops the quit.
    ProjectSession& session = GetProjectSession();
    session.quitPending = true;
    if (!SaveFromConfirmation(ctx)) session.quitPending = false;
}
