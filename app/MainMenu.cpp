/*
 * Turns the command table into a popup menu and looks accelerator keys up in the same table. The
 * fixed columns are built once, on first use, and kept for the life of the process, while the
 * recent, recipe and chain lists are filled again on each frame their submenu is open.
 * RequestMainMenu just leaves a flag and a position in the shell state; the next DrawMainMenu
 * takes them up and opens the popup. A chosen row goes through HandleMenuCommand, which runs the
 * row's handler at once or posts the command, as the table says.
 */
#include "app/MainMenu.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <iterator>

#include "app/ShellState.h"
#include "ui/UIState.h"
#include "build/Recipes.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"

namespace {

// Room around the rows, so a row's submenu arrow sits in its own column
// clear of the edge, and a submenu opening beside it never lies over it.
constexpr float kMenuPaddingX = 10.0f;
constexpr float kMenuPaddingY = 6.0f;
// A row the pointer rests on this long opens its submenu, also while the
// toolkit takes the pointer to be on its way into another open submenu.
constexpr float kSubmenuRestSeconds = 0.2f;

// BeginMenu, with the row opening its submenu once the pointer rests on it.
bool BeginSubmenu(const char* label) {
    if (ImGui::BeginMenu(label)) return true;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // BeginMenu has just submitted the row, so GetItemID is that row's id. The test against 0
    // matters because HoveredId is 0 while nothing is hovered. OpenPopup hashes the label in the
    // same window as BeginMenu does, so the submenu shows from the next frame.
    if (g.HoveredId != 0 && g.HoveredId == ImGui::GetItemID() && g.HoveredIdTimer >= kSubmenuRestSeconds)
        ImGui::OpenPopup(label);
    // Still false on the frame that opens the submenu: EndMenu may be called solely after a true
    // result.
    return false;
}

constexpr const char* kColumnTitles[] = {"&File", "&Edit", "&Composition", "&View", "&Help"};
// The titles are indexed by MenuColumnId, so a column added to the enum without a title stops the
// build here.
static_assert(std::size(kColumnTitles) == static_cast<size_t>(MenuColumnId::Count));

// A column's entries: its rows' places by section, in table order within
// one, with a separator between sections.
MenuColumn BuildColumn(MenuColumnId id) {
    struct Placed {
        const CommandRow* row;
        const MenuPlace* place;
    };
    // One command can have several places and so appear in more than one column, or twice in one.
    std::vector<Placed> placed;
    for (const CommandRow& row : CommandRows())
        for (const MenuPlace& place : row.menu)
            if (place.label && place.column == id) placed.push_back({&row, &place});
    // The sort has to be stable to keep table order within a section: places with sections 2, 1, 2
    // become 1, 2, 2, the two 2s in their old order and one separator after the 1.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.place->section < b.place->section; });
    MenuColumn column{kColumnTitles[static_cast<size_t>(id)], {}};
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        // A separator goes in just before an entry whose section differs from the one before it,
        // so a column never starts or ends with one and never has two in a row.
        if (i > 0 && p.place->section != placed[i - 1].place->section) column.entries.push_back(MenuEntry{});
        // The menu shows the first shortcut at most; AcceleratorCommand goes through all of a
        // row's shortcuts.
        std::string shortcut = p.place->showsShortcut ? ShortcutText(p.row->shortcuts[0]) : std::string();
        column.entries.push_back(MenuEntry{p.place->label, std::move(shortcut), p.row->command, p.place->submenu});
    }
    return column;
}

void DrawDynamic(ProjectContext& ctx, const std::vector<DynamicItem>& items) {
    for (const DynamicItem& item : items) {
        if (item.label.empty() && item.command == Command::None) {
            ImGui::Separator();
            continue;
        }
        const bool enabled = item.command != Command::None;
        // The item's own index is passed on, not its position in the submenu, because skipped rows
        // make the two differ.
        if (ImGui::MenuItem(item.label.c_str(), nullptr, false, enabled)) HandleMenuCommand(ctx, item.command, item.index);
    }
}

std::vector<std::string> RecipeNames() {
    std::vector<std::string> names;
    for (const EventPreset& r : GetRecipeList()) names.emplace_back(r.name);
    return names;
}

std::vector<std::string> ChainNames() {
    std::vector<std::string> names;
    for (const RecipeChain& c : GetChainList()) names.emplace_back(c.name);
    return names;
}

}  // namespace

const std::vector<MenuColumn>& MainMenuColumns() {
    // The lambda runs on the first call; later calls return the same vector, so references to it
    // stay valid.
    static const std::vector<MenuColumn> columns = [] {
        std::vector<MenuColumn> built;
        for (size_t c = 0; c < static_cast<size_t>(MenuColumnId::Count); ++c)
            built.push_back(BuildColumn(static_cast<MenuColumnId>(c)));
        return built;
    }();
    return columns;
}

Command AcceleratorCommand(int sdlKey, int sdlMods) {
    const bool ctrl = (sdlMods & KMOD_CTRL) != 0;
    const bool shift = (sdlMods & KMOD_SHIFT) != 0;
    // Alt or the GUI key rules out a match altogether, whereas Ctrl and Shift are compared with
    // what the shortcut asks for. The first match in table order wins.
    if (sdlMods & (KMOD_ALT | KMOD_GUI)) return Command::None;
    for (const CommandRow& row : CommandRows())
        for (const Shortcut& s : row.shortcuts)
            if (s.source == KeySource::Accelerator && s.key == sdlKey && s.ctrl == ctrl && ShiftMatches(s.shift, shift))
                return row.command;
    return Command::None;
}

std::string MenuLabelText(const char* label) {
    std::string text;
    // A null label gives an empty string; "&File" gives "File".
    for (const char* p = label; p && *p; ++p)
        if (*p != '&') text += *p;
    return text;
}

std::string RecentMenuLabel(const std::string& path) {
    // Either kind of slash ends the folder part, whichever comes last. A path ending in a slash
    // gives an empty name, which FillRecentMenu leaves out.
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // Without this test ".." would be cut to ".". For other names, "shows/Act.v2.ext" gives
    // "Act.v2" and ".ext" stays whole.
    bool onlyDots = name == "." || name == "..";
    if (dot != std::string::npos && dot > 0 && !onlyDots) name.resize(dot);
    return name;
}

std::vector<DynamicItem> FillRecentMenu(const std::vector<std::string>& recents) {
    std::vector<DynamicItem> items;
    // The limit counts list places, not rows shown: with 12 recents places 0 to 9 are looked at,
    // and a skipped one is not made up for by place 10.
    int count = static_cast<int>(recents.size()) < kMaxRecentMenuItems ? static_cast<int>(recents.size())
                                                                       : kMaxRecentMenuItems;
    for (int i = 0; i < count; ++i) {
        std::string label = RecentMenuLabel(recents[i]);
        // The index is the place in recents, so OpenRecent still finds its project after a skipped
        // row.
        if (!label.empty()) items.push_back({label, Command::OpenRecent, i});
    }
    if (!recents.empty()) {
        items.push_back({});
        items.push_back({"Clear Menu", Command::ClearRecent});
    }
    // The rows now match the list that was passed in, so the change counts as taken up.
    GetShellState().recentListChanged = false;
    return items;
}

std::vector<DynamicItem> FillNamedMenu(const std::vector<std::string>& names, Command command, const char* emptyLabel) {
    std::vector<DynamicItem> items;
    int count = static_cast<int>(names.size()) < kMaxRecipeMenuItems ? static_cast<int>(names.size())
                                                                     : kMaxRecipeMenuItems;
    for (int i = 0; i < count; ++i) items.push_back({names[i], command, i});
    // With no command given the item keeps Command::None, which DrawDynamic draws greyed.
    if (items.empty()) items.push_back({emptyLabel});
    return items;
}

void HandleMenuCommand(ProjectContext& ctx, Command command, int32_t index) {
    const CommandRow* row = FindCommandRow(command);
    // A command without a table row is dropped silently.
    if (!row) return;
    if (row->step == DispatchStep::WhenChosen)
        row->handler(ctx, index);
    else
        PostCommand(command, index);
}

void RequestMainMenu(float x, float y) {
    ShellState& shell = GetShellState();
    shell.menuRequest = true;
    shell.menuX = x;
    shell.menuY = y;
}

void DrawMainMenu(ProjectContext& ctx) {
    ShellState& shell = GetShellState();
    if (shell.menuRequest) {
        // Cleared before opening, so one request opens the popup once and a popup the user has
        // closed stays closed.
        shell.menuRequest = false;
        ImGui::SetNextWindowPos(ImVec2(shell.menuX, shell.menuY));
        ImGui::OpenPopup(kMainMenuPopupId);
    }
    // Begin reads the padding, so it is pushed before BeginPopup and stays pushed for the
    // submenus' windows too. Both ways out of the function have to pop it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kMenuPaddingX, kMenuPaddingY));
    if (!ImGui::BeginPopup(kMainMenuPopupId)) {
        ImGui::PopStyleVar();
        return;
    }
    for (const MenuColumn& column : MainMenuColumns()) {
        if (!BeginSubmenu(MenuLabelText(column.title).c_str())) continue;
        for (const MenuEntry& e : column.entries) {
            if (!e.label) {
                ImGui::Separator();
            } else if (e.submenu != Submenu::None) {
                if (!BeginSubmenu(MenuLabelText(e.label).c_str())) continue;
                if (e.submenu == Submenu::Recent)
                    DrawDynamic(ctx, FillRecentMenu(GetProjectSession().recentProjects));
                else if (e.submenu == Submenu::Recipes)
                    DrawDynamic(ctx, FillNamedMenu(RecipeNames(), Command::PlaceRecipe, "No Recipes Saved"));
                else
                    DrawDynamic(ctx, FillNamedMenu(ChainNames(), Command::PlaceChain, "No Chains Saved"));
                // The names were read from the recipe or chain list on this very frame, so what is
                // shown is up to date.
                if (e.submenu != Submenu::Recent) shell.recipeMenusStale = false;
                ImGui::EndMenu();
            } else {
                const bool checked = e.command == Command::PictureExternal && GetPreferences().pictureExternal;
                const char* shortcut = e.shortcut.empty() ? nullptr : e.shortcut.c_str();
                if (ImGui::MenuItem(MenuLabelText(e.label).c_str(), shortcut, checked)) HandleMenuCommand(ctx, e.command);
            }
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
    ImGui::PopStyleVar();
}
