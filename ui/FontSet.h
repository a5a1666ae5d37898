#pragma once
// The interface's fonts: Roboto in three size presets of four slots, regular
// and bold, each with the icon and logo glyphs merged in, plus one large
// display font. Built once into the toolkit's atlas after its context exists;
// the current slots change only with SetFontPreset. Interface thread only.
#include <string>

#include <imgui.h>

inline constexpr int kFontPresetCount = 3;
inline constexpr int kFontSlotCount = 4;
inline constexpr int kSmallFontPreset = 0;
inline constexpr int kMediumFontPreset = 1;
inline constexpr int kLargeFontPreset = 2;
// Sizes in logical units of each preset's four slots.
inline constexpr float kFontPresetSizes[kFontPresetCount][kFontSlotCount] = {
    {15, 17, 17, 21}, {16, 18, 18, 22}, {18, 20, 20, 26}};
inline constexpr float kDisplayFontSize = 42;

struct FontSet {
    // Slots 0 and 1 Regular, 2 and 3 Medium; the bold table is Bold throughout.
    // Null where the file was missing.
    ImFont* regular[kFontPresetCount][kFontSlotCount] = {};
    ImFont* bold[kFontPresetCount][kFontSlotCount] = {};
    ImFont* fontDisplay = nullptr;
    // The current slots; fontBody is also the toolkit's default font.
    ImFont* fontSmall = nullptr;
    ImFont* fontBody = nullptr;
    ImFont* fontEmphasis = nullptr;
    ImFont* fontLarge = nullptr;
    int preset = kMediumFontPreset;
    int automaticPreset = kMediumFontPreset;
    bool boldFonts = true;
    // The UI scale the glyphs were rasterised at.
    float bakedScale = 1.0f;
};

FontSet& GetFontSet();
// font, or the current font when that slot is not loaded.
ImFont* FontOr(ImFont* font);

// The five files, each an empty path when missing.
struct FontFiles {
    std::string regular, medium, bold, icons, logo;
};

// folder/name.ttf when that is a regular file, else an empty string.
std::string LocateFontFile(const std::string& folder, const std::string& name);
// The font files in a folder ("Fonts" beside the program in use).
FontFiles LocateFontFiles(const std::string& folder);
std::string ProgramFontsFolder();

// Adds every font of the set to the current toolkit context's atlas,
// rasterised at size x uiScale and drawn at 1 / uiScale, then selects the
// automatic preset. Without any text font the toolkit's built-in one serves
// every slot. Logs the scale.
void BuildFontSet(const FontFiles& files, float uiScale);

// Selects a preset's row (clamped to 0..2) of the bold or the regular table;
// empty slots fall back to the body font.
void SetFontPreset(int preset);
int CurrentFontPreset();
int AutomaticFontPreset();

// The icon font's code points the interface draws, as toolkit glyph ranges
// (pairs, zero-terminated). A new icon must be added here to be baked.
const ImWchar* IconGlyphRanges();
