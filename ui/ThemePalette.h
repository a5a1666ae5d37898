#pragma once
// The interface's colours: one palette of themed slots that every panel, the
// toolkit style and the frame painter read, the colours derived from it, and
// the fixed colours no theme changes. Interface thread only.
//
// Colours are packed as the toolkit packs them: red in the lowest byte, then
// green, blue, and alpha in the highest (0xFF0F0F0F is an opaque dark grey).
#include <cstdint>

inline constexpr int kThemeCount = 7;
inline constexpr int kThemeSlotCount = 79;

struct ThemePalette {
    // Surfaces.
    uint32_t windowBg, panelBg, cardBg, insetBg, troughBg, troughBgDeep, barBg, videoBg, popupBg, deepBg;
    uint32_t timelineBg1, timelineBg2, timelineBg3, timelineBg4;
    uint32_t border, lineSoft;
    // Text and accent.
    uint32_t text, textSecondary, textDim, textOnAccent;
    uint32_t accent, accentActive, accentBright, accentMid;
    // Toolkit widgets.
    uint32_t frameBg, frameBgHovered, frameBgActive, button, buttonHovered, checkMark, scrollbarBg;
    uint32_t primaryButton, primaryButtonHovered, primaryButtonText;
    // Colour families.
    uint32_t violetDark, violetMid, violetLight;
    uint32_t mute, muteBright, muteDark, muteDeep, muteText;
    uint32_t solo, soloBright, soloDark, soloDeep, soloText;
    uint32_t dangerText, danger, dangerBright, dangerDark, dangerBg;
    uint32_t warning, lavender, amber, green, whiteSoft, blue, blueMid, blueLight;
    // Meters.
    uint32_t meterGreen, meterYellow, meterRed, meterBar, meterLine, meterScale;
    // Badges and timeline marks.
    uint32_t badge, timelineGold, timelineRed, timelineYellow, timelineOrange, timelineBlue, timelineSky;
    uint32_t timelineGrey, timelineVeil, neutralMid, reverbSend, neutralVeil, reverbAccent;
};
static_assert(sizeof(ThemePalette) == kThemeSlotCount * sizeof(uint32_t));

// Colours worked out from the palette at the end of every SetTheme.
struct DerivedColors {
    // Text on the title and transport bar: fixed greys on a dark bar, the
    // theme's text colours on a light one.
    uint32_t barText, barTextSecondary, barTextDim;
    // The equaliser plot's bands (the two outer ones share eqShelf), chosen
    // to stand out on the panel.
    uint32_t eqShelf, eqMid1, eqMid2;
};

// Fixed colours beside the palette.
inline constexpr uint32_t kShadowColor = 0xFF000000u;     // drop shadows; alpha replaced per use
inline constexpr uint32_t kHighlightColor = 0xFFFFFFFFu;  // top highlight lines
inline constexpr uint32_t kTransparentColor = 0x00000000u;

// The current palette: start-up values until SetTheme runs.
const ThemePalette& GetThemePalette();
// What menus and popups are filled with: the palette's popup background at
// full alpha, so nothing beneath shows through their text.
uint32_t PopupFill();
const DerivedColors& GetDerivedColors();

// Writes every slot theme 0..6 gives (the slots a theme leaves out keep their
// values) and recomputes the derived colours; any other index writes no slot.
// Counts as a theme change either way.
void SetTheme(int theme);
int CurrentTheme();
// Grows with every SetTheme, for drawings that cache theme-derived data.
uint32_t ThemeGeneration();

// The palette and derived colours in force from process start until SetTheme.
const ThemePalette& StartupThemePalette();
const DerivedColors& StartupDerivedColors();
