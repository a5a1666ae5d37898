#include "app/MainMenu.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ShellState.h"
#include "ui/UIState.h"
#include "build/Recipes.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"

namespace {

constexpr MenuEntry kSeparator{nullptr, nullptr, 0, Submenu::None};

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
    if (g.HoveredId != 0 && g.HoveredId == ImGui::GetItemID() && g.HoveredIdTimer >= kSubmenuRestSeconds)
        ImGui::OpenPopup(label);
    return false;
}

MenuEntry Item(const char* label, int code, const char* shortcut = nullptr) {
    return MenuEntry{label, shortcut, code, Submenu::None};
}

MenuEntry Sub(const char* label, Submenu which) { return MenuEntry{label, nullptr, 0, which}; }

struct Accelerator {
    int key;
    bool ctrl;
    bool shift;
    int code;
};

const Accelerator kAccelerators[] = {
    {SDLK_n, true, false, 40},      {SDLK_o, true, false, 41},     {SDLK_s, true, true, 42},
    {SDLK_e, true, true, 43},       {SDLK_w, true, false, 44},     {SDLK_1, true, true, 48},
    {SDLK_COMMA, true, false, 45},  {SDLK_EQUALS, true, false, 16}, {SDLK_MINUS, true, false, 17},
    {SDLK_0, true, false, 49},      {SDLK_F1, false, false, 47},
};

void DrawDynamic(const std::vector<DynamicItem>& items) {
    for (const DynamicItem& item : items) {
        if (item.label.empty() && item.code == 0) {
            ImGui::Separator();
            continue;
        }
        if (ImGui::MenuItem(item.label.c_str(), nullptr, false, item.code != 0)) HandleMenuCommand(item.code);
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
    static const std::vector<MenuColumn> columns = {
        {"&File",
         {Item("&New", 40, "Ctrl+N"), Item("&Open\u2026", 41, "Ctrl+O"), Sub("Open &Recent", Submenu::Recent),
          Item("Project &Launcher\u2026", 48, "Ctrl+Shift+1"), kSeparator, Item("Import &Video\u2026", 51),
          Item("Import &Markers\u2026", 52), Item("Import &AAF Session\u2026", 53), kSeparator,
          Item("&Save", 10, "Ctrl+S"), Item("Save &As\u2026", 42, "Ctrl+Shift+S"), kSeparator,
          Item("&Export\u2026", 43, "Ctrl+Shift+E"), kSeparator, Item("&Close", 44, "Ctrl+W"), kSeparator,
          Item("Se&ttings\u2026", 45, "Ctrl+,"), kSeparator, Item("E&xit", kCmdExit, "Alt+F4")}},
        {"&Edit",
         {Item("&Undo", 3, "Ctrl+Z"), Item("&Redo", 4, "Ctrl+Shift+Z"), kSeparator, Item("Cu&t", 5, "Ctrl+X"),
          Item("&Copy", 6, "Ctrl+C"), Item("&Paste", 7, "Ctrl+V"), Item("&Delete", 8, "Del"), kSeparator,
          Item("Select &All", 9, "Ctrl+A"), kSeparator, Item("&Find Sound\u2026", 50, "Ctrl+F"), kSeparator,
          Item("&Group", 23, "Ctrl+G"), Item("U&ngroup", 24, "Ctrl+Shift+G"), Item("&Lock / Unlock", 30, "Ctrl+L")}},
        {"&Composition",
         {Item("&Build", 25), kSeparator, Item("Create &Spot", 31), Item("Create &Bloom", 32),
          Item("Create &Contour", 33), Item("Create &Fill", 34), Item("Create Scatte&r", 35), kSeparator,
          Item("Place C&lip\u2026", 65), Item("Place B&ed", 66), Sub("Place Recipe", Submenu::Recipes),
          Sub("Place Chain", Submenu::Chains), kSeparator, Item("Set &In Point", 26), Item("Set &Out Point", 27),
          Item("Clear &Work Area", 28), Item("Save Scene", 29, "S"), Item("&Rename Scene", 72, "Ctrl+R"), kSeparator,
          Item("&Draw Mode", 11), Item("&Mute / Unmute", 22), Item("Bou&nce Selection to Clip", 67)}},
        {"&View",
         {Item("Zoom &In", 16, "Ctrl+="), Item("Zoom &Out", 17, "Ctrl+-"), Item("Zoom to &Fit", 49, "Ctrl+0"),
          Item("&Picture on External Display", kCmdPictureExternal, "V"), kSeparator, Item("&Events", 54),
          Item("&Project", 60), Item("&Trace", 55), Item("&Mixer", 57), Item("&Library", 56), Item("E&xport", 43),
          Item("&Settings", 45)}},
        {"&Help", {Item("&User Guide", 47, "F1"), kSeparator, Item("&About Tessaloom", 46)}},
    };
    return columns;
}

int AcceleratorCode(int sdlKey, int sdlMods) {
    bool ctrl = (sdlMods & KMOD_CTRL) != 0;
    bool shift = (sdlMods & KMOD_SHIFT) != 0;
    if (sdlMods & (KMOD_ALT | KMOD_GUI)) return 0;
    for (const Accelerator& a : kAccelerators)
        if (a.key == sdlKey && a.ctrl == ctrl && a.shift == shift) return a.code;
    return 0;
}

std::string MenuLabelText(const char* label) {
    std::string text;
    for (const char* p = label; p && *p; ++p)
        if (*p != '&') text += *p;
    return text;
}

std::string RecentMenuLabel(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    bool onlyDots = name == "." || name == "..";
    if (dot != std::string::npos && dot > 0 && !onlyDots) name.resize(dot);
    return name;
}

std::vector<DynamicItem> FillRecentMenu(const std::vector<std::string>& recents) {
    std::vector<DynamicItem> items;
    int count = static_cast<int>(recents.size()) < kMaxRecentMenuItems ? static_cast<int>(recents.size())
                                                                       : kMaxRecentMenuItems;
    for (int i = 0; i < count; ++i) {
        std::string label = RecentMenuLabel(recents[i]);
        if (!label.empty()) items.push_back({label, kCmdOpenRecentBase + i});
    }
    if (!recents.empty()) {
        items.push_back({std::string(), 0});
        items.push_back({"Clear Menu", kCmdClearRecent});
    }
    GetShellState().recentListChanged = false;
    return items;
}

std::vector<DynamicItem> FillNamedMenu(const std::vector<std::string>& names, int base, const char* emptyLabel) {
    std::vector<DynamicItem> items;
    int count = static_cast<int>(names.size()) < kMaxRecipeMenuItems ? static_cast<int>(names.size())
                                                                     : kMaxRecipeMenuItems;
    for (int i = 0; i < count; ++i) items.push_back({names[i], base + i});
    if (items.empty()) items.push_back({emptyLabel, 0});
    return items;
}

void HandleMenuCommand(int code) {
    ShellState& shell = GetShellState();
    if (code == kCmdExit) {
        shell.closeRequested = true;
    } else if (code == kCmdClearRecent) {
        GetProjectSession().recentProjects.clear();
        shell.recentListChanged = true;
        SavePrefs();
    } else if (code != 0) {
        GetUIState().pendingCommand = code;
    }
}

void RequestMainMenu(float x, float y) {
    ShellState& shell = GetShellState();
    shell.menuRequest = true;
    shell.menuX = x;
    shell.menuY = y;
}

void DrawMainMenu() {
    ShellState& shell = GetShellState();
    if (shell.menuRequest) {
        shell.menuRequest = false;
        ImGui::SetNextWindowPos(ImVec2(shell.menuX, shell.menuY));
        ImGui::OpenPopup(kMainMenuPopupId);
    }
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
                    DrawDynamic(FillRecentMenu(GetProjectSession().recentProjects));
                else if (e.submenu == Submenu::Recipes)
                    DrawDynamic(FillNamedMenu(RecipeNames(), kCmdPlaceRecipeBase, "No Recipes Saved"));
                else
                    DrawDynamic(FillNamedMenu(ChainNames(), kCmdPlaceChainBase, "No Chains Saved"));
                if (e.submenu != Submenu::Recent) shell.recipeMenusStale = false;
                ImGui::EndMenu();
            } else {
                bool checked = e.code == kCmdPictureExternal && GetPreferences().pictureExternal;
                if (ImGui::MenuItem(MenuLabelText(e.label).c_str(), e.shortcut, checked)) HandleMenuCommand(e.code);
            }
        }
        ImGui::EndMenu();
    }
    ImGui::EndPopup();
    ImGui::PopStyleVar();
}
