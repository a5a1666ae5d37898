/*
 * Draws the header row of one event group and carries out what is done to it: select, collapse,
 * link, rename, ungroup, save as a chain, delete, or drop events on it. DrawEventGroupHeader
 * paints the row, lays an invisible button over it, then passes the hover results to the click
 * handler and runs the popups. What outlives a frame sits mostly in UIState, where collapsed and
 * linked groups are kept by name, so a rename has to move or drop those entries. Changes to events
 * go through edit functions whose EditResult is handed to ApplyEditResult.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "build/RecipeFiles.h"
#include "build/RecipeSave.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/EventFlagEdits.h"
#include "edits/EventGroupEdits.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/EventListParts.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/SelectionCommands.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kGroupMenuPopup = "##groupCtxMenu";
constexpr const char* kSaveChainPopup = "##saveGroupPreset";
constexpr float kHeaderShare = 0.85f;
constexpr float kHeaderRounding = 3.0f;
constexpr float kStripWidth = 3.0f;
constexpr float kArrowColumn = 12.0f;
constexpr float kArrowInset = 4.0f;
constexpr float kNameX = 22.0f;
constexpr float kFieldMargin = 44.0f;
constexpr float kTextGap = 6.0f;
constexpr float kMenuGlyphInset = 14.0f;
constexpr float kLinkHoverLeft = 2.0f;
constexpr float kLinkHoverRight = 14.0f;
constexpr float kMenuHoverLeft = 6.0f;
constexpr float kAfterHeader = 2.0f;
constexpr float kChainPopupWidth = 150.0f;
constexpr float kSaveButtonShare = 0.8f;

// The chain name the save popup edits.
char g_chainName[64] = {};

// An empty group counts as fully selected, since all_of is true for no elements.
bool AllSelected(const UIState& ui, const EventListGroup& g) {
    return std::all_of(g.members.begin(), g.members.end(), [&ui](int m) { return ui.selectedEvents.count(m) != 0; });
}

// lastGroupName picks the one header that shows the field, and a frame count of 0 makes that
// header give it the keyboard.
void StartGroupRename(UIState& ui, const std::string& name) {
    ui.lastGroupName = name;
    SetFixedText(ui.groupNameEdit, name);
    ui.groupNameEditOpen = true;
    ui.groupRenameFrames = 0;
}

void EndGroupRename(UIState& ui) {
    ui.groupNameEditOpen = false;
    ui.groupRenameFrames = 0;
}

// Runs the edit first and touches the name-keyed state only if it changed something; the field
// closes either way. A link moves along: with "A" linked and renamed to "B", erase returns 1 and
// "B" is inserted. The collapsed mark of the old name is dropped, not moved.
void RenameGroup(ProjectContext& ctx, UIState& ui, const EventListGroup& g) {
    const std::string wanted(FixedTextView(ui.groupNameEdit));
    const ProjectModel& model = ctx.model;
    const EditResult renamed = RenameEventGroup(ctx, g.members, g.name, wanted);
    if (renamed.changed) {
        ui.collapsedGroups.erase(g.name);
        if (ui.linkedGroups.erase(g.name)) ui.linkedGroups.insert(wanted);
    }
    ApplyEditResult(ui, model, renamed);
    EndGroupRename(ui);
}

// What moves is the current selection, not anything read from the drag payload.
void SetFolderOfSelection(ProjectContext& ctx, const std::string& name) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, SetEventsGroup(ctx, ValidSelection(model, ui), name));
}

// Must run while the row's invisible button is still the last item, because IsItemHovered asks
// about that one. The link and menu zones return early so that a press there never selects or
// collapses.
void HeaderClicks(UIState& ui, const EventListGroup& g, bool allSelected, bool linkHovered, bool menuHovered) {
    if (!ImGui::IsItemHovered()) return;
    const bool click = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (linkHovered) {
        const bool linked = ui.linkedGroups.count(g.name) != 0;
        WrappedTooltip(linked ? "Unlink group" : "Link group");
        if (click) {
            if (linked)
                ui.linkedGroups.erase(g.name);
            else
                ui.linkedGroups.insert(g.name);
        }
        return;
    }
    if (menuHovered) {
        WrappedTooltip("Group options");
        if (click) ImGui::OpenPopup(kGroupMenuPopup);
        return;
    }
    // The second press of a double-click also counts as a click, so this test has to come before
    // the single-click handling. The first press has already acted as a plain or Ctrl click by
    // then.
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        StartGroupRename(ui, g.name);
        return;
    }
    if (!click) return;
    // Ctrl fills a partly selected group before it clears it: with members 3, 5, 7 and only 5
    // selected, the first click adds 3 and 7 and makes 3 current, the next removes all three.
    // Events of other groups stay selected.
    if (ImGui::GetIO().KeyCtrl) {
        if (allSelected) {
            for (int m : g.members) ui.selectedEvents.erase(m);
        } else {
            ui.selectedEvents.insert(g.members.begin(), g.members.end());
            if (!g.members.empty()) ui.currentEvent = g.members.front();
        }
        return;
    }
    // So a first click selects the group and a further one toggles it. erase returns 0 when the
    // group was not collapsed, and then it is inserted.
    if (allSelected) {
        if (!ui.collapsedGroups.erase(g.name)) ui.collapsedGroups.insert(g.name);
        return;
    }
    ui.selectedEvents = std::set<int32_t>(g.members.begin(), g.members.end());
    ui.currentEvent = g.members.empty() ? ui.currentEvent : g.members.front();
}

// The options menu; true when the group's events were deleted.
bool GroupMenu(ProjectContext& ctx, UIState& ui, const EventListGroup& g) {
    bool deleted = false, saveChain = false;
    {
        PopupStyleScope popupStyle;
        if (!ImGui::BeginPopup(kGroupMenuPopup)) return false;
        if (ImGui::MenuItem("\uF0C7  Save as Chain")) {
            SetFixedText(g_chainName, g.name);
            saveChain = true;
        }
        if (ImGui::MenuItem("\uF303  Rename")) StartGroupRename(ui, g.name);
        if (ImGui::MenuItem((std::string(kGlyphCross) + "  Ungroup").c_str())) {
            const ProjectModel& model = ctx.model;
            const EditResult ungrouped = UngroupEvents(ctx, g.members);
            if (ungrouped.changed) ui.linkedGroups.erase(g.name);
            ApplyEditResult(ui, model, ungrouped);
        }
        ImGui::Separator();
        ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().danger);
        // The item is greyed during an export; DeleteEventListGroup still asks the edit gate
        // itself.
        if (ImGui::MenuItem("\uF1F8  Delete Group", nullptr, false, !IsExportRunning())) {
            DeleteEventListGroup(ctx, g.members);
            // Set whatever the edit's outcome, so the header draws no members for the rest of this
            // frame.
            deleted = true;
        }
        ImGui::PopStyleColor();
        ImGui::EndPopup();
    }
    // Opened only after EndPopup, because popup IDs depend on the ID stack: opened inside the
    // menu, it would not match the BeginPopup in SaveChainPopup.
    if (saveChain) ImGui::OpenPopup(kSaveChainPopup);
    return deleted;
}

void SaveChainPopup(ProjectContext& ctx, const EventListGroup& g) {
    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup(kSaveChainPopup)) return;
    // Field, gap and button share the popup's 150: with a padding of 10 and a label 30 wide, the
    // button gets 8 + 30 = 38 and the field 150 - 38 - 6 = 106.
    const float buttonWidth = kSaveButtonShare * ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Save").x;
    ImGui::SetNextItemWidth(kChainPopupWidth - buttonWidth - kTextGap);
    const bool enter =
        ImGui::InputText("##gpname", g_chainName, sizeof(g_chainName), ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    if (ImGui::Button("Save##gps", ImVec2(buttonWidth, 0.0f)) || enter) {
        // An empty name saves nothing, and the chain list is reloaded only after a successful
        // save. The popup closes in each case.
        if (g_chainName[0] != '\0' && SaveChain(g_chainName, ctx.model.events, g.members)) ReloadChainList();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
}  // namespace

void DeleteEventListGroup(ProjectContext& ctx, const std::vector<int>& members) {
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, DeleteEvents(ctx, members, ui.playheadTime));
}

// The widget and popup IDs hold no group name, so headers in the same window need a different ID
// scope pushed around each. stop is only ever set here, never cleared: the caller has to start it
// at false.
bool DrawEventGroupHeader(ProjectContext& ctx, const EventListGroup& g, float rowWidth, float baseRowHeight, bool* stop) {
    UIState& ui = GetUIState();
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float h = kHeaderShare * baseRowHeight;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + rowWidth, a.y + h);
    const bool allSelected = AllSelected(ui, g);
    bool collapsed = ui.collapsedGroups.count(g.name) != 0;
    const bool renaming = ui.groupNameEditOpen && ui.lastGroupName == g.name;
    const float fs = ImGui::GetFontSize();
    const float textY = a.y + (h - fs) * 0.5f;

    dl->AddRectFilled(a, b, allSelected ? ColorWithAlpha(p.accent, 25) : ColorWithAlpha(p.cardBg, 60), kHeaderRounding);
    dl->AddRectFilled(a, ImVec2(a.x + kStripWidth, b.y), ColorWithAlpha(p.accent, 120));
    const char* arrow = collapsed ? kGlyphCaretRight : kGlyphCaretDown;
    const float arrowSize = 0.9f * fs;
    const float aw = ImGui::GetFont()->CalcTextSizeA(arrowSize, FLT_MAX, 0.0f, arrow).x;
    // Centres the arrow in its column: one 8 wide starts at 4 + (12 - 8) / 2 = 6 from the row's
    // left edge.
    dl->AddText(ImGui::GetFont(), arrowSize, ImVec2(a.x + kArrowInset + (kArrowColumn - aw) * 0.5f, a.y + (h - arrowSize) * 0.5f),
                ColorWithAlpha(p.textDim, 160), arrow);

    const ImVec2 mouse = ImGui::GetMousePos();
    // Tested by hand because the link and menu glyphs are plain drawn text, not items that ImGui
    // could report as hovered.
    const bool inside = mouse.x >= a.x && mouse.x < b.x && mouse.y >= a.y && mouse.y < b.y;
    bool linkHovered = false, menuHovered = false;
    const float menuX = b.x - kMenuGlyphInset;
    if (renaming) {
        ImGui::SetCursorScreenPos(ImVec2(a.x + kNameX, a.y + (h - ImGui::GetFrameHeight()) * 0.5f));
        // Only on the first frame; asking on each one would keep pulling the keyboard back to the
        // field.
        if (ui.groupRenameFrames == 0) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(rowWidth - kFieldMargin);
        const bool enter = ImGui::InputText("##fedit", ui.groupNameEdit, sizeof(ui.groupNameEdit),
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        // The focus request may not have made the field active yet on its first frame, and without
        // this flag that would read as leaving it and end the rename at once. From the second
        // frame on, losing focus commits the name just as Enter does.
        const bool first = ui.groupRenameFrames++ == 0;
        // The field lets go on Escape too: that ends the rename without renaming.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
            EndGroupRename(ui);
        else if (enter || (!first && !ImGui::IsItemActive()))
            RenameGroup(ctx, ui, g);
    } else {
        const bool linked = ui.linkedGroups.count(g.name) != 0;
        float x = a.x + kNameX;
        dl->AddText(ImVec2(x, textY), p.text, g.name.c_str());
        x += ImGui::CalcTextSize(g.name.c_str()).x + kTextGap;
        const std::string count = "(" + std::to_string(g.members.size()) + ")";
        dl->AddText(ImVec2(x, textY), p.textDim, count.c_str());
        x += ImGui::CalcTextSize(count.c_str()).x + kTextGap;
        // The zone follows the text: with a name 50 wide and a count 20 wide, the glyph sits at 22
        // + 50 + 6 + 20 + 6 = 104 and reacts from 102 to 118.
        linkHovered = inside && mouse.x >= x - kLinkHoverLeft && mouse.x <= x + kLinkHoverRight;
        const uint32_t linkColour = linked ? ColorWithAlpha(p.accent, linkHovered ? 255 : 180)
                                           : ColorWithAlpha(p.textDim, linkHovered ? 140 : 60);
        dl->AddText(ImVec2(x, textY), linkColour, linked ? "\uF0C1" : "\uF127");
        NoteEventListSpot("link " + g.name, ImVec2(x + 4.0f, a.y + h * 0.5f));
        menuHovered = inside && mouse.x >= menuX - kMenuHoverLeft;
        dl->AddText(ImVec2(menuX, textY), menuHovered ? p.text : ColorWithAlpha(p.textDim, 80), kGlyphMenu);
        NoteEventListSpot("options " + g.name, ImVec2(menuX + 2.0f, a.y + h * 0.5f));
    }

    ImGui::SetCursorScreenPos(a);
    // Covers the whole row, and as the last item it serves both as the drop target and as the item
    // HeaderClicks tests.
    ImGui::InvisibleButton("##fhdr", ImVec2(rowWidth, h));
    NoteEventListSpot("header " + g.name, ImVec2(a.x + kArrowColumn, a.y + h * 0.5f));
    if (ImGui::BeginDragDropTarget()) {
        if (ImGui::AcceptDragDropPayload(kEventToFolderPayload)) SetFolderOfSelection(ctx, g.name);
        ImGui::EndDragDropTarget();
    }
    // Skipped during a rename, so that clicking into the field does not select or collapse the
    // group.
    if (!renaming) HeaderClicks(ui, g, allSelected, linkHovered, menuHovered);
    if (GroupMenu(ctx, ui, g)) *stop = true;
    SaveChainPopup(ctx, g);
    ImGui::Dummy(ImVec2(rowWidth, kAfterHeader));
    // After a delete the member indices may no longer fit the events, so nothing below may read
    // them.
    if (*stop) return false;

    // Read again, since a click or a rename above may have changed it.
    collapsed = ui.collapsedGroups.count(g.name) != 0;
    // A pending scroll to a selected current event opens the group that holds it, as a collapsed
    // group's rows are not drawn. This also overrides a collapse clicked in the same frame.
    if (collapsed && ui.scrollToCurrentEvent && ui.selectedEvents.count(ui.currentEvent) != 0 &&
        std::find(g.members.begin(), g.members.end(), ui.currentEvent) != g.members.end()) {
        ui.collapsedGroups.erase(g.name);
        collapsed = false;
    }
    return !collapsed;
}
