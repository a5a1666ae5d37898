#include "ui/widgets/FileBrowserPanel.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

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
    std::snprintf(state.name, sizeof state.name, "%s", name.c_str());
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
    if (fs::is_directory(target, ec)) {
        EnterBrowserFolder(state, target);
        return false;
    }
    if (!state.request.extensions.empty() && std::strchr(state.name, '.') == nullptr)
        target += "." + state.request.extensions.front();
    if (fs::exists(target, ec)) {
        state.replacing = target;
        return false;
    }
    *chosen = target;
    return true;
}

}  // namespace

FileBrowserState StartFileBrowser(const FileBrowserRequest& request) {
    FileBrowserState state;
    state.request = request;
    SetName(state, request.proposedName);
    EnterBrowserFolder(state, BrowserStartFolder(request));
    return state;
}

void EnterBrowserFolder(FileBrowserState& state, const std::string& folder) {
    state.folder = folder;
    state.entries = ListBrowserFolder(folder, state.request);
    state.selected = -1;
    state.replacing.clear();
    state.message.clear();
}

bool ReplaceBrowserTarget(FileBrowserState& state, std::string* chosen) {
    if (state.replacing.empty()) return false;
    *chosen = state.replacing;
    state.replacing.clear();
    return true;
}

bool OpenBrowserEntry(FileBrowserState& state, int index, std::string* chosen) {
    if (index < 0 || index >= static_cast<int>(state.entries.size())) return false;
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

bool DrawFileBrowser(FileBrowserState& state, std::string* chosen) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::TextUnformatted(state.request.title.c_str());
    if (ImGui::Button("Up")) EnterBrowserFolder(state, ParentFolder(state.folder));
    ImGui::SameLine();
    std::string shown = EllipsizeToWidth(state.folder, ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(shown.c_str());

    const bool saving = state.request.mode == FileBrowserMode::SaveFile;
    const float footer = ImGui::GetFrameHeightWithSpacing() * (saving ? 2.0f : 1.0f) + style.ItemSpacing.y;
    bool done = false;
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
            if (saving && !entry.folder) SetName(state, entry.name);
            if (ImGui::IsMouseDoubleClicked(0)) done = OpenBrowserEntry(state, static_cast<int>(i), chosen);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();

    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    if (!state.replacing.empty()) {
        size_t slash = state.replacing.rfind('/');
        std::string question = "\xE2\x80\x9C" + state.replacing.substr(slash + 1) + "\xE2\x80\x9D already exists. Replace it?";
        ImGui::TextUnformatted(question.c_str());
        if (ImGui::Button("Replace")) done = ReplaceBrowserTarget(state, chosen);
        ImGui::SameLine();
        if (ImGui::Button("Keep") || escape) state.replacing.clear();
        return done;
    }
    if (saving) {
        if (ImGui::InputText("Name", state.name, sizeof state.name)) state.message.clear();
        if (!state.message.empty()) {
            ImGui::SameLine();
            ImGui::TextUnformatted(state.message.c_str());
        }
    }
    if (ImGui::Button(ConfirmLabel(state.request.mode)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
        done = done || ConfirmBrowser(state, chosen);
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || escape) {
        chosen->clear();
        done = true;
    }
    return done;
}
