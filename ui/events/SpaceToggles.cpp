/*
 * Draws the space toggle and the equaliser bypass button, and keeps the equaliser clipboard behind
 * the right-click menu. The space toggle only reads the UI state and reports its click, leaving
 * the opening of the panner to the caller. The equaliser controls act themselves: bypass and paste
 * go through an edit function and ApplyEditResult, while copying only fills the clipboard, which
 * every user of the menu shares.
 */
#include "ui/events/SpaceToggles.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/EventSettings.h"
#include "core/IconGlyphs.h"
#include "engine/AudioMixerState.h"
#include "edits/EqEdits.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/events/SpacePanner.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/widgets/StyleScopes.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kLitAlpha = 130;
constexpr int kLitHoverAlpha = 175;
constexpr int kCrossAlphaOpen = 110;
constexpr int kCrossAlphaClosed = 75;
constexpr float kDotRadius = 2.6f;
constexpr int kDotSegments = 48;


// The accent-lit colours of a toggle that is on; popped by the caller.
void PushLitColors() {
    const uint32_t accent = GetThemePalette().accent;
    // Both callers pop exactly three colours, so adding or removing a push here means changing
    // both counts.
    ImGui::PushStyleColor(ImGuiCol_Button, ColorWithAlpha(accent, kLitAlpha));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ColorWithAlpha(accent, kLitHoverAlpha));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ColorWithAlpha(accent, kLitHoverAlpha));
}

}  // namespace

// Screen y grows downwards, so the pan's y is subtracted. With centre (50, 50), r 10 and a manual
// pan of (0.5, -1) the dot lands at (55, 60).
ImVec2 SpaceToggleDot(const ImVec2& centre, float r, bool panManual, float panX, float panY) {
    const float x = panManual ? PanOrLeft(panX) : 0.0f;
    const float y = panManual ? PanOrLeft(panY) : 1.0f;
    return ImVec2(centre.x + x * r, centre.y - y * r);
}

bool DrawSpaceToggle(const SpaceToggleTarget& target, const ImVec2& pos, bool panManual, float panX, float panY,
                     int32_t) {
    // Read once, so the push and the pop of the lit colours below can't disagree within a call.
    const bool open = GetUIState().panView;
    ImGui::SetCursorScreenPos(pos);
    const float s = ImGui::GetFrameHeight();
    RaisedButtonStyleScope raised;
    if (open) PushLitColors();
    const bool clicked = ImGui::Button("##spacemode", ImVec2(s, s));
    if (open) ImGui::PopStyleColor(3);
    ImDrawList* dl = target.drawList ? target.drawList : ImGui::GetWindowDrawList();
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    const ImVec2 c((mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f);
    // The cross and the dot's travel stay four units inside the button's edge: a frame height of
    // 20 gives a reach of 6.
    const float r = s / 2.0f - 4.0f;
    // Draw list calls take colours as given and do not apply the style's alpha, so it is
    // multiplied in by hand to make the cross and dot fade with the button.
    const float styleAlpha = ImGui::GetStyle().Alpha;
    const int cross = static_cast<int>((open ? kCrossAlphaOpen : kCrossAlphaClosed) * styleAlpha);
    const uint32_t line = ColorWithAlpha(GetThemePalette().textSecondary, cross);
    dl->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), line, 1.0f);
    dl->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y + r), line, 1.0f);
    const int dotAlpha = static_cast<int>(255.0f * styleAlpha);
    if (dotAlpha > 0)
        dl->AddCircleFilled(SpaceToggleDot(c, r, panManual, panX, panY), kDotRadius,
                            ColorWithAlpha(target.dotColor, dotAlpha), kDotSegments);
    return clicked;
}

bool AllEqBypassed(const ProjectModel& model, const std::vector<int>& eventIndices) {
    bool any = false;
    for (int idx : eventIndices) {
        // Stale or out-of-range indices are skipped, not counted as unbypassed. The any flag then
        // makes an empty or wholly invalid list return false.
        if (!IsValidEventIndex(model, idx)) continue;
        if (!model.events[static_cast<size_t>(idx)].eqBypass) return false;
        any = true;
    }
    return any;
}

void DrawEqBypassToggle(ProjectContext& ctx, const std::vector<int>& eventIndices, const ImVec2& pos, float size) {
    const ProjectModel& model = ctx.model;
    // A mixed list counts as not bypassed, so with two of three events bypassed the button is
    // unlit and a click bypasses all three; the next click turns all three back on.
    const bool all = AllEqBypassed(model, eventIndices);
    ImGui::SetCursorScreenPos(pos);
    RaisedButtonStyleScope raised;
    if (all) PushLitColors();
    const bool clicked = ImGui::Button((std::string(kGlyphPower) + "##eqbypass").c_str(), ImVec2(size, size));
    if (all) ImGui::PopStyleColor(3);
    if (clicked) ApplyEditResult(GetUIState(), model, SetEqBypass(ctx, eventIndices, !all));
    if (ImGui::IsItemHovered()) WrappedTooltip("Bypass");
}

EqClipboard& GetEqClipboard() {
    // A function-local static is built on first use and lives until the program ends, so the
    // returned reference stays valid.
    static EqClipboard clipboard;
    return clipboard;
}

void CopyEqToClipboard(const SyncEvent& source) {
    EqClipboard& c = GetEqClipboard();
    c.lowCut = source.eqLowCut;
    c.highCut = source.eqHighCut;
    c.bell1 = source.eqBell1;
    c.bell2 = source.eqBell2;
    c.bypass = source.eqBypass;
    // This flag is what enables the menu's paste item; the default bells and cuts alone can't be
    // told from copied ones.
    c.full = true;
}

// Does not look at the full flag itself; the menu keeps its paste item disabled until a copy has
// been made.
void PasteEqFromClipboard(ProjectContext& ctx, const std::vector<int>& eventIndices) {
    const ProjectModel& model = ctx.model;
    const EqClipboard& c = GetEqClipboard();
    EqSettings eq;
    eq.lowCut = c.lowCut;
    eq.highCut = c.highCut;
    eq.bell1 = c.bell1;
    eq.bell2 = c.bell2;
    eq.bypass = c.bypass;
    ApplyEditResult(GetUIState(), model, PasteEq(ctx, eq, eventIndices));
}

void EqContextMenu(ProjectContext& ctx, const std::vector<int>& eventIndices, int sourceIndex) {
    // The hover test refers to the last submitted item, so drawing anything between the control
    // and this call would attach the menu to the wrong one.
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##eqctx");
    PopupStyleScope style;
    if (!ImGui::BeginPopup("##eqctx")) return;
    const ProjectModel& model = ctx.model;
    // A disabled item never reports a click, so this validity test is also what guards the array
    // access in the copy.
    if (ImGui::MenuItem("Copy EQ", nullptr, false, IsValidEventIndex(model, sourceIndex)))
        CopyEqToClipboard(model.events[static_cast<size_t>(sourceIndex)]);
    if (ImGui::MenuItem("Paste EQ", nullptr, false, GetEqClipboard().full && !eventIndices.empty()))
        PasteEqFromClipboard(ctx, eventIndices);
    ImGui::EndPopup();
}
