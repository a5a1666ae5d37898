#pragma once
// The in-app file browser drawn with the toolkit: a folder listing with an
// up button, a name field when saving, and confirm and cancel buttons.
#include <string>
#include <vector>

#include "platform/FileBrowser.h"

inline constexpr int kBrowserNameCapacity = 260;

struct FileBrowserState {
    FileBrowserRequest request;
    std::string folder;
    std::vector<FileBrowserEntry> entries;
    int selected = -1;
    char name[kBrowserNameCapacity] = {};  // the save name
};

FileBrowserState StartFileBrowser(const FileBrowserRequest& request);
// Lists the folder and makes it current; nothing is selected.
void EnterBrowserFolder(FileBrowserState& state, const std::string& folder);
// A double-clicked entry: a folder is entered; a file is the answer when
// opening, its name goes to the name field when saving. True when chosen.
bool OpenBrowserEntry(FileBrowserState& state, int index, std::string* chosen);
// The confirm button. Opening: the selected file (a selected folder is
// entered). Saving: the folder joined with the typed name, not when it is
// empty. Picking a folder: the selected folder, else the current one.
// True when chosen.
bool ConfirmBrowser(FileBrowserState& state, std::string* chosen);
// Draws the browser into the current window; true once finished, with the
// answer in chosen (empty when cancelled).
bool DrawFileBrowser(FileBrowserState& state, std::string* chosen);
