/*
 * Runs a folder browser on one FileBrowserState, which each drawn frame reads and changes.
 * StartFileBrowser fills it, then DrawFileBrowser is called every frame until it returns true; its
 * buttons, keys and clicks go to the functions that judge entries, typed paths and confirmation.
 * Those return true once the answer is in chosen, and false while the browser must stay open.
 * Moving to another folder passes through EnterBrowserFolder, which lists it anew and drops the
 * selection, message and pending replacement.
 */
#include "ui/widgets/FileBrowserPanel.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ui/FontSet.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

namespace fs = std::filesystem;

const char* ConfirmLabel(FileBrowserMode mode) {
    switch (mode) {
        case FileBrowserMode::SaveFile: return "Save";
        case FileBrowserMode::PickFolder: return "Select folder";
        default: return "Open";
    }
}

void SetName(FileBrowserState& state, const std::string& name) {
    // A longer name is cut to 259 bytes plus the closing zero.
    std::snprintf(state.name, sizeof state.name, "%s", name.c_str());
}

void SetPath(FileBrowserState& state, const std::string& path) {
    std::snprintf(state.path, sizeof state.path, "%s", path.c_str());
    state.pathTyped = false;
}

// The typed text as an absolute path: blanks and a "file://" prefix off, "~"
// for the home folder, relative to the current folder, no trailing '/'.
std::string ResolveTypedPath(const FileBrowserState& state, std::string typed) {
    // Blanks go first, since the prefix tests look at the very start. In the folder /srv, " a/b/ "
    // becomes /srv/a/b; with HOME set to /home, "~/a" becomes /home/a.
    const size_t first = typed.find_first_not_of(" \t\r\n");
    const size_t last = typed.find_last_not_of(" \t\r\n");
    typed = first == std::string::npos ? std::string() : typed.substr(first, last - first + 1);
    constexpr std::string_view kFileScheme = "file://";
    if (typed.compare(0, kFileScheme.size(), kFileScheme) == 0) typed.erase(0, kFileScheme.size());
    if (typed == "~" || typed.compare(0, 2, "~/") == 0) {
        const char* home = std::getenv("HOME");
        // Without HOME the tilde stays and is taken as an ordinary name in the current folder.
        if (home && *home) typed = std::string(home) + typed.substr(1);
    }
    if (typed.empty()) return typed;
    if (typed.front() != '/') typed = JoinFolder(state.folder, typed);
    while (typed.size() > 1 && typed.back() == '/') typed.pop_back();
    return typed;
}

bool Selected(const FileBrowserState& state) {
    return state.selected >= 0 && state.selected < static_cast<int>(state.entries.size());
}

bool ConfirmSave(FileBrowserState& state, std::string* chosen) {
    state.message.clear();
    if (state.name[0] == '\0') {
        state.message = "Type a name.";
        return false;
    }
    if (std::strchr(state.name, '/')) {
        state.message = "A name cannot contain \"/\".";
        return false;
    }
    std::string target = JoinFolder(state.folder, state.name);
    std::error_code ec;
    // When the caller asks about replacing by itself, neither an existing folder nor an existing
    // file stops the name here.
    const bool asTyped = state.request.callerAsksToReplace;
    if (fs::is_directory(target, ec)) {
        if (!asTyped) {
            EnterBrowserFolder(state, target);
            return false;
        }
    } else if (!state.request.extensions.empty() && std::strchr(state.name, '.') == nullptr) {
        // Added before the existence test, so that the question is about the file the answer will
        // name. With a first extension of txt, "notes" becomes notes.txt, while "notes.v2" stays
        // as it is, because any dot counts.
        target += "." + state.request.extensions.front();
    }
    if (!asTyped && fs::exists(target, ec)) {
        // The target waits here while false keeps the browser open; ReplaceBrowserTarget hands it
        // over later.
        state.replacing = target;
        return false;
    }
    *chosen = target;
    return true;
}

}  // namespace

FileBrowserState StartFileBrowser(const FileBrowserRequest& request) {
    FileBrowserState state;
    // The request must be in place before EnterBrowserFolder, which lists the folder by it.
    state.request = request;
    SetName(state, request.proposedName);
    EnterBrowserFolder(state, BrowserStartFolder(request));
    return state;
}

// The name buffer is left alone, so a typed save name survives a change of folder. Because entries
// is replaced, no reference into it may be used after this call.
void EnterBrowserFolder(FileBrowserState& state, const std::string& folder) {
    state.folder = folder;
    SetPath(state, folder);
    state.entries = ListBrowserFolder(folder, state.request);
    state.selected = -1;
    state.replacing.clear();
    state.message.clear();
}

bool GoToBrowserPath(FileBrowserState& state, const std::string& typed, std::string* chosen) {
    const std::string path = ResolveTypedPath(state, typed);
    std::error_code ec;
    if (path.empty()) {
        state.message = "Type a path.";
        return false;
    }
    if (fs::is_directory(path, ec)) {
        EnterBrowserFolder(state, path);
        return false;
    }
    // A trailing slash is already gone, so /srv/a.txt splits into /srv and a.txt. For /a.txt the
    // slash is at 0, and the special case gives "/" where substr would give an empty folder.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);
    const bool file = fs::is_regular_file(path, ec);
    switch (state.request.mode) {
        case FileBrowserMode::OpenFile:
            if (file) {
                *chosen = path;
                return true;
            }
            break;
        case FileBrowserMode::SaveFile:
            if (fs::is_directory(folder, ec)) {
                // The folder is entered first because that clears replacing and message, which
                // ConfirmSave may then set. Going through ConfirmSave applies the name checks and
                // the replace question to typed paths as well.
                EnterBrowserFolder(state, folder);
                SetName(state, name);
                return ConfirmSave(state, chosen);
            }
            break;
        case FileBrowserMode::PickFolder:
            if (file) {
                state.message = "That is a file - choose a folder.";
                SetPath(state, state.folder);
                return false;
            }
            break;
    }
    // The typed text stays in the field, so the user can correct it.
    state.message = "No such folder or file.";
    return false;
}

bool ReplaceBrowserTarget(FileBrowserState& state, std::string* chosen) {
    if (state.replacing.empty()) return false;
    *chosen = state.replacing;
    state.replacing.clear();
    return true;
}

bool OpenBrowserEntry(FileBrowserState& state, int index, std::string* chosen) {
    if (index < 0 || index >= static_cast<int>(state.entries.size())) return false;
    // A copy, because EnterBrowserFolder replaces the list that a reference would point into.
    const FileBrowserEntry entry = state.entries[index];
    if (entry.folder) {
        EnterBrowserFolder(state, JoinFolder(state.folder, entry.name));
        return false;
    }
    if (state.request.mode == FileBrowserMode::SaveFile) {
        SetName(state, entry.name);
        return false;
    }
    *chosen = JoinFolder(state.folder, entry.name);
    return true;
}

bool ConfirmBrowser(FileBrowserState& state, std::string* chosen) {
    // Typed text wins over the selection; a click on an entry resets pathTyped through SetPath, so
    // the later action counts.
    if (state.pathTyped) return GoToBrowserPath(state, state.path, chosen);
    switch (state.request.mode) {
        case FileBrowserMode::OpenFile:
            return Selected(state) && OpenBrowserEntry(state, state.selected, chosen);
        case FileBrowserMode::SaveFile: return ConfirmSave(state, chosen);
        case FileBrowserMode::PickFolder:
            *chosen = Selected(state) ? JoinFolder(state.folder, state.entries[state.selected].name) : state.folder;
            return true;
    }
    return false;
}

namespace {

// The interface's body font for a scope, with the title in the emphasis font.
class BrowserFontScope {
public:
    // The decision is stored so that the destructor pops exactly when a font was pushed, even if
    // the font set changes in between.
    BrowserFontScope() : pushed_(GetFontSet().fontBody != nullptr) {
        if (pushed_) ImGui::PushFont(GetFontSet().fontBody);
    }
    ~BrowserFontScope() {
        if (pushed_) ImGui::PopFont();
    }
    BrowserFontScope(const BrowserFontScope&) = delete;
    BrowserFontScope& operator=(const BrowserFontScope&) = delete;

private:
    bool pushed_;
};

void DrawBrowserTitle(const std::string& title) {
    ImFont* emphasis = GetFontSet().fontEmphasis;
    if (emphasis) ImGui::PushFont(emphasis);
    ImGui::TextUnformatted(title.c_str());
    if (emphasis) ImGui::PopFont();
}

}  // namespace

bool DrawFileBrowser(FileBrowserState& state, std::string* chosen) {
    BrowserFontScope font;
    const ImGuiStyle& style = ImGui::GetStyle();
    DrawBrowserTitle(state.request.title);
    bool done = false;
    if (ImGui::Button("Up")) EnterBrowserFolder(state, ParentFolder(state.folder));
    ImGui::SameLine();
    // The field shows the folder until the user types or pastes a path into it.
    if (!state.pathEditing && !state.pathTyped && state.folder != state.path) SetPath(state, state.folder);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const bool pathEntered =
        ImGui::InputText("##path", state.path, sizeof state.path,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // IsItemActive and IsItemEdited ask about the last item, so both must directly follow the path
    // field.
    state.pathEditing = ImGui::IsItemActive();
    // What was typed stays for the confirm button, which takes the field away.
    if (ImGui::IsItemEdited()) state.pathTyped = true;
    if (pathEntered) {
        state.pathEditing = false;
        done = GoToBrowserPath(state, state.path, chosen);
    }

    const bool saving = state.request.mode == FileBrowserMode::SaveFile;
    // Room for the buttons, plus a second line for the name field or a message. With rows of 27
    // and a spacing of 4, two lines keep 58 units free below the list.
    const float footerLines = saving || !state.message.empty() ? 2.0f : 1.0f;
    const float footer = ImGui::GetFrameHeightWithSpacing() * footerLines + style.ItemSpacing.y;
    ImGui::BeginChild("##entries", ImVec2(0, -footer), true);
    // Entering a folder replaces the list, so the loop stops there.
    const size_t count = state.entries.size();
    for (size_t i = 0; i < count && state.entries.size() == count; ++i) {
        const FileBrowserEntry& entry = state.entries[i];
        std::string label = entry.folder ? entry.name + "/" : entry.name;
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label.c_str(), state.selected == static_cast<int>(i),
                              ImGuiSelectableFlags_AllowDoubleClick)) {
            state.selected = static_cast<int>(i);
            SetPath(state, state.folder);  // the newer choice over a typed path
            if (saving && !entry.folder) SetName(state, entry.name);
            if (ImGui::IsMouseDoubleClicked(0)) done = OpenBrowserEntry(state, static_cast<int>(i), chosen);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();

    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // While the question stands, this branch returns before the confirm and cancel buttons, so
    // Escape drops the question and not the whole browser.
    if (!state.replacing.empty()) {
        size_t slash = state.replacing.rfind('/');
        std::string question = "\xE2\x80\x9C" + state.replacing.substr(slash + 1) + "\xE2\x80\x9D already exists. Replace it?";
        ImGui::TextUnformatted(question.c_str());
        if (ImGui::Button("Replace")) done = ReplaceBrowserTarget(state, chosen);
        ImGui::SameLine();
        if (ImGui::Button("Keep") || escape) state.replacing.clear();
        return done;
    }
    if (saving && ImGui::InputText("Name", state.name, sizeof state.name)) state.message.clear();
    if (!state.message.empty()) {
        if (saving) ImGui::SameLine();
        ImGui::TextUnformatted(state.message.c_str());
    }
    // Enter in the path field goes to that path, not to the confirm button.
    const bool enter = !pathEntered && !state.pathEditing && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    // An answer already given in this frame, such as by a double-click, is not confirmed a second
    // time.
    if (ImGui::Button(ConfirmLabel(state.request.mode)) || enter) done = done || ConfirmBrowser(state, chosen);
    ImGui::SameLine();
    // Comes last, so cancelling overrides an answer from the same frame.
    if (ImGui::Button("Cancel") || escape) {
        chosen->clear();
        done = true;
    }
    return done;
}
