/*
 * Checks the colours that SetTheme puts into the current palette, and the text and equaliser
 * colours derived from them. The current palette is shared state that lasts from test to test, so
 * each test that reads it calls SetTheme first. The startup values are separate and keep their
 * colours after theme changes. A theme may leave some slots alone, which then hold what the
 * previous theme wrote, so the order of SetTheme calls matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ui/ThemePalette.h"

namespace {

// Comparing bytes covers all slots without naming them.
bool SamePalette(const ThemePalette& a, const ThemePalette& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ThemePaletteTest, StartupColumnDiffersFromThemeZero) {
    const ThemePalette& s = StartupThemePalette();
    EXPECT_EQ(s.windowBg, 0xFF0F0F0Fu);
    EXPECT_EQ(s.troughBg, 0xFF0D0D0Du);
    EXPECT_EQ(s.muteBright, 0xC808559Bu);
    EXPECT_EQ(s.reverbAccent, 0xFFC35A8Cu);
    const DerivedColors& d = StartupDerivedColors();
    EXPECT_EQ(d.barText, 0xFFD2D2D2u);
    EXPECT_EQ(d.barTextSecondary, 0xFF949494u);
    EXPECT_EQ(d.barTextDim, 0xFF626262u);
    EXPECT_EQ(d.eqShelf, 0xFFE8C846u);
    EXPECT_EQ(d.eqMid1, 0xFF348EF0u);
    EXPECT_EQ(d.eqMid2, 0xFF3ECEE8u);
    SetTheme(0);
    EXPECT_EQ(GetThemePalette().windowBg, 0xFF121212u);
    EXPECT_EQ(GetThemePalette().troughBg, 0x96121212u);
}

TEST(ThemePaletteTest, ThemeColumns) {
    struct Case {
        int theme;
        // A pointer to member lets each row name the slot it checks, so themes can be sampled
        // without a full table.
        uint32_t ThemePalette::*slot;
        uint32_t value;
    } cases[] = {
        {1, &ThemePalette::windowBg, 0xFFA6AAACu},   {1, &ThemePalette::troughBgDeep, 0xFFB0B4B6u},
        {1, &ThemePalette::popupBg, 0xF89FA3A5u},    {2, &ThemePalette::accent, 0xFFDC8C4Bu},
        {2, &ThemePalette::textOnAccent, 0xFFFFFFFFu}, {4, &ThemePalette::accentBright, 0xFFC8F51Eu},
        {4, &ThemePalette::whiteSoft, 0xDCFFFFFFu},  {5, &ThemePalette::timelineBg3, 0xFF343434u},
        {6, &ThemePalette::border, 0xFF101010u},     {6, &ThemePalette::reverbAccent, 0xFF733E4Eu},
        {3, &ThemePalette::timelineVeil, 0x2D286EB4u}, {0, &ThemePalette::muteBright, 0xDC0F62AAu},
    };
    for (const Case& c : cases) {
        SetTheme(c.theme);
        EXPECT_EQ(GetThemePalette().*c.slot, c.value) << c.theme;
        EXPECT_EQ(CurrentTheme(), c.theme);
    }
}

TEST(ThemePaletteTest, ThemesThreeToSixLeaveTheirDashedSlots) {
    SetTheme(1);  // writes every slot
    const ThemePalette light = GetThemePalette();
    for (int theme : {3, 4, 5, 6}) {
        // Theme 1 is set again in each round, so a kept slot must match the light value and not
        // something left by the theme of the round before.
        SetTheme(1);
        SetTheme(theme);
        const ThemePalette& p = GetThemePalette();
        EXPECT_EQ(p.timelineBg1, light.timelineBg1) << theme;
        EXPECT_EQ(p.meterBar, light.meterBar) << theme;
        EXPECT_EQ(p.meterLine, light.meterLine) << theme;
        EXPECT_EQ(p.meterScale, light.meterScale) << theme;
        // One slot that these themes do write, to show that the call had an effect.
        EXPECT_NE(p.timelineBg2, light.timelineBg2) << theme;
    }
    EXPECT_EQ(StartupThemePalette().timelineBg1, 0xFF191919u);
    EXPECT_EQ(StartupThemePalette().meterScale, 0x78717171u);
}

TEST(ThemePaletteTest, UnknownThemeWritesNoSlotButCounts) {
    SetTheme(2);
    // This has to be a copy, since a reference would follow the palette and compare equal to
    // itself.
    ThemePalette before = GetThemePalette();
    uint32_t generation = ThemeGeneration();
    for (int theme : {-1, 7}) {
        SetTheme(theme);
        EXPECT_TRUE(SamePalette(GetThemePalette(), before)) << theme;
    }
    // Both -1 and 7 raise the generation, so a reader of that counter sees a change even though
    // the colours stayed the same.
    EXPECT_EQ(ThemeGeneration(), generation + 2);
}

TEST(ThemePaletteTest, DerivedColoursFollowTheBackgrounds) {
    SetTheme(1);  // bar green 0x71: dark; panel green 0x8C: light
    // The reference stays valid across SetTheme: the checks after theme 4 read the new values
    // through it.
    const DerivedColors& d = GetDerivedColors();
    EXPECT_EQ(d.barText, 0xFFD2D2D2u);
    EXPECT_EQ(d.barTextSecondary, 0xFF949494u);
    EXPECT_EQ(d.barTextDim, 0xFF626262u);
    EXPECT_EQ(d.eqShelf, 0xFF987800u);
    EXPECT_EQ(d.eqMid1, 0xFF0A5CC4u);
    EXPECT_EQ(d.eqMid2, 0xFF007A96u);
    SetTheme(4);
    // A dark panel brings back the same three bright equaliser colours as at startup, while the
    // light panel of theme 1 gets darker ones.
    EXPECT_EQ(d.eqShelf, 0xFFE8C846u);
    EXPECT_EQ(d.eqMid1, 0xFF348EF0u);
    EXPECT_EQ(d.eqMid2, 0xFF3ECEE8u);
    EXPECT_EQ(d.barText, 0xFFD2D2D2u);
}
