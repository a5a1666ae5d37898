#pragma once
// The quit sequence: a request to close the window waits for a running
// export, asks about unsaved work (the native question, else the title bar's
// prompt) and otherwise quits after the clean-up; the native question's
// answer is taken on a later frame. Interface thread, once per frame.
#include <string>

struct ProjectContext;

inline constexpr const char* kQuitAfterExportText = "Finishing export - Tessaloom will close when it is done";
inline constexpr float kQuitAfterExportToastSeconds = 6.0f;

// The name the save-changes question asks about: the project file's name
// without its extension, "Untitled" without a path.
std::string ProjectNameForQuestion(const std::string& projectPath);

// Takes a pending close request of the window.
void StepQuitRequest(ProjectContext& ctx);
// Takes the answer of the native save-changes question: Discard quits, Save
// saves first (a cancelled dialog or a failed save keeps the program open),
// Cancel keeps it open.
void StepSaveChangesAnswer(ProjectContext& ctx);
