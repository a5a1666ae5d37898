#pragma once
// Theme and font presets of the shell. Thin for now: the chosen indices are
// kept; the colour tables and font sets come with the shell's own work.

inline constexpr int kThemeCount = 7;
inline constexpr int kFontPresetCount = 3;
inline constexpr int kMediumFontPreset = 1;

// Sets every theme colour for a theme index (clamped to 0..6).
void SetTheme(int theme);
// Copies the current theme into the toolkit's style.
void ApplyImGuiStyle();
// Selects a font set (clamped to 0..2).
void SetFontPreset(int preset);
// The preset that suits the monitor's scale.
int AutomaticFontPreset();
int CurrentTheme();
int CurrentFontPreset();
