#include "app/Theme.h"

#include <algorithm>

#include <imgui.h>

#include "app/FrameSkinStandIn.h"

uint32_t skinBaseColor = 0;

namespace {

// Slots in declaration order: start-up values, then themes 0..6.
constexpr ThemePalette kStartupPalette = {0xFF0F0F0Fu, 0xFF191919u, 0xF2181818u, 0xFF363636u, 0xFFE7E7E7u, 0xFF626262u, 0xFFD0D0D0u, 0xFF8B8B8Bu, 0xFF252525u, 0xFF2C2C2Cu, 0xFF323232u, 0xFF1E1E1Eu, 0xFF282828u, 0xFFCACACAu, 0x800E0E0Eu, 0xFF212121u, 0xFF0B0B0Bu};
constexpr ThemePalette kThemes[kThemeCount] = {
    {0xFF121212u, 0xFF1C1C1Cu, 0xF2181818u, 0xFF363636u, 0xFFE7E7E7u, 0xFF626262u, 0xFFD0D0D0u, 0xFF8B8B8Bu, 0xFF252525u, 0xFF2C2C2Cu, 0xFF323232u, 0xFF212121u, 0xFF2C2C2Cu, 0xFFCACACAu, 0x80101010u, 0xFF252525u, 0xFF0B0B0Bu},
    {0xFFA6AAACu, 0xFF888C8Eu, 0xF89FA3A5u, 0xFF7C8082u, 0xFF141010u, 0xFF595D5Fu, 0xFF282C2Du, 0xFF373C3Eu, 0xFFB3B7B9u, 0xFFA9ADAFu, 0xFF9FA3A5u, 0xFF868A8Cu, 0xFF7C8082u, 0xFF212526u, 0x8095999Bu, 0xFFB0B4B6u, 0xFF646769u},
    {0xFF181616u, 0xFF222020u, 0xF2201C1Cu, 0xFF403A3Au, 0xFFEBE6E6u, 0xFF706464u, 0xFFDC8C4Bu, 0xFFAA6432u, 0xFF2B2828u, 0xFF322E2Eu, 0xFF383434u, 0xFF262222u, 0xFF342E2Eu, 0xFFB4AAAAu, 0x80141212u, 0xFF2D2A2Au, 0xFF0C0A0Au},
    {0xFF1A1818u, 0xFF262424u, 0xF5222020u, 0xFF3E3A3Au, 0xFFE4E1E1u, 0xFF645F5Fu, 0xFF1C80E8u, 0xFF1264B9u, 0xFF2E2C2Cu, 0xFF343232u, 0xFF3A3838u, 0xFF282626u, 0xFF343232u, 0xFFD0CDCDu, 0x80161414u, 0xFF302E2Eu, 0xFF0E0C0Cu},
    {0xFF0A0808u, 0xFF161212u, 0xF5140E0Eu, 0xFF463C3Cu, 0xFFF0EBEBu, 0xFF827373u, 0xFFB9E100u, 0xFF87A500u, 0xFF211C1Cu, 0xFF282222u, 0xFF2E2828u, 0xFF1E1818u, 0xFF2C2424u, 0xFFC8BEBEu, 0x800A0808u, 0xFF211C1Cu, 0xFF060404u},
    {0xFF242424u, 0xFF242424u, 0xF5222222u, 0xFF363636u, 0xFFE1E1E1u, 0xFF646464u, 0xFFCD8241u, 0xFFA86430u, 0xFF2C2C2Cu, 0xFF343434u, 0xFF3A3A3Au, 0xFF262626u, 0xFF343434u, 0xFFAAAAAAu, 0x80121212u, 0xFF343434u, 0xFF0E0E0Eu},
    {0xFF252525u, 0xFF2D2D2Du, 0xF5282828u, 0xFF101010u, 0xFFD2D2D2u, 0xFF646464u, 0xFF956D37u, 0xFF7D582Au, 0xFF343434u, 0xFF3A3A3Au, 0xFF404040u, 0xFF333333u, 0xFF3E3E3Eu, 0xFFAAAAAAu, 0x80191919u, 0xFF373737u, 0xFF121212u}
};

ThemePalette gPalette = kStartupPalette;
int gTheme = 0;
int gFontPreset = kMediumFontPreset;
}  // namespace

const ThemePalette& GetThemePalette() { return gPalette; }

void SetTheme(int theme) {
    gTheme = std::clamp(theme, 0, kThemeCount - 1);
    gPalette = kThemes[gTheme];
}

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

    const ThemePalette& p = gPalette;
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
    uint32_t base = skinBaseColor ? skinBaseColor : gPalette.panelBg;
    int br = channel(base, IM_COL32_R_SHIFT), bg = channel(base, IM_COL32_G_SHIFT), bb = channel(base, IM_COL32_B_SHIFT);
    bool light = (0.299f * br + 0.587f * bg + 0.114f * bb) / 255.0f >= 0.5f;
    float factor = light ? 0.93f : 0.78f;
    int lift = light ? 0 : std::clamp(r - channel(gPalette.frameBg, IM_COL32_R_SHIFT), 0, 12) / 2;
    return pack(static_cast<int>(br * factor) + lift, static_cast<int>(bg * factor) + lift,
                static_cast<int>(bb * factor) + lift);
}

void SetFontPreset(int preset) { gFontPreset = std::clamp(preset, 0, kFontPresetCount - 1); }

int AutomaticFontPreset() { return kMediumFontPreset; }

int CurrentTheme() { return gTheme; }
int CurrentFontPreset() { return gFontPreset; }
