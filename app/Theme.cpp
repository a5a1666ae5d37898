/*
 * Copies the palette and a set of fixed spacings into Dear ImGui's global style, so the toolkit's
 * own widgets match panels that read the palette directly. The style holds copies, so a changed
 * palette reaches stock widgets only when ApplyImGuiStyle runs again. The frame hook is a separate
 * step that hands over a function pointer.
 */
#include "app/Theme.h"

#include <algorithm>

#include <imgui.h>

#include "ui/widgets/FrameSkin.h"

void ApplyImGuiStyle() {
    // ImGui keeps the style inside its context, so a call before one exists returns without
    // effect.
    if (!ImGui::GetCurrentContext()) return;
    ImGuiStyle& style = ImGui::GetStyle();
    // Multiplies the global alpha inside BeginDisabled, so disabled widgets show at a fifth of
    // their opacity.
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
    // The palette packs a colour into 32 bits, the style wants four floats from 0 to 1, so a
    // packed 0 becomes fully transparent.
    auto set = [&style](ImGuiCol role, uint32_t packed) { style.Colors[role] = ImGui::ColorConvertU32ToFloat4(packed); };
    set(ImGuiCol_Text, p.text);
    set(ImGuiCol_TextDisabled, p.textDim);
    set(ImGuiCol_WindowBg, p.windowBg);
    // Transparent, so child regions do not paint over what was drawn beneath them.
    set(ImGuiCol_ChildBg, 0);
    set(ImGuiCol_PopupBg, PopupFill());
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

// The recessed-well shade of the frame painter serves pressed faces too.
uint32_t PressedShade(uint32_t color) { return WellColor(color); }
