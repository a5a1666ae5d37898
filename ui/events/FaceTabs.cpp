/*
 * Draws two hand-painted tabs and switches the view they stand for through findMode in UIState.
 * DrawFaceTabs reads that flag once, draws both tabs from it and calls ShowEventsFace or
 * ShowMaterialFace on a press, so the tabs show the new state from the next frame. Entering the
 * material face also runs the search for the current event; leaving it stops the preview's
 * playback.
 */
#include "ui/events/FaceTabs.h"

#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "build/FindRun.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/UIState.h"
#include "ui/library/MaterialPreview.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kTabExtraHeight = 6.0f;
constexpr float kTabExtraWidth = 14.0f;
constexpr float kTabGap = 4.0f;
constexpr float kTabRounding = 3.0f;
constexpr float kLabelInsetX = 7.0f;
constexpr float kLabelInsetY = 3.0f;
constexpr float kUnderlineInset = 2.0f;
constexpr float kUnderlineHeight = 1.5f;
constexpr int kCurrentFillAlpha = 0x10;
constexpr int kHoverFillAlpha = 0x0A;
constexpr int kCurrentLineAlpha = 0xDC;
constexpr int kHoverLineAlpha = 0x46;
constexpr int kHoverTextAlpha = 0xBE;
constexpr int kIdleTextAlpha = 0x6E;
constexpr size_t kEventsLabelBytes = 40;
constexpr const char* kMaterialLabel = "\uF002  MATERIAL";

// One tab; true when pressed this frame.
bool FaceTab(const char* id, const char* label, bool current, float x, float y, float h) {
    const float w = std::ceil(ImGui::CalcTextSize(label).x) + kTabExtraWidth;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::InvisibleButton(id, ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    const bool pressed = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const ThemePalette& p = GetThemePalette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (current || hovered) {
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h),
                          ColorWithAlpha(p.text, current ? kCurrentFillAlpha : kHoverFillAlpha), kTabRounding);
        dl->AddRectFilled(ImVec2(x + kUnderlineInset, y + h - kUnderlineHeight),
                          ImVec2(x + w - kUnderlineInset, y + h),
                          ColorWithAlpha(p.accent, current ? kCurrentLineAlpha : kHoverLineAlpha));
    }
    const uint32_t textColor =
        current ? p.text : ColorWithAlpha(p.text, hovered ? kHoverTextAlpha : kIdleTextAlpha);
    dl->AddText(ImVec2(x + kLabelInsetX, y + kLabelInsetY), textColor, label);
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return pressed;
}
}  // namespace

void ShowMaterialFace(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ui.findMode = true;
    ui.focusFindBox = true;
    ui.materialPanelFocus = true;
    RunFindQuery(ui.findState, ctx.model, GetLibraryCollection(), ui.currentEvent);
    // Kept in step with the results just fetched: both are worked out from the same current event.
    ui.findState.lastTarget = FindTargetEvent(ctx.model, ui.currentEvent);
}

void ShowEventsFace(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    // Leaves findState alone, so the last query and its results are not cleared here.
    ui.findMode = false;
    ui.materialPanelFocus = false;
    StopMaterialPreviewPlayback(ctx);
}

float DrawFaceTabs(ProjectContext& ctx) {
    const bool material = GetUIState().findMode;
    char events[kEventsLabelBytes];
    // Fits for any int: 8 characters, at most 11 for the number, the bracket and the terminator
    // make 21 of the 40 bytes.
    std::snprintf(events, sizeof(events), "EVENTS (%d)", static_cast<int>(ctx.model.events.size()));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFontSize() + kTabExtraHeight;
    if (FaceTab("##faceEvents", events, !material, start.x, start.y, h)) ShowEventsFace(ctx);
    // Placed from the first tab's real width, which grows with the event count. No other item may
    // be submitted in between, or the maximum would be that item's.
    const float second = ImGui::GetItemRectMax().x + kTabGap;
    if (FaceTab("##faceMaterial", kMaterialLabel, material, second, start.y, h)) ShowMaterialFace(ctx);
    const float end = ImGui::GetItemRectMax().x + kTabGap;
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + h));
    // Moving the cursor alone does not extend the layout; this tiny item makes the window count
    // the row.
    ImGui::Dummy(ImVec2(1, 1));
    return end;
}
