#pragma once
// The main menu: a popup below the title bar's menu button with every
// command of the program, its accelerator keys, and the command codes both
// produce. DrawUI runs the codes on its next frame.
#include <string>
#include <vector>

enum MenuCommand : int {
    kCmdExit = 900,
    kCmdClearRecent = 901,
    kCmdPictureExternal = 68,
    kCmdOpenRecentBase = 1000,
    kCmdPlaceRecipeBase = 2000,
    kCmdPlaceChainBase = 3000,
};

inline constexpr int kMaxRecentMenuItems = 10;
inline constexpr int kMaxRecipeMenuItems = 30;
inline constexpr const char* kMainMenuPopupId = "##mainmenu";

enum class Submenu { None, Recent, Recipes, Chains };

// One row of a menu: a label with its access key marked by '&', the shortcut
// shown, and its code; a null label is a separator.
struct MenuEntry {
    const char* label;
    const char* shortcut;
    int code;
    Submenu submenu;
};

struct MenuColumn {
    const char* title;
    std::vector<MenuEntry> entries;
};

const std::vector<MenuColumn>& MainMenuColumns();

// The code of an accelerator key (SDL keycode and modifiers), or 0.
int AcceleratorCode(int sdlKey, int sdlMods);

// The label without its '&' access-key marks.
std::string MenuLabelText(const char* label);

// A recent project's menu label: the file name without its folders, cut
// before its last dot unless that dot is the name's first character.
std::string RecentMenuLabel(const std::string& path);

// A dynamic submenu's rows: label and code; code 0 is a greyed row.
struct DynamicItem {
    std::string label;
    int code = 0;
};
// Recent projects: up to 10, an empty stem skipped but keeping its code, then
// "Clear Menu" when the list is not empty. Clears the recent-list-changed flag.
std::vector<DynamicItem> FillRecentMenu(const std::vector<std::string>& recents);
// Up to 30 names with codes base + n; an empty list gives one greyed row.
std::vector<DynamicItem> FillNamedMenu(const std::vector<std::string>& names, int base, const char* emptyLabel);

// What a code from the menu or an accelerator does: Exit raises the close
// request, Clear Menu empties the recent list, anything else waits for DrawUI.
void HandleMenuCommand(int code);

// Asks for the menu to open below the menu button at (x, y), logical units.
void RequestMainMenu(float x, float y);
// Once per frame inside the toolkit frame: opens and draws the menu.
void DrawMainMenu();
