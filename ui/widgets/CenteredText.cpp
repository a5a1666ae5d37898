/*
 * Centres text by moving the cursor past half of the leftover width. The link is an invisible
 * button with its text and underline painted over it; null or empty text has width zero.
 */
#include "ui/widgets/CenteredText.h"

#include <cmath>

#include <imgui.h>

namespace {

float TextWidth(const char* text) { return text && *text ? std::ceil(ImGui::CalcTextSize(text).x) : 0.0f; }

void CentreCursor(float width, float textWidth) { ImGui::SetCursorPosX((width - textWidth) * 0.5f); }

}  // namespace

void CenteredTextColored(const float& width, const char* text, uint32_t colour) {
    CentreCursor(width, TextWidth(text));
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", text ? text : "");
}

bool CenteredLink(float width, ImDrawList* drawList, const char* text, uint32_t colour, uint32_t hoverColour) {
    const float w = TextWidth(text);
    CentreCursor(width, w);
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The toolkit asserts on a zero-sized button, so empty text gets one unit of width and a fixed
    // id.
    ImGui::InvisibleButton(text && *text ? text : "##link", ImVec2(w > 0.0f ? w : 1.0f, h));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const uint32_t shown = hovered ? hoverColour : colour;
    // A fully transparent link is not painted, yet it still takes clicks.
    if ((shown & IM_COL32_A_MASK) != 0 && text && *text && drawList) {
        drawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), at, shown, text);
        drawList->AddLine(ImVec2(at.x, at.y + h - 1.0f), ImVec2(at.x + w, at.y + h - 1.0f), shown, 1.0f);
    }
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

// With scale 2, 10.3 becomes 21 / 2 = 10.5; scale must not be zero.
float SnapToPixels(float scale, float value) { return std::round(scale * value) / scale; }
