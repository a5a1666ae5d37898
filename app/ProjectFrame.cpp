/*
 * Counts towards the timed auto-save and handles a pending recovery offer. The offer lives in the
 * project session, where the activity note and the question both read it, and both lead to the
 * same restore or discard. Restoring hands the offered file to DoOpenProjectAtPath; if that open
 * is refused, the offer stays. gNoteOffer is only a copy that tells when the note has to be
 * rebuilt.
 */
#include "app/ProjectFrame.h"

#include <filesystem>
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
#include "ui/widgets/ChoiceQuestion.h"
#include "edits/ProjectContext.h"

namespace {

constexpr float kAutoSavedToastSeconds = 2.0f;
constexpr float kAutoSaveFailedToastSeconds = 8.0f;
constexpr float kRestoreRefusedToastSeconds = 5.0f;
constexpr int32_t kRecoveryNoteKind = 1;

// The offer the note was last built for.
RecoveryOffer gNoteOffer;

}  // namespace

// The timer advances only in frames that pass the whole check and otherwise keeps its value, so a
// pause for busy work loses no counted time.
void StepTimedAutoSave(ProjectContext& ctx, float frameSeconds) {
    const Preferences& prefs = GetPreferences();
    ProjectSession& session = GetProjectSession();
    // A backup written now could push out the very one the question offers.
    if (prefs.autoSaveEnabled && !RecoveryChoicePending(session.recoveryOffer) && HasUnsavedWork(ctx) && !IsBusyOrExporting()) {
        session.autoSaveTimer += frameSeconds;
        if (session.autoSaveTimer >= prefs.autoSaveInterval) {
            bool started = StartBackgroundAutoSave(session.projectPath);
            // A save that could not start is tried again after kAutoSaveRetrySeconds of counted
            // time, not on the next frame. With an interval of 120 and a retry of 10, say, the
            // timer would restart at 110.
            session.autoSaveTimer = started ? 0.0 : prefs.autoSaveInterval - kAutoSaveRetrySeconds;
        }
    }
    // Taken outside the check above, so a save started earlier is still reported when busy work
    // has begun since.
    int result = TakeAutoSaveResult();
    if (result == kAutoSaveSucceeded) {
        ShowStatusNoFlash("Auto-saved (backup)");
        GetStatusToast().seconds = kAutoSavedToastSeconds;
    } else if (result == kAutoSaveFailed) {
        ShowStatusAndNote("Auto-save failed - check free space and folder access, then Save");
        GetStatusToast().seconds = kAutoSaveFailedToastSeconds;
    }
}

void UpdateRecoveryOfferNote(ProjectContext& ctx) {
    const RecoveryOffer& offer = GetProjectSession().recoveryOffer;
    if (offer.file.empty()) {
        if (!gNoteOffer.file.empty()) RemoveActivityNote(kRecoveryNoteKey);
        gNoteOffer = RecoveryOffer{};
        return;
    }
    // The ask flag is not compared, so answering the question does not rebuild the note.
    if (offer.file == gNoteOffer.file && offer.projectPath == gNoteOffer.projectPath) return;
    gNoteOffer = offer;
    std::vector<NoteAction> actions;
    actions.push_back(NoteAction{"Restore", [&ctx] { RestoreBackupProject(ctx); }});
    actions.push_back(NoteAction{"Discard", &DiscardRecoveryOffer});
    ActivityNote& note = AddActivityNote(kRecoveryNoteTitle, kRecoveryNoteKind, std::move(actions), kRecoveryNoteKey);
    note.detail = FileWriteClockText(offer.file);
}

void RestoreBackupProject(ProjectContext& ctx) {
    if (RefuseCommandWhileBusy()) return;
    // A copy, because the open below withdraws the session's offer while it holds references to
    // these strings.
    RecoveryOffer offer = GetProjectSession().recoveryOffer;
    if (HasUnsavedWork(ctx)) {
        ShowStatus(offer.projectPath.empty() ? "Save or close the current session first, then Restore"
                                             : "Restore replaces your edits since opening - save them first if you need them");
        GetStatusToast().seconds = kRestoreRefusedToastSeconds;
        return;
    }
    // An offer without a project path opens as untitled work. One with a path keeps that path as
    // the project and takes only the content from the offered file, so a later Save goes to the
    // project file.
    bool started = offer.projectPath.empty() ? DoOpenProjectAtPath(ctx, offer.file, offer.file, true)
                                             : DoOpenProjectAtPath(ctx, offer.projectPath, offer.file, false);
    if (started) WithdrawRecoveryOffer();
}

std::string RecoveryQuestionText(const std::string& projectPath, const std::string& newerFile) {
    const std::string name = std::filesystem::path(projectPath).stem().string();
    const char* kWhen = "%Y-%m-%d at %H:%M";
    std::string newer = FileWriteTimeText(newerFile, kWhen), saved = FileWriteTimeText(projectPath, kWhen);
    if (newer.empty()) newer = "an unknown time";
    if (saved.empty()) saved = "an unknown time";
    return "Tessaloom did not close properly while \u201C" + name + "\u201D was open. Work auto-saved on " + newer +
           " is newer than the saved file from " + saved +
           ".\n\nRestore the newer work, or keep the saved file? The newer work stays beside the project's "
           "backups either way.";
}

void DrawRecoveryQuestion(ProjectContext& ctx) {
    RecoveryOffer& offer = GetProjectSession().recoveryOffer;
    if (!RecoveryChoicePending(offer)) return;
    const int chosen = DrawChoiceQuestion(kRecoveryQuestionId, RecoveryQuestionText(offer.projectPath, offer.file),
                                          kRestoreNewerWorkLabel, kKeepSavedFileLabel);
    if (chosen < 0) return;
    // Cleared before acting: a restore refused for unsaved edits leaves the offer to the note.
    offer.ask = false;
    if (chosen == 0)
        RestoreBackupProject(ctx);
    else
        DiscardRecoveryOffer();
}

void RunRecoveryStartupStep() {
    RunInitStep("recovery", [] { FindUnsavedRecovery(); });
}

namespace detail {
void ForgetRecoveryNoteForTests() { gNoteOffer = RecoveryOffer{}; }
}  // namespace detail
