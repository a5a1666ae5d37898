#pragma once
// The in-app file browser drawn with the toolkit: a path field that takes a
// typed or pasted path, a folder listing with an up button, a name field
// when saving, and confirm and cancel buttons.
#include <string>
#include <vector>

#include "platform/FileBrowser.h"

inline constexpr int kBrowserNameCapacity = 260;
inline constexpr int kBrowserPathCapacity = 4096;

struct FileBrowserState {
    FileBrowserRequest request;
    std::string folder;
    std::vector<FileBrowserEntry> entries;
    int selected = -1;
    char name[kBrowserNameCapacity] = {};  // the save name
    char path[kBrowserPathCapacity] = {};  // the path field: the folder unless being typed in
    bool pathEditing = false;
    bool pathTyped = false;                // the path field holds what was typed, not the folder
    std::string replacing;                 // an existing save target awaiting "Replace"
    std::string message;                   // why the last confirm was refused
};

FileBrowserState StartFileBrowser(const FileBrowserRequest& request);
// Lists the folder and makes it current; nothing is selected.
void EnterBrowserFolder(FileBrowserState& state, const std::string& folder);
// A double-clicked entry: a folder is entered; a file is the answer when
// opening, its name goes to the name field when saving. True when chosen.
bool OpenBrowserEntry(FileBrowserState& state, int index, std::string* chosen);
// The confirm button. A path typed into the path field and not yet gone to
// is taken as GoToBrowserPath takes it. Else, opening: the selected file (a selected folder is
// entered). Saving: the folder joined with the typed name, given the asked
// extension when it has none; a folder's name enters it, an existing file
// waits in replacing for ReplaceBrowserTarget, an empty name or one with '/'
// is refused with a message. Picking a folder: the selected folder, else the
// current one. True when chosen.
bool ConfirmBrowser(FileBrowserState& state, std::string* chosen);
// A path typed or pasted into the path field ("~" for the home folder, a
// "file://" address, or relative to the current folder): a folder is
// entered; an existing file is the answer when opening and the save target
// when saving (which may also name a new file in an existing folder).
// Anything else is refused with a message. True when chosen.
bool GoToBrowserPath(FileBrowserState& state, const std::string& typed, std::string* chosen);
// The answer "Replace" to an existing save target.
bool ReplaceBrowserTarget(FileBrowserState& state, std::string* chosen);
// Draws the browser into the current window in the interface's fonts; true
// once finished, with the answer in chosen (empty when cancelled).
bool DrawFileBrowser(FileBrowserState& state, std::string* chosen);
