// The menu of one library card, its rename field and its two-step removal.
#include <string>

#include <imgui.h>

#include "library/LibraryCollection.h"
#include "platform/PlatformHooks.h"
#include "ui/ThemePalette.h"
#include "ui/events/InspectorLookups.h"
#include "ui/library/LibraryActions.h"
#include "ui/library/LibraryTabParts.h"
#include "ui/library/LibraryTabState.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"

namespace {

constexpr const char* kToggleOnGlyph = "\xEF\x88\x85";     // U+F205
constexpr const char* kToggleOffGlyph = "\xEF\x88\x84";    // U+F204
constexpr const char* kRenameGlyph = "\xEF\x8C\x83";       // U+F303
constexpr const char* kRescanGlyph = "\xEF\x80\xA1";       // U+F021
constexpr const char* kFolderGlyph = "\xEF\x81\xBB";       // U+F07B
constexpr const char* kLayoutGlyph = "\xEF\x9A\x82";       // U+F682
constexpr const char* kSeparateGlyph = "\xEF\x84\xA7";     // U+F127
constexpr const char* kRemoveGlyph = "\xEF\x87\xB8";       // U+F1F8
constexpr int kLayoutCount = 4;

std::string CardMenuLabel(const char* glyph, const char* text) { return std::string(glyph) + "  " + text; }

// Draws the body of an open menu for c.libraries[position], so position must be a valid index. A
// confirmed removal is only written to *removeScheduled, because the caller is still walking the
// libraries and carries it out after its loop; the other picks act at once.
void DrawMenuItems(LibraryTabState& st, LibraryCollection& c, ProjectModel* model, int position,
                   int* removeScheduled) {
    SFXLibrary& lib = c.libraries[position];
    const PlatformHooks& hooks = GetPlatformHooks();
    if (ImGui::MenuItem(CardMenuLabel(lib.enabled ? kToggleOnGlyph : kToggleOffGlyph, "In this project").c_str()))
        lib.enabled = !lib.enabled;
    ImGui::Separator();
    if (ImGui::MenuItem(CardMenuLabel(kRenameGlyph, "Rename").c_str())) BeginLibraryRename(st, c, position);
    // Rescan is left out for a saved palette, for a missing folder and while a scan runs. Alt is
    // read on every frame, so holding it changes the label at once and a click does what the label
    // says.
    if (!lib.savedPalette && !lib.folderMissing && !c.scanning.load()) {
        const bool force = ImGui::GetIO().KeyAlt;
        if (ImGui::MenuItem(CardMenuLabel(kRescanGlyph, force ? "Rescan All Files" : "Rescan").c_str()))
            AddLibraryRescan(c, position, force);
    }
    // The picker hook is tested last, so the item shows even where the platform offers none, and
    // picking it then does nothing. Show in Files tests its hook first and is absent without it.
    if (lib.folderMissing && ImGui::MenuItem(CardMenuLabel(kFolderGlyph, "Relink\xE2\x80\xA6").c_str()) &&
        hooks.pickFolder) {
        const std::string chosen = hooks.pickFolder();
        RelinkLibraryToFolder(c, position, chosen, model);
    }
    if (!lib.savedPalette && !lib.folder.empty() && hooks.revealInExplorer &&
        ImGui::MenuItem(CardMenuLabel(kFolderGlyph, "Show in Files").c_str()))
        hooks.revealInExplorer(lib.folder);
    ImGui::Separator();
    if (ImGui::BeginMenu(CardMenuLabel(kLayoutGlyph, "Channel layout").c_str())) {
        for (int layout = 0; layout < kLayoutCount; ++layout)
            if (ImGui::MenuItem(ChannelModeName(layout), nullptr, lib.paletteInterpret == layout))
                SetLibraryChannelLayout(c, position, layout);
        ImGui::EndMenu();
    }
    if (ImGui::MenuItem(CardMenuLabel(kSeparateGlyph, "Treat as separate files").c_str(), nullptr,
                        lib.mmDisableGrouping))
        ToggleLibraryGrouping(c, position);
    ImGui::Separator();
    // The first pick stores the position and keeps the menu open, so the next frame shows the
    // confirm item in its place. DrawLibraryTab sets pendingRemoveConfirm back to -1 once no card
    // menu is open, so closing the menu cancels the first step.
    if (st.pendingRemoveConfirm != position) {
        if (ImGui::Selectable(CardMenuLabel(kRemoveGlyph, "Remove").c_str(), false,
                              ImGuiSelectableFlags_DontClosePopups))
            st.pendingRemoveConfirm = position;
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().dangerText);
        if (ImGui::Selectable(CardMenuLabel(kRemoveGlyph, "Confirm remove?").c_str())) {
            *removeScheduled = position;
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopStyleColor();
    }
}

}  // namespace

// Returns true when the menu was drawn this frame, which keeps a pending removal alive in the
// caller. The popup name is hashed with the ImGui id stack, so the caller must push a separate id
// for each card, or the cards would share one menu.
bool DrawLibraryCardMenu(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model, int position,
                         const ImVec2& cardMin, const ImVec2& cardMax, bool cardHovered, int* removeScheduled) {
    const float e = ImGui::GetFontSize();
    const bool open = ImGui::IsPopupOpen("##libctx");
    // A right-click anywhere on the card opens the same menu as its ⋮ button.
    if (cardHovered && !open && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##libctx");
    // The button stays while the menu is open, even after the mouse has left the card. With a 16
    // px font it is 20 px wide and ends 7.2 px before the card's right edge.
    if (cardHovered || open) {
        const float size = e + 4.0f;
        ImGui::SetCursorScreenPos(ImVec2(cardMax.x - 0.45f * e - size, (cardMin.y + cardMax.y - size) * 0.5f));
        DimTextButtonStyleScope dim;
        if (ClickableIconLabel("##ctx", kGlyphMenu, ImVec2(size, size), 0.0f)) ImGui::OpenPopup("##libctx");
    }
    if (!ImGui::IsPopupOpen("##libctx")) return false;
    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup("##libctx")) return false;
    DrawMenuItems(state, collection, model, position, removeScheduled);
    ImGui::EndPopup();
    return true;
}

void DrawLibraryRenameField(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model,
                            const ImVec2& at, float width) {
    ImGui::SetCursorScreenPos(at);
    ImGui::SetNextItemWidth(width);
    // Focus is requested on each frame until the field reports itself active. The pending flag
    // also holds back the commit below: without it, a first frame on which the field is not yet
    // active would end the rename before any typing.
    if (state.renameFocusPending) ImGui::SetKeyboardFocusHere();
    // Enter and a click elsewhere end the edit with the text typed; Escape puts
    // the old text back before the field lets go, so it commits unchanged.
    ImGui::InputText("##libren", state.renameText, sizeof(state.renameText), ImGuiInputTextFlags_AutoSelectAll);
    const bool active = ImGui::IsItemActive();
    if (active) state.renameFocusPending = false;
    if (!active && !state.renameFocusPending) CommitLibraryRename(state, collection, model);
}
