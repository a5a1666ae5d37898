#pragma once
// What the library tab does to whole libraries: relink a moved folder,
// rename, delete, build a palette from chosen files, and set one file's
// channel interpretation everywhere. Interface thread, except where noted;
// each saves the index files it changes, and its messages go to a toast.
#include "library/LibraryFile.h"

#include <cstdint>
#include <string>
#include <vector>

struct LibraryCollection;
struct ProjectModel;

struct RelinkResult {
    bool ok = false;       // the library now points at the new folder
    int32_t found = 0;     // files found in the new folder
    int32_t total = 0;     // files of the library
    std::string message;   // empty when nothing was done
};

// Points the library at newFolder when at least half of its files are found
// there. busy: an export or busy work runs (the relink is then refused).
RelinkResult RelinkLibrary(LibraryCollection& collection, int libraryIndex, const std::string& newFolder, bool busy);

// Gives the library a new unique name and moves its index along. True when
// the name changed; messageOut gets a text for the user or stays empty.
bool RenameLibrary(LibraryCollection& collection, int libraryIndex, const std::string& requestedName,
                   std::string& messageOut);

// Removes the library and its index files; nothing while an export runs.
void DeleteLibrary(LibraryCollection& collection, int libraryIndex, bool exportRunning);

// Builds and adds a palette of the distinct existing files among paths;
// returns its file count, 0 when nothing was added.
int MakePaletteLibrary(LibraryCollection& collection, const std::vector<std::string>& paths,
                       const std::string& projectPath, const std::string& requestedName);
// The building half, for the busy-work thread: reads the library list but
// never changes it, and keeps paletteProgress current (-1 once done). A
// library without files is the answer when none was usable.
SFXLibrary BuildPaletteLibrary(LibraryCollection& collection, const std::vector<std::string>& paths,
                               const std::string& projectPath, const std::string& requestedName);
// The adding half, on the interface thread: appends the built palette, marks
// the derived tables stale and saves its index. Returns its file count.
int AddPaletteLibrary(LibraryCollection& collection, SFXLibrary palette);
void ResetPaletteProgress(LibraryCollection& collection);

// Sets the interpretation of every record of path (0 = the library's own);
// true when any record changed.
bool SetFileInterpretation(LibraryCollection& collection, const std::string& path, int32_t code);

// When path begins with oldFolder (bytes) and newFolder + the rest can be
// read, path becomes that; true when it did.
bool RebasePathIfPresent(const std::string& oldFolder, const std::string& newFolder, std::string& path);
// After a library moved from oldFolder to newFolder: every layer's source,
// Alloy band and Scatter paths, every event's Alloy shape file and the
// layers events keep from before their Alloy follow it where the file is
// found. No undo step; the project is not saved.
void RebaseModelPaths(ProjectModel& model, const std::string& oldFolder, const std::string& newFolder);
