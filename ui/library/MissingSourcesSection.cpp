// The files the project uses that cannot be found, at the top of the
// library list, with the three ways to find them again.
#include <string>

#include <imgui.h>

#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "library/MissingSources.h"
#include "platform/PlatformHooks.h"
#include "ui/ThemePalette.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/library/LibraryTabState.h"

namespace {

constexpr const char* kLinkGlyph = "\xEF\x84\xA7";  // U+F127
constexpr float kMissingRowGap = 4.0f;

std::string UsedByText(const MissingSource& row) {
    std::string text = "used by " + Counted(row.eventCount, "event");
    if (row.paletteCount >= 1) text += ", " + Counted(row.paletteCount, "palette");
    return text;
}

// One row; true when something was relinked (the rows stop for this frame).
bool DrawRow(LibraryTabState& st, const MissingSource& row) {
    const ThemePalette& p = GetThemePalette();
    const PlatformHooks& hooks = GetPlatformHooks();
    bool relinked = false;
    ImGui::PushID(row.fileId.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, p.text);
    ImGui::TextUnformatted(row.name.c_str());
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, p.textSecondary);
    ImGui::TextUnformatted(UsedByText(row).c_str());
    ImGui::TextUnformatted(row.path.c_str());
    ImGui::PopStyleColor();
    if (ImGui::SmallButton("Locate\xE2\x80\xA6##msFile") && hooks.openFile) {
        const std::string chosen = hooks.openFile(kLocateFileTitle, LocateExtension(row.name));
        if (!chosen.empty()) relinked = LocateMissingFile(st, row.fileId, chosen);
    }
    ImGui::SameLine();
    if (ImGui::SmallButton("Locate folder\xE2\x80\xA6##msFolder") && hooks.pickFolder && !RefuseEditWhileBusy()) {
        const std::string folder = hooks.pickFolder();
        if (!folder.empty()) StartFolderRelink(folder);
    }
    if (!relinked && !st.promptStoredPath.empty() && st.promptStoredPath == row.fileId) {
        ImGui::PushStyleColor(ImGuiCol_Text, p.amber);
        ImGui::TextUnformatted("Selected file has different content.");
        ImGui::PopStyleColor();
        if (ImGui::SmallButton("Use anyway##msForce")) relinked = UseLocatedFileAnyway(st);
        ImGui::SameLine();
        if (ImGui::SmallButton("Cancel##msForceCancel")) {
            st.promptStoredPath.clear();
            st.promptChosenPath.clear();
        }
    }
    ImGui::Dummy(ImVec2(0, kMissingRowGap));
    ImGui::PopID();
    return relinked;
}

}  // namespace

void DrawMissingSourcesSection(LibraryTabState& state) {
    // A copy: a relink below may lead to the list being refreshed.
    const std::vector<MissingSource> rows = GetMissingSources().missingSources;
    if (rows.empty()) return;
    const ThemePalette& p = GetThemePalette();
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::PushStyleColor(ImGuiCol_Text, p.amber);
    ImGui::Text("%s  MISSING SOURCES (%d)", kLinkGlyph, static_cast<int>(rows.size()));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const bool relinkAll = ImGui::SmallButton("Relink All##msRelinkAll");
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool relinked = DrawRow(state, rows[i]);
        // Relink All waits until the first row is drawn; the rest wait for the next frame.
        if (relinkAll && i == 0) {
            RelinkAllMissing();
            break;
        }
        if (relinked) break;
    }
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
}
