#pragma once
#include <string>

struct ProjectContext;

// The frame loop's share of the project: the timed auto-save, the recovery
// offer's activity note and its two actions, and the start-up recovery step.

inline constexpr const char* kRecoveryNoteKey = "recovery";
inline constexpr const char* kRecoveryNoteTitle = "Auto-save available";
inline constexpr const char* kRecoveryQuestionId = "Newer work found##recovery";
inline constexpr const char* kRestoreNewerWorkLabel = "Restore newer work";
inline constexpr const char* kKeepSavedFileLabel = "Keep saved file";
inline constexpr const char* kRecoveryChoiceFirstText =
    "Not saved - first choose whether to restore the newer auto-saved work or keep the saved file";

// Once per frame: counts towards the next auto-save while there is unsaved
// work and nothing long runs, starts it when due, and reports the last result.
void StepTimedAutoSave(ProjectContext& ctx, float frameSeconds);
// Once per frame: keeps the "recovery" note in step with the pending offer.
void UpdateRecoveryOfferNote(ProjectContext& ctx);

// The offer's "Restore" action.
void RestoreBackupProject(ProjectContext& ctx);

// The question asked once when a project opens with newer auto-saved work
// after a crash: restore it or keep the saved file, with both times. Drawn
// every frame until answered; saving over the project waits for it.
void DrawRecoveryQuestion(ProjectContext& ctx);
// Its text, for the project's saved file and the newer copy.
std::string RecoveryQuestionText(const std::string& projectPath, const std::string& newerFile);

// The start-up step "recovery", inside its guard.
void RunRecoveryStartupStep();

namespace detail {
void ForgetRecoveryNoteForTests();
}  // namespace detail
