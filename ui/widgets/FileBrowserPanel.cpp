#include "ui/widgets/FileBrowserPanel.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "ui/widgets/SmallWidgets.h"

namespace {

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
        case FileBrowserMode::SaveFile:
            if (state.name[0] == '\0' || std::strchr(state.name, '/')) return false;
            *chosen = JoinFolder(state.folder, state.name);
            return true;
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

    if (saving) ImGui::InputText("Name", state.name, sizeof state.name);
    if (ImGui::Button(ConfirmLabel(state.request.mode)) ||
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
        done = done || ConfirmBrowser(state, chosen);
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        chosen->clear();
        done = true;
    }
    return done;
}
