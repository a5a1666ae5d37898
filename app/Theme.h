#pragma once
// Theme and font presets of the shell. The palette holds the slots the
// toolkit style and the frame painter read; the font sets come later.
#include <cstdint>

inline constexpr int kThemeCount = 7;
inline constexpr int kFontPresetCount = 3;
inline constexpr int kMediumFontPreset = 1;

// Packed colours (red in the lowest byte, alpha in the highest).
struct ThemePalette {
    uint32_t windowBg, panelBg, popupBg, border, text, textDim, accent, accentActive, frameBg, frameBgHovered, frameBgActive, button, buttonHovered, checkMark, scrollbarBg, cardBg, deepBg;
};

// The current palette: start-up values until SetTheme runs.
const ThemePalette& GetThemePalette();

// Sets every theme colour for a theme index (clamped to 0..6).
void SetTheme(int theme);
// Copies the current theme into the toolkit's style.
void ApplyImGuiStyle();
// Hands the toolkit's widget frames to the frame-skin painter; every frame.
void InstallFrameSkinHook();
// The darker face of a colour for pressed and recessed surfaces.
uint32_t PressedShade(uint32_t color);
// Base colour of grey pressed faces for a group of widgets; 0 for the panel colour.
extern uint32_t skinBaseColor;
// Selects a font set (clamped to 0..2).
void SetFontPreset(int preset);
// The preset that suits the monitor's scale.
int AutomaticFontPreset();
int CurrentTheme();
int CurrentFontPreset();
