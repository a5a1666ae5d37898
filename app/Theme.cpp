#include "app/Theme.h"

#include <algorithm>

namespace {
int gTheme = 0;
int gFontPreset = kMediumFontPreset;
}  // namespace

void SetTheme(int theme) { gTheme = std::clamp(theme, 0, kThemeCount - 1); }

void ApplyImGuiStyle() {}

void SetFontPreset(int preset) { gFontPreset = std::clamp(preset, 0, kFontPresetCount - 1); }

int AutomaticFontPreset() { return kMediumFontPreset; }

int CurrentTheme() { return gTheme; }
int CurrentFontPreset() { return gFontPreset; }
