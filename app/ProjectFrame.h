#pragma once
// The frame loop's share of the project: the timed auto-save, the recovery
// offer's activity note and its two actions, and the start-up recovery step.

inline constexpr const char* kRecoveryNoteKey = "recovery";
inline constexpr const char* kRecoveryNoteTitle = "Auto-save available";

// Once per frame: counts towards the next auto-save while there is unsaved
// work and nothing long runs, starts it when due, and reports the last result.
void StepTimedAutoSave(float frameSeconds);
// Once per frame: keeps the "recovery" note in step with the pending offer.
void UpdateRecoveryOfferNote();

// The offer's "Restore" action.
void RestoreBackupProject();

// The start-up step "recovery", inside its guard.
void RunRecoveryStartupStep();

namespace detail {
void ForgetRecoveryNoteForTests();
}  // namespace detail
