#pragma once
// What the library tab's controls do, apart from their drawing: the rename
// commit, relink with the project's paths following, channel layout,
// multi-mono grouping, removal, Add Folder and the missing-source relinks.
// Interface thread only.
#include <string>

struct LibraryCollection;
struct LibraryTabState;
struct ProjectModel;

inline constexpr float kRenameToastSeconds = 6.0f;
inline constexpr float kRelinkToastSeconds = 8.0f;
inline constexpr float kLocateToastSeconds = 4.0f;
inline constexpr const char* kRemoveWhileBusyText =
    "Wait for the current export or build to finish, then remove the library";
inline constexpr const char* kLocateFileTitle = "Locate Missing File";
inline constexpr const char* kUnreadableLocateText = "Could not read the selected file";

// Opens the rename field on the library at position with its name selected.
void BeginLibraryRename(LibraryTabState& state, const LibraryCollection& collection, int position);
// Ends the open rename: a new non-empty name renames the library and every
// event's and recipe's filter follows; the message shows for 6 s.
void CommitLibraryRename(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model);
// Relinks the library to chosen; on success the project's paths under the
// old folder move along where the files are found there.
void RelinkLibraryToFolder(LibraryCollection& collection, int position, const std::string& chosen,
                           ProjectModel* model);
// False (nothing written) when the library already has the layout.
bool SetLibraryChannelLayout(LibraryCollection& collection, int position, int layout);
void ToggleLibraryGrouping(LibraryCollection& collection, int position);
// Removes the library unless long work runs (then only a toast) and saves
// the preferences; the tab's positions follow.
void RemoveLibraryFromTab(LibraryTabState& state, LibraryCollection& collection, int position);
// Add Folder and dropped folders take one way into the scans.
void AddLibraryFolder(LibraryCollection& collection, const std::string& folder);
// Rescan of the library's own folder; force analyses every file again.
void AddLibraryRescan(LibraryCollection& collection, int position, bool force);

// "Locate…": the extension its picker asks for ("wav" for a name without one).
std::string LocateExtension(const std::string& fileName);
// Relinks storedPath to chosen after the content check: true when relinked;
// other content opens the prompt, an unreadable file shows a toast.
bool LocateMissingFile(LibraryTabState& state, const std::string& storedPath, const std::string& chosen);
// "Use anyway" on the prompt: true when relinked; the prompt closes either way.
bool UseLocatedFileAnyway(LibraryTabState& state);
// "Relink All": re-checks every known place; hands the count on (0 included).
int RelinkAllMissing();
