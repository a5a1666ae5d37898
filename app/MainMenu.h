#pragma once
// The main menu: a popup below the title bar's menu button with every
// command of the program, and its accelerator keys; both post commands that
// DrawUI runs on its next frame. Places, labels and shortcut texts are the
// command table's.
#include <cstdint>
#include <string>
#include <vector>

#include "app/CommandTable.h"

struct ProjectContext;

inline constexpr int kMaxRecentMenuItems = 10;
inline constexpr int kMaxRecipeMenuItems = 30;
inline constexpr const char* kMainMenuPopupId = "##mainmenu";

// One row of a menu: a label with its access key marked by '&', the shortcut
// shown, its command and the list submenu it opens; a null label is a separator.
struct MenuEntry {
    const char* label = nullptr;
    std::string shortcut;
    Command command = Command::None;
    Submenu submenu = Submenu::None;
};

struct MenuColumn {
    const char* title;
    std::vector<MenuEntry> entries;
};

const std::vector<MenuColumn>& MainMenuColumns();

// The command of an accelerator key (SDL keycode and modifiers), or None.
Command AcceleratorCommand(int sdlKey, int sdlMods);

// The label without its '&' access-key marks.
std::string MenuLabelText(const char* label);

// A recent project's menu label: the file name without its folders, cut
// before its last dot unless that dot is the name's first character.
std::string RecentMenuLabel(const std::string& path);

// A list submenu's rows: label, command and the row's index; a row without a
// command is greyed, and without a label too a separator.
struct DynamicItem {
    std::string label;
    Command command = Command::None;
    int32_t index = 0;
};
// Recent projects: up to 10, an empty stem skipped but keeping its index,
// then "Clear Menu" when the list is not empty. Clears the recent-list-changed flag.
std::vector<DynamicItem> FillRecentMenu(const std::vector<std::string>& recents);
// Up to 30 names giving the command with index n; an empty list gives one greyed row.
std::vector<DynamicItem> FillNamedMenu(const std::vector<std::string>& names, Command command, const char* emptyLabel);

// A command chosen from the menu or an accelerator: one the table runs when
// chosen (Exit, Clear Menu) runs now, anything else waits for DrawUI.
void HandleMenuCommand(ProjectContext& ctx, Command command, int32_t index = 0);

// Asks for the menu to open below the menu button at (x, y), logical units.
void RequestMainMenu(float x, float y);
// Once per frame inside the toolkit frame: opens and draws the menu.
void DrawMainMenu(ProjectContext& ctx);
