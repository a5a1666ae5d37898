#pragma once
// The project's life cycle on the interface thread: save and save as, New and
// Close behind the save-changes confirmation, and the resets they share.
#include <string>

struct ProjectContext;

inline constexpr const char* kSaveDialogTitle = "Save Tessaloom Project";
inline constexpr const char* kSaveAsDialogTitle = "Save Tessaloom Project As";
inline constexpr const char* kOpenDialogTitle = "Open Tessaloom Project";
inline constexpr const char* kProjectDialogExtension = "qxproj";

// Whether New, Open or Quit must ask before dropping the open work.
bool HasUnsavedWork(ProjectContext& ctx);

// Builds the project document from the live state: into textOut when given
// (nothing written), else written to target. collect copies the sources into
// the project's folder in the background. A picture given replaces the one in use.
bool WriteLiveProject(ProjectContext& ctx, const std::string& target, std::string* textOut, bool collect,
                      const std::string* picturePath = nullptr, float pictureStart = 0.0f);

inline constexpr const char* kChangedOnDiskText =
    "This project changed on disk since this window opened or saved it - Overwrite, Save As, or cancel";

inline constexpr const char* kSaveWaitsForBusyWorkText = "Wait for the current work to finish, then save";

// While busy work runs the model is being rewritten: says so and answers true,
// and the save is not made.
bool RefuseSaveWhileBusy();

// Saves under path (also plain Save with the current path). When path is the
// open project's file and it changed on disk since this window read or wrote
// it, nothing is written: the changed-on-disk confirmation comes up instead.
bool SaveProjectAs(ProjectContext& ctx, const std::string& path);
// The changed-on-disk confirmation's answers: replace the file with this
// window's work, or pick another file in the save dialog (cancelling it keeps
// the confirmation). Either then finishes what the save was for. The close
// button is CloseConfirmation.
bool OverwriteChangedProject(ProjectContext& ctx);
bool SaveChangedProjectElsewhere(ProjectContext& ctx);
// The save dialog; a project path, or empty when cancelled.
std::string ShowSaveProjectDialog(const std::string& title);

// Resets everything to an empty untitled project.
void NewProject(ProjectContext& ctx);
// The Open command for a path; may raise the save-changes confirmation.
bool RequestOpenProject(ProjectContext& ctx, const std::string& path);
// The New and Close commands; may raise the confirmation.
bool RequestNewProject(ProjectContext& ctx);
// After the user chose Save (and it succeeded) or Discard.
void ContinuePendingProjectAction(ProjectContext& ctx);
// The confirmation's Save button: saves and goes on; a failed save keeps the
// confirmation up. False when nothing was saved.
bool SaveFromConfirmation(ProjectContext& ctx);
// The confirmation's close button: keeps the work.
void CloseConfirmation();

// Puts the default track layout back; the modified flag stays as it was.
void ResetTrackLayout(ProjectContext& ctx);
// Clears the per-project interface lists.
void ResetProjectState();

// Connects auto-save and the save after a collect to the live state and
// registers the auto-save thread for the ordered shutdown. Called once at start-up.
void InstallProjectServices(ProjectContext& ctx);
// When the loop ends without the quit sequence (the display session went),
// once every worker is joined: nobody could be asked, so unsaved work is
// auto-saved (and offered at the next start) rather than dropped; otherwise,
// or when an open was cut short, CleanUpBeforeQuit.
void CleanUpAtWindowClose(ProjectContext& ctx);
