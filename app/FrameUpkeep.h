#pragma once

struct ProjectContext;
// What the window content services on every drawn frame, whatever else
// happens: the toast countdown, the output watch and its messages, the timed
// auto-save; and, at the end of the frame, the live activity notes.

inline constexpr float kOutputMessageToastSeconds = 5.0f;
inline constexpr const char* kUpdateNoteKey = "update";
inline constexpr const char* kUpdateNoteTitle = "Update available";

// Inside the title-bar pass, once per frame (frameSeconds: the toolkit's frame time).
void StepFrameUpkeep(ProjectContext& ctx, float frameSeconds);
// End of the frame: the "Update available" and "Auto-save available" notes
// follow the program's state.
void DrawLiveNotes(ProjectContext& ctx);

namespace detail {
void ForgetLiveNotesForTests();
}  // namespace detail
