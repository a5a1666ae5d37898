#include "app/ProjectFrame.h"

#include <string>

#include "app/ProjectCommands.h"
#include "app/ProjectOpen.h"
#include "ui/UIState.h"
#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "core/ThreadGuards.h"
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/CrashRecovery.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"

namespace {

constexpr float kAutoSavedToastSeconds = 2.0f;
constexpr float kAutoSaveFailedToastSeconds = 8.0f;
constexpr float kRestoreRefusedToastSeconds = 5.0f;
constexpr int32_t kRecoveryNoteKind = 1;

// The offer the note was last built for.
RecoveryOffer gNoteOffer;

}  // namespace

void StepTimedAutoSave(float frameSeconds) {
    const Preferences& prefs = GetPreferences();
    ProjectSession& session = GetProjectSession();
    if (prefs.autoSaveEnabled && GetUIState().projectModified && HasUnsavedWork() && !IsBusyOrExporting()) {
        session.autoSaveTimer += frameSeconds;
        if (session.autoSaveTimer >= prefs.autoSaveInterval) {
            bool started = StartBackgroundAutoSave(session.projectPath);
            session.autoSaveTimer = started ? 0.0 : prefs.autoSaveInterval - kAutoSaveRetrySeconds;
        }
    }
    int result = TakeAutoSaveResult();
    if (result == kAutoSaveSucceeded) {
        ShowStatusNoFlash("Auto-saved (backup)");
        GetStatusToast().seconds = kAutoSavedToastSeconds;
    } else if (result == kAutoSaveFailed) {
        ShowStatusAndNote("Auto-save failed - check free space and folder access, then Save");
        GetStatusToast().seconds = kAutoSaveFailedToastSeconds;
    }
}

void UpdateRecoveryOfferNote() {
    const RecoveryOffer& offer = GetProjectSession().recoveryOffer;
    if (offer.file.empty()) {
        if (!gNoteOffer.file.empty()) RemoveActivityNote(kRecoveryNoteKey);
        gNoteOffer = RecoveryOffer{};
        return;
    }
    if (offer.file == gNoteOffer.file && offer.projectPath == gNoteOffer.projectPath) return;
    gNoteOffer = offer;
    std::vector<NoteAction> actions;
    actions.push_back(NoteAction{"Restore", &RestoreBackupProject});
    actions.push_back(NoteAction{"Discard", &DiscardRecoveryOffer});
    ActivityNote& note = AddActivityNote(kRecoveryNoteTitle, kRecoveryNoteKind, std::move(actions), kRecoveryNoteKey);
    note.detail = FileWriteClockText(offer.file);
}

void RestoreBackupProject() {
    if (RefuseCommandWhileBusy()) return;
    RecoveryOffer offer = GetProjectSession().recoveryOffer;
    if (GetUIState().projectModified && HasUnsavedWork()) {
        ShowStatus(offer.projectPath.empty() ? "Save or close the current session first, then Restore"
                                             : "Restore replaces your edits since opening - save them first if you need them");
        GetStatusToast().seconds = kRestoreRefusedToastSeconds;
        return;
    }
    bool started = offer.projectPath.empty() ? DoOpenProjectAtPath(offer.file, offer.file, true)
                                             : DoOpenProjectAtPath(offer.projectPath, offer.file, false);
    if (started) WithdrawRecoveryOffer();
}

void RunRecoveryStartupStep() {
    RunInitStep("recovery", [] { FindUnsavedRecovery(); });
}

namespace detail {
void ForgetRecoveryNoteForTests() { gNoteOffer = RecoveryOffer{}; }
}  // namespace detail
