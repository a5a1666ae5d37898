#pragma once
// The in-app file browser's model, for desktops without a dialog program:
// what is asked, the folder listing, and the answer the dialogs return.
#include <string>
#include <string_view>
#include <vector>

enum class FileBrowserMode { OpenFile, SaveFile, PickFolder };

struct FileBrowserRequest {
    std::string title;
    FileBrowserMode mode = FileBrowserMode::OpenFile;
    std::vector<std::string> extensions;  // without dots; empty shows every file
    std::string proposedName;             // the save name to start with
    std::string folder;                   // the folder to start in; empty for the home folder (the dialogs
                                          // fill in where their last answer was made)
    // Saving: the caller asks before it replaces anything, so a typed name
    // that exists, folder or file, is the answer as it stands.
    bool callerAsksToReplace = false;
};

struct FileBrowserEntry {
    std::string name;
    bool folder = false;
};

// Folders first, then files, each sorted by name without regard to case.
// Hidden entries (leading '.') are left out, so are files whose extension is
// not asked for (compared without regard to case), and every file when a
// folder is picked. An unreadable folder lists nothing.
std::vector<FileBrowserEntry> ListBrowserFolder(const std::string& folder, const FileBrowserRequest& request);
// The folder above; the root is its own parent.
std::string ParentFolder(const std::string& folder);
// Joins a folder and a name with one '/'.
std::string JoinFolder(const std::string& folder, std::string_view name);
// The folder to start in: the request's when it is a folder, else the home
// folder, else the root.
std::string BrowserStartFolder(const FileBrowserRequest& request);
