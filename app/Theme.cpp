#include "app/Theme.h"

#include <algorithm>

#include <imgui.h>

#include "app/FrameSkinStandIn.h"

uint32_t skinBaseColor = 0;

void ApplyImGuiStyle() {
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& style = ImGui::GetStyle();
    style.DisabledAlpha = 0.2f;
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.FramePadding = ImVec2(6, 3);
    style.FrameRounding = 3;
    style.FrameBorderSize = 0;
    style.ItemSpacing = ImVec2(8, 4);
    style.ItemInnerSpacing = ImVec2(6, 4);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 3;
    style.GrabMinSize = 8;
    style.GrabRounding = 3;

    const ThemePalette& p = GetThemePalette();
    auto set = [&style](ImGuiCol role, uint32_t packed) { style.Colors[role] = ImGui::ColorConvertU32ToFloat4(packed); };
    set(ImGuiCol_Text, p.text);
    set(ImGuiCol_TextDisabled, p.textDim);
    set(ImGuiCol_WindowBg, p.windowBg);
    // Transparent, so child regions do not paint over what was drawn beneath them.
    set(ImGuiCol_ChildBg, 0);
    set(ImGuiCol_PopupBg, p.popupBg);
    set(ImGuiCol_Border, p.border);
    set(ImGuiCol_FrameBg, p.frameBg);
    set(ImGuiCol_FrameBgHovered, p.frameBgHovered);
    set(ImGuiCol_FrameBgActive, p.frameBgActive);
    set(ImGuiCol_ScrollbarBg, p.scrollbarBg);
    set(ImGuiCol_ScrollbarGrab, p.border);
    set(ImGuiCol_ScrollbarGrabHovered, p.border);
    set(ImGuiCol_ScrollbarGrabActive, p.border);
    set(ImGuiCol_CheckMark, p.checkMark);
    set(ImGuiCol_SliderGrab, p.accent);
    set(ImGuiCol_SliderGrabActive, p.accentActive);
    set(ImGuiCol_Button, p.button);
    set(ImGuiCol_ButtonHovered, p.buttonHovered);
    set(ImGuiCol_ButtonActive, p.accentActive);
    set(ImGuiCol_Header, p.button);
    set(ImGuiCol_HeaderHovered, p.buttonHovered);
    set(ImGuiCol_HeaderActive, p.accent);
    set(ImGuiCol_Separator, p.border);
    set(ImGuiCol_NavHighlight, p.accent);
    set(ImGuiCol_NavWindowingHighlight, p.accent);
    set(ImGuiCol_NavWindowingDimBg, p.accent);
}

void InstallFrameSkinHook() { frameHook = &DrawSkinnedFrame; }

uint32_t PressedShade(uint32_t color) {
    auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    int r = channel(color, IM_COL32_R_SHIFT), g = channel(color, IM_COL32_G_SHIFT), b = channel(color, IM_COL32_B_SHIFT);
    uint32_t alpha = color & IM_COL32_A_MASK;
    auto pack = [alpha](int pr, int pg, int pb) {
        return IM_COL32(std::min(pr, 255), std::min(pg, 255), std::min(pb, 255), 0) | alpha;
    };
    if (std::max({r, g, b}) - std::min({r, g, b}) > 20)
        return pack(static_cast<int>(r * 0.78f), static_cast<int>(g * 0.78f), static_cast<int>(b * 0.78f));
    uint32_t base = skinBaseColor ? skinBaseColor : GetThemePalette().panelBg;
    int br = channel(base, IM_COL32_R_SHIFT), bg = channel(base, IM_COL32_G_SHIFT), bb = channel(base, IM_COL32_B_SHIFT);
    bool light = (0.299f * br + 0.587f * bg + 0.114f * bb) / 255.0f >= 0.5f;
    float factor = light ? 0.93f : 0.78f;
    int lift = light ? 0 : std::clamp(r - channel(GetThemePalette().frameBg, IM_COL32_R_SHIFT), 0, 12) / 2;
    return pack(static_cast<int>(br * factor) + lift, static_cast<int>(bg * factor) + lift,
                static_cast<int>(bb * factor) + lift);
}
