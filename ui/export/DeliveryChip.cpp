/*
 * Draws the header button that toggles the delivery preview and words its tooltip. Width, drawing
 * and the toggle all read the shared delivery plan state, and the chip disappears unless the plan
 * is both valid and applicable. RefreshDeliveryPlanForFrame passes the frame's clock and drag flag
 * to the plan refresh.
 */
#include "ui/export/DeliveryChip.h"

#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/InterfaceClock.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/StyleScopes.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {

// Used for measuring only; it must equal the visible part of the button's label, the text before
// "##".
constexpr const char* kChipLabel = "Delivery";

bool ChipShown(const DeliveryPlanState& plan) { return plan.planValid && plan.planApplies; }

const char* PluralS(int n) { return n == 1 ? "" : "s"; }

} // namespace

// Unfit tracks take precedence over folds. For 12, 8, 2, 0 the text ends in "8 tracks, 2 folds";
// with 1 unfit it ends in "8 tracks, 1 won't fit" and the folds go unmentioned.
std::string DeliveryChipSummary(int sessionTracks, int deliveryTracks, int folds, int unfit) {
    char text[128];
    if (unfit > 0) {
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d track%s, %d won't fit", sessionTracks, deliveryTracks,
                      PluralS(deliveryTracks), unfit);
    } else if (folds > 0) {
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d track%s, %d fold%s", sessionTracks, deliveryTracks,
                      PluralS(deliveryTracks), folds, PluralS(folds));
    } else {
        std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d track%s", sessionTracks, deliveryTracks,
                      PluralS(deliveryTracks));
    }
    return text;
}

float DeliveryChipWidth(float) {
    if (!ChipShown(GetDeliveryPlanState())) return 0.0f;
    // Measured in the font DrawDeliveryChip pushes, otherwise the reserved width would not fit the
    // label.
    ImFont* body = GetFontSet().fontBody;
    if (body) ImGui::PushFont(body);
    const float width = ImGui::CalcTextSize(kChipLabel).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    if (body) ImGui::PopFont();
    return width;
}

void DrawDeliveryChip(ProjectContext& ctx, float width, float height) {
    DeliveryPlanState& plan = GetDeliveryPlanState();
    if (!ChipShown(plan)) return;
    const bool warn = plan.unfitCount > 0;
    if (warn) ImGui::PushStyleColor(ImGuiCol_Text, GetThemePalette().warning);
    ImFont* body = GetFontSet().fontBody;
    if (body) ImGui::PushFont(body);
    // Only the vertical padding is dropped, so the label can centre in a low header; the
    // horizontal padding matches DeliveryChipWidth.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0.0f));
    bool pressed = false;
    {
        // The scope ends with the button, so the latched look does not reach the tooltip.
        SkinFlagScope latched(plan.deliveryView);
        pressed = ImGui::Button("Delivery##delivery", ImVec2(width, height));
    }
    ImGui::PopStyleVar();
    if (body) ImGui::PopFont();
    if (warn) ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        const std::string summary =
            DeliveryChipSummary(plan.sessionTracks, plan.deliveryTracks, plan.foldCount, plan.unfitCount);
        WrappedTooltipF("%s%s", summary.c_str(), plan.deliveryView ? "  (Esc to exit)" : "");
    }
    // Esc leaves the view unless a popup or a field takes the key first.
    const bool leave = plan.deliveryView && ImGui::GetActiveID() == 0 &&
                       !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    // Leave is true only while the view is on, so one toggle serves both the click and Esc.
    if (pressed || leave) SetDeliveryView(ctx.mixer, !plan.deliveryView, InterfaceClockNow());
}

void RefreshDeliveryPlanForFrame(ProjectContext& ctx) {
    // IsMouseDown needs a current ImGui context; without one, no drag is assumed.
    const bool dragging = ImGui::GetCurrentContext() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    RefreshDeliveryPlan(ctx.model, ctx.mixer, InterfaceClockNow(), dragging);
}
