/*
 * Draws the project settings column with ImGui, frame by frame: a template menu and bus cards,
 * then timeline fields, then scale pickers. Widgets mostly work on copies of the model's values,
 * and a change goes to an edit function whose EditResult is then applied to the interface. State
 * that must outlive a frame, such as an open rename or a dragged card, sits in one shared
 * ProjectTabState, while CardsFrame gathers card positions and requests for the current frame. A
 * drop, duplicate or removal waits until the cards are drawn, because it changes the list being
 * walked.
 */
#include "ui/export/ProjectColumn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/InterfaceClock.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "core/TrackLayout.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "ui/export/DeliveryChip.h"
#include "delivery/fit/DeliveryTracks.h"
#include "edits/BatchEdits.h"
#include "edits/BusLayoutEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"
#include "project/ProjectSession.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/export/BusLayout.h"
#include "ui/export/ExportTab.h"
#include "ui/export/TrackListImport.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/InputCallbacks.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "video/VideoPlayer.h"
#include "edits/ProjectContext.h"
#include "edits/ProjectSettingsEdits.h"
#include "edits/MixerEdits.h"

namespace {

constexpr const char* kTimesSign = "\xC3\x97";            // ×
constexpr const char* kImportItem = "Import track list\xE2\x80\xA6";
constexpr const char* kRootNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Runs parallel to kFrameRateNames: an entry added or moved in one table needs the same change in
// the other, since both are read with one index.
constexpr float kFrameRates[] = {23.976f, 24.0f, 25.0f, 29.97f, 30.0f, 48.0f, 50.0f, 59.94f, 60.0f, 120.0f};
constexpr const char* kFrameRateNames[] = {"23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60", "120"};
// The scales the combo offers; a separator goes before the chords.
constexpr int kOfferedScales[] = {0, 1, 2, 10, 11, 12, 16};
// Must also appear in kOfferedScales, or the separator is never drawn.
constexpr int kFirstChordScale = 11;
// Wide enough for a rounded 23.98 to match 23.976 (0.004 apart), narrow enough to keep 23.976 and
// 24 apart (0.024).
constexpr float kFpsMatch = 0.005f;
// Counted in bytes, so the arrow in the usage tail costs three.
constexpr int kMaxSummaryChars = 158;
constexpr int kMaxTooltipChars = 286;
constexpr float kMinSummaryWidth = 24.0f;
constexpr float kCardPad = 6.0f;
constexpr float kCardGap = 2.0f;
constexpr float kGripWidth = 14.0f;
// In pixels; a press that strays less than this from its start counts as a click on the grip.
constexpr float kClickSlop = 3.0f;
// Keeps the shape ids apart from the slot indices, which are pushed under the same card id.
constexpr int kHomeButtonIdBase = 2000;
constexpr float kLumaDark = 0.55f;

void Space(float px) { ImGui::Dummy(ImVec2(0.0f, px)); }

void Caption(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().textSecondary);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    Space(4.0f);
}

// There is one toast, so a new text replaces whatever is still showing.
void ShowToast(const std::string& text, float seconds) {
    StatusToast& toast = GetStatusToast();
    toast.text = text;
    toast.seconds = seconds;
}

// The edit's result applied to the interface; its line, if any, shown as a template's toast.
void ApplyLayoutEdit(const ProjectModel& model, const EditResult& result) {
    ApplyEditResult(GetUIState(), model, result);
    // An edit without a status line leaves the current toast alone.
    if (!result.status.empty()) ShowToast(result.status, kTemplateToastSeconds);
}


// -- Templates menu ---------------------------------------------------------

bool InlineNameField(const char* id, char* buffer, size_t size, const char* confirm, float width, bool& focus) {
    // Scopes the fixed "##nm" id, so each caller's field is told apart by the id it passes.
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    // The request applies to the next widget, so it must come before the InputText. Clearing the
    // flag makes it happen once; otherwise the field would grab the focus again on every frame.
    if (focus) {
        ImGui::SetKeyboardFocusHere();
        focus = false;
    }
    ImGui::SetNextItemWidth(width);
    // With EnterReturnsTrue the call reports Enter only, not each keystroke, so a half-typed name
    // is not taken as done.
    bool done = ImGui::InputText("##nm", buffer, size,
                                 ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    ImGui::SameLine(0.0f, 6.0f);
    const float w = ImGui::CalcTextSize(confirm).x + 16.0f;
    // The confirm row does not close the popup by itself, so pressing it with an empty name leaves
    // the menu open. The caller closes the menu once a name is accepted.
    done |= ImGui::Selectable(confirm, false, ImGuiSelectableFlags_DontClosePopups, ImVec2(w, 0.0f));
    ImGui::PopStyleVar();
    ImGui::PopID();
    return done && buffer[0] != '\0';
}

// Draws the popup in one of three states kept in ProjectTabState: plain rows that apply a
// template, edit rows that delete one, or the name field for saving. It must run each frame under
// the same ImGui id scope as the button that opens it, or the popup id will not match.
void DrawTemplatesMenu(ProjectContext& ctx) {
    ProjectModel& model = ctx.model;
    ProjectTabState& st = GetProjectTabState();
    const ThemePalette& p = GetThemePalette();
    std::vector<BusTemplate>& templates = GetBusTemplates();
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = ImGui::CalcTextSize(kImportItem).x;
    // Room for "(Default)" is added to every name, not just the default's, so the menu keeps its
    // width when the default moves to another template.
    for (const BusTemplate& t : templates)
        width = std::max(width, ImGui::CalcTextSize(t.name.c_str()).x + ImGui::CalcTextSize("(Default)").x +
                                    0.6f * ImGui::GetFontSize());
    PopupStyleScope popupStyle;
    ImGui::SetNextWindowSize(ImVec2(width + 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
    if (!ImGui::BeginPopup("##busTplMenu")) {
        // Runs on each frame the popup is closed, so the menu cannot reopen in delete mode.
        // EndPopup is skipped because it may only follow a BeginPopup that returned true.
        st.menuEdit = false;
        return;
    }
    (void)style;
    if (ImGui::MenuItem("Default", nullptr, false, !st.menuEdit)) ApplyBuiltInLayout(ctx);
    if (!templates.empty()) ImGui::Separator();
    const BusTemplate* defaultTemplate = FindCurrentBusTemplate();
    for (size_t i = 0; i < templates.size(); ++i) {
        // The index is the id, so two templates with the same name still make separate rows.
        ImGui::PushID(static_cast<int>(i));
        const BusTemplate& t = templates[i];
        if (st.menuEdit) {
            ImGui::PushStyleColor(ImGuiCol_Text, p.dangerText);
            ImGui::PushStyleColor(ImGuiCol_HeaderHovered, p.dangerBg);
            const std::string label = std::string(kGlyphCross) + "  " + t.name;
            const bool clicked = ImGui::Selectable(label.c_str(), false, ImGuiSelectableFlags_DontClosePopups);
            ImGui::PopStyleColor(2);
            if (clicked) {
                // Deleting erases from the vector being walked, which leaves t and the later
                // references invalid. The id is therefore popped and the loop left at once; the
                // remaining rows come back on the next frame.
                DeleteBusTemplate(ctx, i);
                ImGui::PopID();
                break;
            }
        } else {
            const float rowTop = ImGui::GetCursorScreenPos().y;
            if (ImGui::MenuItem(t.name.c_str())) ApplyTemplateFromMenu(ctx, templates[i]);
            // Compares addresses, not names, so only the one entry that the lookup returned gets
            // the mark.
            if (&t == defaultTemplate) {
                const ImVec2 size = ImGui::CalcTextSize("(Default)");
                const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - style.WindowPadding.x;
                const float rowHeight = ImGui::GetItemRectSize().y;
                // Painted straight into the draw list, so the mark takes no layout space and the
                // whole row stays one clickable item. For a 20 px row and 14 px text it starts 3
                // px below the row's top.
                ImGui::GetWindowDrawList()->AddText(ImVec2(right - size.x, rowTop + (rowHeight - size.y) * 0.5f),
                                                    p.textDim, "(Default)");
            }
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    // While a name is being entered, the field stands in place of the edit, default and save rows.
    if (st.menuSaveAs) {
        if (InlineNameField("tplsave", st.menuName, sizeof st.menuName, "Save", 150.0f, st.menuFocus)) {
            SaveLayoutAsTemplate(model, st.menuName);
            st.menuSaveAs = false;
            ImGui::CloseCurrentPopup();
        }
    } else {
        // With no templates there is nothing to edit; DeleteBusTemplate also leaves edit mode when
        // the last one goes, so the row is not stuck on "Done".
        ImGui::BeginDisabled(templates.empty());
        ImGui::PushStyleColor(ImGuiCol_Text, st.menuEdit ? p.accentBright : p.textSecondary);
        if (ImGui::Selectable(st.menuEdit ? "Done##le" : "Edit\xE2\x80\xA6##le", false,
                              ImGuiSelectableFlags_DontClosePopups))
            st.menuEdit = !st.menuEdit;
        ImGui::PopStyleColor();
        ImGui::EndDisabled();

        // Null when the present layout equals no stored template. The default item is then
        // disabled, since the default is remembered by template name.
        const BusTemplate* match = MatchingBusTemplate(model.trackLayout);
        const bool isDefault = match && match == defaultTemplate;
        if (ImGui::MenuItem(isDefault ? "Clear default" : "Set current as default", nullptr, false, match != nullptr))
            ToggleDefaultLayout(model.trackLayout);
        if (ImGui::Selectable("Save current layout as\xE2\x80\xA6", false, ImGuiSelectableFlags_DontClosePopups))
            StartSaveLayoutAs(ctx);
    }
    // The item appears only where the platform supplies a file dialog; the short circuit skips
    // drawing it otherwise.
    if (GetPlatformHooks().openFile && ImGui::MenuItem(kImportItem)) RunTrackListImport(ctx);
    ImGui::EndPopup();
}

// -- Bus cards ----------------------------------------------------------------

struct CardsFrame {
    // Screen y of each card, indexed by position in the list and not by bus index. The drop logic
    // turns the mouse height into a gap with them.
    std::vector<float> tops, middles, bottoms;
    // Starts false on each frame and is set by a held grip. A drag source that is still set while
    // this stays false means the button was let go.
    bool gripHeld = false;
    // Index into the layout's groups, or -1 for no request. The request waits here so that the
    // layout does not change while cards are being drawn.
    int pendingDuplicate = -1;
    int pendingRemove = -1;
};

// Joins the slots as "count x format" and adds how the tracks are used. With 5 used tracks, no
// folds and 1 out layer the tail reads "5 used → 0 folds, 1 OUT"; with 1 fold and no out layers it
// reads "5 used → 1 fold". A bus with no slots is just "Auto".
std::string UsageSummary(const BusGroup& bus, const BusUsage& usage) {
    // The stored count is clamped before it drives the loop, so a bad value cannot index past the
    // slot array.
    const int slots = std::clamp(bus.slotCount, 0, kMaxBusSlots);
    if (slots == 0) return "Auto";
    std::string text;
    for (int j = 0; j < slots; ++j) {
        char part[48];
        std::snprintf(part, sizeof part, "%s%d x %s", j ? ", " : "", bus.slots[j].n,
                      SlotFormatName(std::clamp(bus.slots[j].fmt, 0, kMaxSlotFormat)));
        // A part that does not fit is dropped whole along with the ones after it, so no entry is
        // cut in the middle.
        if (text.size() + std::strlen(part) > kMaxSummaryChars) break;
        text += part;
    }
    if (!usage.declares) return text;
    char tail[96];
    if (usage.folds == 0 && usage.outLayers == 0)
        std::snprintf(tail, sizeof tail, ",  %d used", usage.usedTracks);
    else if (usage.outLayers == 0)
        std::snprintf(tail, sizeof tail, ",  %d used \xE2\x86\x92 %d fold%s", usage.usedTracks, usage.folds,
                      usage.folds == 1 ? "" : "s");
    else
        std::snprintf(tail, sizeof tail, ",  %d used \xE2\x86\x92 %d fold%s, %d OUT", usage.usedTracks, usage.folds,
                      usage.folds == 1 ? "" : "s", usage.outLayers);
    // The tail is all or nothing too: a summary near the limit shows the slots without their
    // usage.
    if (text.size() + std::strlen(tail) <= kMaxSummaryChars) text += tail;
    return text;
}

// Gives the slots one line each, with the label that the summary leaves out. The newline goes
// before each line but the first, so the text has no trailing blank line.
std::string SlotTooltip(const BusGroup& bus) {
    std::string text;
    for (int j = 0; j < std::clamp(bus.slotCount, 0, kMaxBusSlots); ++j) {
        char line[64];
        std::snprintf(line, sizeof line, "%s%d x %s%s%s", j ? "\n" : "", bus.slots[j].n,
                      SlotFormatName(std::clamp(bus.slots[j].fmt, 0, kMaxSlotFormat)), bus.slots[j].label[0] ? ",  " : "",
                      bus.slots[j].label);
        if (text.size() + std::strlen(line) > kMaxTooltipChars) break;
        text += line;
    }
    return text;
}

// The delivery preview, switched as the delivery chip does.
void ToggleDeliveryPreview(ProjectContext& ctx) {
    SetDeliveryView(ctx.mixer, !GetDeliveryPlanState().deliveryView, InterfaceClockNow());
}

// One control with two uses: holding it drags the card, and a press that hardly moves opens the
// colour popup. The button is placed first because the fill and dots below depend on its hover and
// active state.
void DrawGrip(ProjectContext& ctx, const BusGroup& bus, int position, ImVec2 min, ImVec2 size, CardsFrame& frame) {
    ProjectTabState& st = GetProjectTabState();
    ImGui::SetCursorScreenPos(min);
    ImGui::InvisibleButton("##grip", size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    if (held) {
        // Stores the position in the list, the same measure as the gap it is later compared with.
        // A plain click sets it too.
        st.dragSource = position;
        frame.gripHeld = true;
    }
    uint32_t colour = GroupColor(bus.colorIdx);
    if (hovered || held) colour = ShiftColorRGB(colour, 0x16);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    dl->AddRectFilled(min, max, ImGui::GetColorU32(colour), 3.0f);
    // Light dots go on a dark fill and dark dots on a light one, so they stay visible on whatever
    // colour the bus has.
    const bool dark = ColorLuminance(colour) <= kLumaDark;
    const bool lit = hovered || held;
    const uint32_t dot = ImGui::GetColorU32(dark ? IM_COL32(255, 255, 255, lit ? 0xF0 : 0xBE) : IM_COL32(0, 0, 0, lit ? 0xC8 : 0x96));
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    // Three rows of two dots around the centre: x offsets -2 and +2, y offsets -4, 0 and +4.
    for (int row = -1; row <= 1; ++row)
        for (int col = 0; col < 2; ++col) dl->AddCircleFilled(ImVec2(c.x - 2.0f + 4.0f * col, c.y + 4.0f * row), 1.1f, dot);
    // Tested on release, using the farthest the mouse got during the press. Dragging away and back
    // therefore does not count as a click. The distance is squared, so the limit is 9 and not 3.
    if (ImGui::IsItemDeactivated() && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < kClickSlop * kClickSlop)
        ImGui::OpenPopup("##buscol");
}

// Shows the palette as swatches for group g. It must be called under the same card id as DrawGrip,
// which opens the popup by name.
void DrawColourPopup(ProjectContext& ctx, int g) {
    ProjectModel& model = ctx.model;
    PopupStyleScope popupStyle;
    if (!ImGui::BeginPopup("##buscol")) return;
    const float side = std::round(1.1f * ImGui::GetFrameHeight());
    const int32_t current = GroupColorIndex(model.trackLayout.groups[g].colorIdx);
    for (int i = 0; i < kBusPaletteSize; ++i) {
        // Stays on the same line except at multiples of 8, which gives rows of eight: swatch 0
        // starts the first, swatch 8 the second.
        if (i % 8) ImGui::SameLine();
        ImGui::PushID(i);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const bool clicked = ImGui::InvisibleButton("##c", ImVec2(side, side));
        const int32_t colour = kBusPaletteFirst + i;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 end(at.x + side, at.y + side);
        dl->AddRectFilled(at, end, ColorWithAlpha(GroupColor(colour), ImGui::IsItemHovered() ? 255 : 235), 3.0f);
        if (colour == current)
            dl->AddRect(ImVec2(at.x + 2, at.y + 2), ImVec2(end.x - 2, end.y - 2),
                        ColorWithAlpha(GetThemePalette().text, 230), 4.0f, 0, 1.5f);
        // Pressing the swatch already in use makes no edit, so it adds nothing to undo, and the
        // popup stays open.
        if (clicked && colour != current) {
            ApplyLayoutEdit(model, SetBusColor(ctx, g, colour));
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopID();
    }
    ImGui::EndPopup();
}

// Reports the click only; the caller owns the flag and flips it.
bool DrawExpandArrow(bool expanded) {
    const float h = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##ar", ImVec2(h, h));
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        dl->AddRectFilled(at, ImVec2(at.x + h, at.y + h), ColorWithAlpha(p.text, ImGui::IsItemActive() ? 0x28 : 0x18), 3.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // The same 0.7 goes to RenderArrow as its scale, so the offsets below centre the arrow at the
    // size it is drawn.
    const float arrow = ImGui::GetFontSize() * 0.7f;
    ImGui::RenderArrow(dl, ImVec2(at.x + (h - arrow) * 0.5f, at.y + (h - arrow) * 0.5f), hovered ? p.text : p.textDim,
                       expanded ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
    return clicked;
}

// Draws an edit line for each slot of group g and sets renumber when a finished change calls for
// new track numbers. It never clears the flag, so the caller can pass one flag through several
// steps and renumber once.
void DrawSlotLines(ProjectContext& ctx, int g, float lineHeight, bool& renumber) {
    ProjectModel& model = ctx.model;
    BusGroup& bus = model.trackLayout.groups[g];
    int removeSlot = -1;
    const float h = ImGui::GetFrameHeight();
    const float x = ImGui::GetCursorScreenPos().x;
    for (int j = 0; j < std::clamp(bus.slotCount, 0, kMaxBusSlots); ++j) {
        ImGui::PushID(j);
        BusSlot& slot = bus.slots[j];
        const float y = ImGui::GetCursorScreenPos().y;
        ImGui::SetCursorScreenPos(ImVec2(x, y + (lineHeight - h) * 0.5f));
        ImGui::SetNextItemWidth(48.0f);
        // A drag or a typed value is one undo step, taken as the field activates.
        int tracks = slot.n;
        // Works on a copy, so the new count reaches the slot through SetBusSlotTracks and its undo
        // handling.
        const bool dragged = ImGui::DragInt("##n", &tracks, 0.1f, 1, kMaxSlotTracks, "%d");
        bool activated = ImGui::IsItemActivated();
        // Activation goes through even with an unchanged value, because that is the moment the
        // undo step is taken; later changes in the same drag continue that step.
        if (dragged || activated)
            ApplyLayoutEdit(model, SetBusSlotTracks(ctx, g, j, tracks, activated ? UndoStep::Take : UndoStep::Continue));
        // Waits for the end of the edit, so a long drag renumbers the tracks once and not on each
        // frame.
        if (ImGui::IsItemDeactivatedAfterEdit()) renumber = true;
        ImGui::SameLine();
        ImGui::SetNextItemWidth(80.0f);
        // Clamped for display only. The test below compares with the stored value, so if that lies
        // above the range, picking the last entry still writes it back as a valid format.
        const int shown = std::clamp(slot.fmt, 0, kMaxSlotFormat);
        if (ImGui::BeginCombo("##fmt", SlotFormatName(shown))) {
            for (int c = 0; c <= kMaxSlotFormat; ++c)
                if (ImGui::Selectable(SlotFormatName(c), c == shown) && c != slot.fmt) {
                    ApplyLayoutEdit(model, SetBusSlotFormat(ctx, g, j, c));
                    renumber = true;
                }
            ImGui::EndCombo();
        }
        ImGui::SameLine();
        // Takes the rest of the line less the remove button and 20 px, but at least 60 px. With
        // 200 px left and a 20 px button the field is 160 px wide.
        ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - h - 20.0f));
        char label[sizeof slot.label];
        CopyFixedText(label, slot.label);
        const bool typed = ImGui::InputTextWithHint("##lbl", "name", label, sizeof label);
        activated = ImGui::IsItemActivated();
        if (typed || activated)
            ApplyLayoutEdit(model, SetBusSlotLabel(ctx, g, j, label, activated ? UndoStep::Take : UndoStep::Continue));
        if (ImGui::IsItemDeactivatedAfterEdit()) renumber = true;
        ImGui::SameLine();
        if (ImGui::Button((std::string(kTimesSign) + "##rmslot").c_str(), ImVec2(h, h))) removeSlot = j;
        // Sets the next line from this line's start rather than from the widgets' own spacing. The
        // step must equal the one in the card's height formula, or the lines would drift out of
        // the card.
        ImGui::SetCursorScreenPos(ImVec2(x, y + lineHeight + kCardPad));
        ImGui::PopID();
    }
    // Removal waits until the loop is over, since taking a slot out earlier would shift the
    // indices still to be drawn.
    if (removeSlot >= 0) {
        ApplyLayoutEdit(model, RemoveBusSlot(ctx, g, removeSlot));
        renumber = true;
    }
}

// Shows a button for each shape whose home is this bus, with a popup to move it to another. A
// shape moved away leaves this card and turns up on the other one.
void DrawHomes(ProjectContext& ctx, int g, bool& renumber) {
    ProjectModel& model = ctx.model;
    TrackLayout& layout = model.trackLayout;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Homes:");
    for (int shape = 0; shape < kShapeTypeCount; ++shape) {
        // Homes are stored as bus ids, not as indices into groups, so the comparison goes through
        // busId.
        if (layout.shapeHome[shape] != layout.groups[g].busId) continue;
        ImGui::PushID(kHomeButtonIdBase + shape);
        ImGui::SameLine();
        if (ImGui::SmallButton(ShapeName(shape))) ImGui::OpenPopup("##homepick");
        PopupStyleScope popupStyle;
        if (ImGui::BeginPopup("##homepick")) {
            for (int k = 0; k < ActiveBusCount(layout); ++k) {
                int other = layout.busOrder[k];
                // An order entry outside the range falls back to the position itself: with 3 buses
                // and busOrder[1] = 7, row 1 shows group 1.
                if (other < 0 || other >= layout.busCount) other = k;
                ImGui::PushID(other);
                // Picking the bus that is already the home changes nothing.
                if (ImGui::Selectable(layout.groups[other].name) && other != g) {
                    ApplyLayoutEdit(model, SetShapeHome(ctx, shape, other));
                    renumber = true;
                }
                ImGui::PopID();
            }
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
}

// Draws one bus at list position position, where g is its index in groups. The card's height is
// worked out before its contents, because the background and grip go down first. Duplicate and
// remove are only noted in frame for the section to carry out.
void DrawBusCard(ProjectContext& ctx, int position, int g, float width, CardsFrame& frame) {
    ProjectModel& model = ctx.model;
    ProjectTabState& st = GetProjectTabState();
    const ThemePalette& p = GetThemePalette();
    TrackLayout& layout = model.trackLayout;
    BusGroup& bus = layout.groups[g];
    ImGui::PushID(g);
    // Kept in ImGui's window storage under the group index, not in the model, so opening a card is
    // not a project edit.
    bool& expanded = *ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID("open"), false);
    const float h = ImGui::GetFrameHeight();
    const float fontSize = ImGui::GetFontSize();
    const int lines = expanded ? std::clamp(bus.slotCount, 0, kMaxBusSlots) : 0;
    const int addLine = expanded && bus.slotCount < kMaxBusSlots ? 1 : 0;
    const int homesLine = expanded ? 1 : 0;
    const float lineHeight = std::max(fontSize + 8.0f, h);
    // Each extra line adds its own height plus one pad. With a 20 px frame and 13 px font, two
    // slots and room for another give 12 + 20 + 2 * 21 + 2 * 20 + 6 * 4 = 138 px; a closed card is
    // 32 px. New content in the body must be counted here too.
    const float height = 12.0f + h + lines * lineHeight + (addLine + homesLine) * h + kCardPad * (lines + addLine + homesLine);

    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 bottom(top.x + width, top.y + height);
    frame.tops.push_back(top.y);
    frame.middles.push_back(top.y + height * 0.5f);
    frame.bottoms.push_back(bottom.y);
    // Raw colours take the style's alpha, so a disabled section greys out whole.
    DrawCard(ImGui::GetWindowDrawList(), top, bottom, ImGui::GetColorU32(p.cardBg), 5.0f, false);
    // Lives until the end of the function, so the widgets of the whole card are skinned against
    // its background.
    SkinColorScope cardSkin(p.cardBg);

    DrawGrip(ctx, bus, position, ImVec2(top.x + kCardPad, top.y + kCardPad), ImVec2(kGripWidth, height - 2 * kCardPad), frame);
    DrawColourPopup(ctx, g);

    const float left = top.x + kCardPad + kGripWidth + kCardPad;
    const float right = bottom.x - kCardPad;
    ImGui::SetCursorScreenPos(ImVec2(left, top.y + kCardPad));
    if (DrawExpandArrow(expanded)) expanded = !expanded;
    ImGui::SameLine();

    // The name, or its rename field.
    if (st.renameTarget == g) {
        ImGui::SetNextItemWidth((right - left) * 0.5f);
        if (st.renameFocus) ImGui::SetKeyboardFocusHere();
        const bool enter = ImGui::InputText("##rn", st.renameBuffer, sizeof st.renameBuffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        // Read before the flag is cleared. The field is not active yet on the frame that asks for
        // focus, so without this the test below would take it as abandoned and close it at once.
        const bool focusPending = st.renameFocus;
        st.renameFocus = false;
        // Clicking elsewhere commits the name just as Enter does.
        if (enter || (!focusPending && !ImGui::IsItemActive())) {
            ApplyEditResult(GetUIState(), ctx.model, RenameBus(ctx, g, FixedTextView(st.renameBuffer)));
            st.renameTarget = -1;
        }
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(bus.name);
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
            st.renameTarget = g;
            // Fills the buffer from the current name before the field first appears on the next
            // frame.
            SetFixedText(st.renameBuffer, bus.name);
            st.renameFocus = true;
        }
    }
    ImGui::SameLine();

    // The summary, then the loudness field and the overflow button on the right.
    const float lufsWidth = model.normalizeLUFS ? 86.0f : 0.0f;
    const float summaryLeft = ImGui::GetCursorScreenPos().x;
    // What is left between the name and the right-hand controls. With right at 400, a 20 px
    // button, the loudness field shown and the text starting at 150, that is 400 - 20 - 6 - 92 -
    // 150 = 132 px.
    const float summaryWidth = std::max(kMinSummaryWidth, right - h - kCardPad - (lufsWidth > 0 ? lufsWidth + kCardPad : 0) - summaryLeft);
    BusUsage usage;
    if (bus.slotCount > 0) {
        // The usage is read from the delivery plan, so the plan is brought up to date first. Buses
        // without slots skip both calls.
        RefreshDeliveryPlanForFrame(ctx);
        usage = BusDeliveryUsage(model, g);
    }
    // Out layers take precedence over folds, so a bus with both shows the warning colour.
    const uint32_t summaryColour = usage.outLayers > 0 ? p.warning : usage.folds > 0 ? p.accentBright : p.text;
    const std::string summary = EllipsizeToWidth(UsageSummary(bus, usage), summaryWidth);
    ImGui::PushStyleColor(ImGuiCol_Text, summaryColour);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(summary.c_str());
    ImGui::PopStyleColor();
    if (bus.slotCount > 0 && ImGui::IsItemHovered()) WrappedTooltip(SlotTooltip(bus).c_str());
    if (usage.declares && ImGui::IsItemClicked()) ToggleDeliveryPreview(ctx);

    if (model.normalizeLUFS) {
        ImGui::SetCursorScreenPos(ImVec2(right - h - kCardPad - lufsWidth, top.y + kCardPad));
        ImGui::SetNextItemWidth(lufsWidth);
        // Unlike the slot fields, this one writes straight into the model while dragging. The
        // mixer's copy and the track numbers follow only when the edit ends.
        ImGui::DragFloat("##lufs", &bus.targetLUFS, 0.5f, kMinBusTargetLufs, kMaxBusTargetLufs, "%.0f LUFS");
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            // The mixer holds a fixed number of groups, so the index is checked before the copy.
            if (g < kMixerGroups) ctx.mixer.groupTargetLufs[g] = bus.targetLUFS;
            if (model.hasBlocks) RenumberDeliveryTracks(ctx.model, ctx.mixer);
        }
    }
    ImGui::SetCursorScreenPos(ImVec2(right - h, top.y + kCardPad));
    ImGui::PushStyleColor(ImGuiCol_Button, 0u);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(p.text, 0x1E));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(p.text, 0x37));
    if (ImGui::Button((std::string(kGlyphMore) + "##ovf").c_str(), ImVec2(h, h))) ImGui::OpenPopup("##busovf");
    ImGui::PopStyleColor(3);
    {
        PopupStyleScope popupStyle;
        if (ImGui::BeginPopup("##busovf")) {
            if (ImGui::MenuItem("Duplicate")) frame.pendingDuplicate = g;
            // The last bus has no remove item, so a layout cannot be emptied from here.
            if (layout.busCount > 1 && ImGui::MenuItem("Remove")) frame.pendingRemove = g;
            ImGui::EndPopup();
        }
    }

    if (expanded) {
        // Gathers the requests from slots, the add button and homes, so that the tracks are
        // renumbered once, after all of them.
        bool renumber = false;
        ImGui::SetCursorScreenPos(ImVec2(left, top.y + kCardPad + h + kCardPad));
        DrawSlotLines(ctx, g, lineHeight, renumber);
        if (addLine) {
            ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
            if (ImGui::Button("+ Track group")) {
                ApplyLayoutEdit(model, AddBusSlot(ctx, g));
                renumber = true;
            }
            ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetItemRectMax().y + kCardPad));
        }
        DrawHomes(ctx, g, renumber);
        if (renumber) RenumberDeliveryTracks(ctx.model, ctx.mixer);
    }
    // Puts the cursor below the card by its computed height, wherever the contents ended. The
    // Dummy then claims the space, because moving the cursor alone does not extend the window's
    // content.
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom.y + kCardGap));
    ImGui::Dummy(ImVec2(width, 0.0f));
    ImGui::PopID();
}

// Marks where the dragged card would land. It needs the positions of all cards from this frame, so
// it runs after the loop that draws them.
void DrawDropLine(ProjectContext& ctx, const CardsFrame& frame, float left, float width) {
    ProjectTabState& st = GetProjectTabState();
    const int count = static_cast<int>(frame.middles.size());
    if (st.dragSource < 0 || count == 0) return;
    const float mouseY = ImGui::GetIO().MousePos.y;
    int gap = 0;
    // The gap is the number of card middles above the mouse. With middles at 20, 60 and 100 and
    // the mouse at 70 it is 2, between the second and third card.
    for (float middle : frame.middles) gap += middle < mouseY ? 1 : 0;
    // The gaps just before and just after the dragged card leave it where it is, so no line is
    // drawn there.
    if (gap == st.dragSource || gap == st.dragSource + 1) return;
    float y = gap == 0 ? frame.tops.front() - 3.0f
              : gap == count ? frame.bottoms.back() + 3.0f
                             : (frame.bottoms[gap - 1] + frame.tops[gap]) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(left, y), ImVec2(left + width, y),
                                        ImGui::GetColorU32(GetThemePalette().accentBright), 2.5f);
}

// Draws the template menu, the normalize switch and the cards, and then carries out what the cards
// asked for.
void DrawTrackLayoutSection(ProjectContext& ctx, float width) {
    ProjectModel& model = ctx.model;
    ProjectTabState& st = GetProjectTabState();
    TrackLayout& layout = model.trackLayout;
    Caption("Track Layout");
    if (ImGui::Button((std::string("Layouts ") + kGlyphCaretDown).c_str())) {
        ImGui::OpenPopup("##busTplMenu");
        // The menu always opens on its plain rows, even if it was closed while a name was being
        // entered.
        st.menuSaveAs = false;
        st.menuEdit = false;
    }
    DrawTemplatesMenu(ctx);
    const float left = ImGui::GetCursorScreenPos().x;
    const float checkWidth = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Normalize").x;
    ImGui::SameLine(std::max(0.0f, width - checkWidth - 4.0f));
    // The checkbox flips a copy, and the model changes only through the edit.
    bool normalize = model.normalizeLUFS;
    if (ImGui::Checkbox("Normalize##s", &normalize))
        ApplyEditResult(GetUIState(), ctx.model, SetNormalizeLoudness(ctx, normalize));
    Space(6.0f);

    CardsFrame frame;
    const int count = ActiveBusCount(layout);
    for (int position = 0; position < count; ++position) {
        int g = layout.busOrder[position];
        // A bad order entry shows the group at the same position, so the index stays within the
        // active groups.
        if (g < 0 || g >= count) g = position;
        DrawBusCard(ctx, position, g, width, frame);
    }
    if (count < kMaxBusses) {
        Space(6.0f);
        if (ImGui::Button("+ Add bus")) ApplyLayoutEdit(model, AddBus(ctx));
    }
    DrawDropLine(ctx, frame, left, width);
    // No grip is held but a source is left over, so the drag ended on this frame. A plain click
    // ends up here as well, with the mouse still on its own card, which gives the gap at its
    // position or the one after.
    if (!frame.gripHeld && st.dragSource >= 0) {
        const float mouseY = ImGui::GetIO().MousePos.y;
        int gap = 0;
        // Must count exactly as DrawDropLine does, or the card would land somewhere other than the
        // line showed.
        for (float middle : frame.middles) gap += middle < mouseY ? 1 : 0;
        ApplyLayoutEdit(model, MoveBus(ctx, st.dragSource, gap));
        // Without this reset the move would be repeated on each following frame.
        st.dragSource = -1;
    }
    // Requests made while work is running are dropped, not postponed, since frame ends with this
    // call.
    if (!IsBusyOrExporting()) {
        if (frame.pendingDuplicate >= 0) ApplyLayoutEdit(model, DuplicateBus(ctx, frame.pendingDuplicate));
        if (frame.pendingRemove >= 0) ApplyLayoutEdit(model, RemoveBus(ctx, frame.pendingRemove));
    }
    DrawSectionDivider(width);
}

// -- Timeline and scale -------------------------------------------------------

// A timecode text field on a time in seconds; true with the new seconds when
// an edit parses.
bool TimecodeField(const char* label, char (&buffer)[32], double seconds, TimecodeRate rate, float width, double* out) {
    // Refreshes the text from the model unless the field is being edited; otherwise each frame
    // would overwrite what is being typed. The id must be computed in the same scope as the
    // InputText below.
    if (ImGui::GetActiveID() != ImGui::GetID(label)) FormatTimecode(SecondsToFrames(seconds, rate), rate, buffer, sizeof buffer);
    ImGui::SetNextItemWidth(width);
    const bool edited = ImGui::InputText(label, buffer, sizeof buffer,
                                         ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_AutoSelectAll,
                                         TimecodeCharFilter);
    // InputText reports each keystroke, so a half-typed timecode often gets here. One that fails
    // to parse is ignored and out keeps its old value.
    return edited && TimecodeTextSeconds(buffer, rate, out);
}

void DrawTimelineSection(ProjectContext& ctx, float width, float fieldWidth) {
    ProjectModel& model = ctx.model;
    Caption("Timeline");
    {
        // The sample rate is read from the preferences, while the frame rate below comes from the
        // model.
        const int current = GetPreferences().projectSampleRate;
        // Shown when the stored rate is not one of the offered ones; no row is then marked as
        // current.
        char preview[24] = "48000 Hz";
        for (int rate : kProjectSampleRates)
            if (rate == current) std::snprintf(preview, sizeof preview, "%d Hz", rate);
        ComboStyleScope comboStyle;
        ImGui::SetNextItemWidth(fieldWidth);
        if (ImGui::BeginCombo("Sample Rate##s", preview)) {
            for (int rate : kProjectSampleRates) {
                char item[24];
                std::snprintf(item, sizeof item, "%d Hz", rate);
                if (ImGui::Selectable(item, rate == current)) ChooseProjectSampleRate(ctx, rate);
            }
            ImGui::EndCombo();
        }
    }
    {
        const char* preview = "24";
        for (size_t i = 0; i < std::size(kFrameRates); ++i)
            if (std::fabs(kFrameRates[i] - model.fps) <= kFpsMatch) {
                preview = kFrameRateNames[i];
                break;
            }
        ComboStyleScope comboStyle;
        // A loaded video locks the frame rate; this disables only the combo, not the fields after
        // it.
        ImGui::BeginDisabled(GetVideoPlayer().loaded);
        ImGui::SetNextItemWidth(fieldWidth);
        if (ImGui::BeginCombo("Framerate##s", preview)) {
            // On a match preview holds the table's own pointer, so comparing addresses is enough
            // to mark the row.
            for (size_t i = 0; i < std::size(kFrameRates); ++i)
                if (ImGui::Selectable(kFrameRateNames[i], preview == kFrameRateNames[i]))
                    ApplyEditResult(GetUIState(), ctx.model, SetProjectFrameRate(ctx, kFrameRates[i]));
            ImGui::EndCombo();
        }
        ImGui::EndDisabled();
    }
    // Static because ImGui edits these buffers over many frames; a local array would lose the text
    // being typed.
    static char startText[32], durationText[32], videoText[32];
    double seconds = 0.0;
    TimecodeRate rate = ProjectTimecodeRate(model);
    if (TimecodeField("Start timecode##s", startText, model.startTC, rate, fieldWidth, &seconds))
        ApplyEditResult(GetUIState(), ctx.model, SetStartTimecode(ctx, seconds));
    const float fps = model.fps > 0.0f ? model.fps : kUnsetProjectFps;
    const float rounded = std::round(fps);
    // Drop frame is offered only for rates just off 30 or 60. 29.97 passes, being 0.03 from 30; 30
    // itself does not, and 23.976 rounds to 24 and fails.
    if (std::isfinite(fps) && std::fabs(fps - rounded) > 0.01f && (rounded == 30.0f || rounded == 60.0f)) {
        bool drop = model.dropFrame;
        if (ImGui::Checkbox("Drop frame##tcdf", &drop))
            ApplyEditResult(GetUIState(), ctx.model, SetProjectDropFrame(ctx, drop));
    }
    // Read again because the combo and the checkbox above may have changed it within this frame.
    rate = ProjectTimecodeRate(model);
    if (TimecodeField("Timeline duration##dur", durationText, model.totalDuration, rate, fieldWidth, &seconds))
        ApplyEditResult(GetUIState(), ctx.model, SetTimelineDuration(ctx, seconds));
    const VideoPlayer& video = GetVideoPlayer();
    // The field is not drawn without a video, and the short circuit keeps the call below from
    // running.
    if (video.loaded && TimecodeField("Video start##vst", videoText, video.startTime, rate, fieldWidth, &seconds))
        SetVideoStart(ctx, seconds);

    Space(4.0f);
    ProjectTabState& st = GetProjectTabState();
    std::string& description = GetProjectSession().projectDescription;
    // The same rule as for the timecodes: the session's text is copied in only while the field is
    // idle, so typing is not undone.
    if (ImGui::GetActiveID() != ImGui::GetID("##projdesc")) SetFixedText(st.description, description);
    ImGui::SetNextItemWidth(width - ImGui::GetStyle().ScrollbarSize - 4.0f);
    if (ImGui::InputTextWithHint("##projdesc", "Project description\xE2\x80\xA6", st.description, sizeof st.description))
        ApplyEditResult(GetUIState(), ctx.model, SetProjectDescription(ctx, FixedTextView(st.description)));
}

// Draws the scale combo and, for any type but 0, the root note combo. Each choice goes through
// ChooseScale or ChooseScaleRoot.
void DrawScaleSection(ProjectContext& ctx, float fieldWidth) {
    ProjectModel& model = ctx.model;
    Caption("Musical Scale");
    {
        ComboStyleScope comboStyle;
        ImGui::SetNextItemWidth(fieldWidth);
        if (ImGui::BeginCombo("Scale##ms", ScaleTypeName(model.scaleType))) {
            for (int type : kOfferedScales) {
                if (type == kFirstChordScale) ImGui::Separator();
                const bool current = type == model.scaleType;
                if (ImGui::Selectable(ScaleTypeName(type), current)) ChooseScale(ctx, type);
                // Scrolls the opened list to the present scale and starts keyboard navigation
                // there.
                if (current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    }
    if (model.scaleType != 0) {
        ComboStyleScope comboStyle;
        ImGui::SetNextItemWidth(fieldWidth);
        // Keeps the index within the twelve names: a stored 14 shows as "B". The model's own value
        // is not changed by this.
        const int root = std::clamp(model.scaleRoot, 0, 11);
        if (ImGui::BeginCombo("Root note##ms", kRootNames[root])) {
            for (int i = 0; i < 12; ++i)
                if (ImGui::Selectable(kRootNames[i], i == root)) ChooseScaleRoot(ctx, i);
            ImGui::EndCombo();
        }
    }
}

}  // namespace

// The one instance for the whole program, created on first use. Menu, rename and drag all share
// it, so two columns drawn at once would share them too.
ProjectTabState& GetProjectTabState() {
    static ProjectTabState state;
    return state;
}

void ApplyBuiltInLayout(ProjectContext& ctx) {
    ProjectModel& model = ctx.model;
    // Turns a default-constructed layout into a template, so the built-in layout takes the same
    // path as a stored one.
    ApplyLayoutEdit(model, ApplyBusTemplate(ctx, MakeBusTemplate(TrackLayout(), "Default")));
}

void ApplyTemplateFromMenu(ProjectContext& ctx, const BusTemplate& busTemplate) {
    ProjectModel& model = ctx.model;
    ApplyLayoutEdit(model, ApplyBusTemplate(ctx, busTemplate));
}

// Removes the entry and writes the list out. References and pointers into the list are no longer
// valid after this call, so a caller walking it must stop.
void DeleteBusTemplate(ProjectContext& ctx, size_t index) {
    std::vector<BusTemplate>& templates = GetBusTemplates();
    if (index >= templates.size()) return;
    // Has to come before the erase, which destroys the entry whose name is compared.
    if (templates[index].name == DefaultBusTemplateName()) DefaultBusTemplateName().clear();
    templates.erase(templates.begin() + static_cast<std::ptrdiff_t>(index));
    WriteBusTemplates();
    if (templates.empty()) GetProjectTabState().menuEdit = false;
}

// Works as a switch: if the matching template is already the default, the default is cleared,
// otherwise it becomes the default. A layout that matches no template changes nothing.
void ToggleDefaultLayout(const TrackLayout& layout) {
    const BusTemplate* match = MatchingBusTemplate(layout);
    if (!match) return;
    DefaultBusTemplateName() = match == FindCurrentBusTemplate() ? std::string() : match->name;
    WriteBusTemplates();
}

// Sets up the menu's name field for the next frame: a proposed name, the focus request that
// InlineNameField uses up, and edit mode off.
void StartSaveLayoutAs(ProjectContext& ctx) {
    ProjectTabState& st = GetProjectTabState();
    SetFixedText(st.menuName, ProposedTemplateName());
    st.menuSaveAs = true;
    st.menuFocus = true;
    st.menuEdit = false;
}

void RunTrackListImport(ProjectContext& ctx) {
    const OpenFileDialogHook& pick = GetPlatformHooks().openFile;
    if (!pick) return;
    const std::string path = pick("Import Track List", "txt,rpp");
    // An empty path means that no file was chosen, so nothing is imported.
    if (path.empty()) return;
    ImportTrackList(ctx, path);
}

void ChooseProjectSampleRate(ProjectContext& ctx, int rate) {
    ApplyEditResult(GetUIState(), ctx.model, SetProjectSampleRate(ctx, rate));
}

// Goes through whole frames, so the result lies on a frame of the given rate. On failure seconds
// is left untouched.
bool TimecodeTextSeconds(const char* text, TimecodeRate rate, double* seconds) {
    int64_t frames = 0;
    if (!ParseTimecodeText(text, rate, &frames)) return false;
    *seconds = FramesToSeconds(frames, rate);
    return true;
}

// Moves the picture and fits the timeline to it as one change. The fit is tried first, and if it
// reports no change the picture stays where it was.
void SetVideoStart(ProjectContext& ctx, double seconds) {
    // Must precede the clamp: std::max(0.0, NaN) yields 0.0, so a NaN would pass for a start at
    // zero.
    if (!std::isfinite(seconds)) return;
    VideoPlayer& video = GetVideoPlayer();
    // Negative starts become 0 here and again below, so the timeline and the picture get the same
    // value.
    const EditResult fitted = FitTimelineToPicture(ctx, std::max(0.0, seconds), video.duration);
    if (!fitted.changed) return;
    SetPictureStart(video, static_cast<float>(std::max(0.0, seconds)));
    ApplyEditResult(GetUIState(), ctx.model, fitted);
}

void ChooseScale(ProjectContext& ctx, int scaleType) {
    ApplyEditResult(GetUIState(), ctx.model, SetScaleType(ctx, scaleType));
}

void ChooseScaleRoot(ProjectContext& ctx, int root) {
    ApplyEditResult(GetUIState(), ctx.model, SetScaleRoot(ctx, root));
}

// Draws the whole column from top to bottom. The skin scope lasts until the function returns and
// so covers every section.
void DrawProjectSettings(ProjectContext& ctx, float width, float fontSize) {
    ProjectModel* model = (&ctx.model);
    if (!model) return;
    WidgetSkinScope skin(0);
    // Leaves 140 px for the labels, which ImGui puts to the right of a field. With a 13 px font a
    // 400 px column gives min(260, 120) = 120 px, and a 200 px column gives 60 px.
    const float fieldWidth = std::min(width - 140.0f, std::max(8.0f * fontSize, 120.0f));
    const bool busy = IsBusyOrExporting();
    // Only the track layout is greyed out during busy work or an export; the timeline and scale
    // stay open to input.
    ImGui::BeginDisabled(busy);
    DrawTrackLayoutSection(ctx, width);
    ImGui::EndDisabled();
    DrawTimelineSection(ctx, width, fieldWidth);
    DrawSectionDivider(width);
    DrawScaleSection(ctx, fieldWidth);
}
