/*
 * Holds the interface's current colours and switches them between themes. A table gives each
 * palette slot its start-up value and one value per theme; the start-up column fills the first
 * palette, and SetTheme copies a theme's column over it. SetTheme then works out a few derived
 * colours from the brightness of the bar and panel backgrounds, so these follow the palette and
 * are not set by hand. Palette, derived colours, theme number and generation live in one shared
 * state without a lock, so reads must not overlap a SetTheme call on another thread.
 */
#include "ui/ThemePalette.h"

#include <array>

namespace {

// A theme's column leaves the slot as it is.
constexpr uint32_t kKeep = 0;

// One palette slot and its colours, joined by a pointer to member so that a single loop can fill
// the whole palette. Colours are packed with alpha in the top byte, then blue, green and red:
// 0xFF1C80E8 is opaque with red 0xE8, green 0x80 and blue 0x1C, an orange. The start-up value
// takes index 0, so theme n is at index n + 1.
struct SlotRow {
    uint32_t ThemePalette::*slot;
    // The start-up value, then themes 0..6: 0 monochrome dark grey, 1 light
    // grey, 2 dark warm grey with a blue accent, 3 dark warm grey with an
    // orange accent, 4 near-black with teal, 5 dark grey with blue, 6 dark
    // grey with steel blue.
    std::array<uint32_t, 1 + kThemeCount> values;
};

// clang-format off
constexpr SlotRow kSlotRows[] = {
    {&ThemePalette::windowBg, {0xFF0F0F0Fu, 0xFF121212u, 0xFFA6AAACu, 0xFF181616u, 0xFF1A1818u, 0xFF0A0808u, 0xFF242424u, 0xFF252525u}},
    {&ThemePalette::panelBg, {0xFF191919u, 0xFF1C1C1Cu, 0xFF888C8Eu, 0xFF222020u, 0xFF262424u, 0xFF161212u, 0xFF242424u, 0xFF2D2D2Du}},
    {&ThemePalette::cardBg, {0xFF212121u, 0xFF252525u, 0xFFB0B4B6u, 0xFF2D2A2Au, 0xFF302E2Eu, 0xFF211C1Cu, 0xFF343434u, 0xFF373737u}},
    {&ThemePalette::insetBg, {0xFF1F1F1Fu, 0xFF222222u, 0xFF84888Au, 0xFF282626u, 0xFF2A2828u, 0xFF1C1818u, 0xFF282828u, 0xFF282828u}},
    {&ThemePalette::troughBg, {0xFF0D0D0Du, 0x96121212u, 0x96A6AAACu, 0xFF141212u, 0xFF161414u, 0xFF080606u, 0xFF161616u, 0x963A3A3Au}},
    {&ThemePalette::troughBgDeep, {0xFF0D0D0Du, 0xFF101010u, 0xFFB0B4B6u, 0xFF141212u, 0xFF161414u, 0xFF080606u, 0xFF161616u, 0xFF191919u}},
    {&ThemePalette::barBg, {0xFF191919u, 0xFF1C1C1Cu, 0xFF6E7173u, 0xFF222020u, 0xFF262424u, 0xFF161212u, 0xFF2C2C2Cu, 0xFF252525u}},
    {&ThemePalette::videoBg, {0xFF050505u, 0xFF050505u, 0xFF100E0Eu, 0xFF080606u, 0xFF080606u, 0xFF040202u, 0xFF060606u, 0xFF060606u}},
    {&ThemePalette::popupBg, {0xF2181818u, 0xF2181818u, 0xF89FA3A5u, 0xF2201C1Cu, 0xF5222020u, 0xF5140E0Eu, 0xF5222222u, 0xF5282828u}},
    {&ThemePalette::deepBg, {0xFF0B0B0Bu, 0xFF0B0B0Bu, 0xFF646769u, 0xFF0C0A0Au, 0xFF0E0C0Cu, 0xFF060404u, 0xFF0E0E0Eu, 0xFF121212u}},
    {&ThemePalette::timelineBg1, {0xFF191919u, 0xFF1C1C1Cu, 0xFF8E9294u, 0xFF222020u, kKeep, kKeep, kKeep, kKeep}},
    {&ThemePalette::timelineBg2, {0xFF0F0F0Fu, 0xFF121212u, 0xFFA6AAACu, 0xFF181616u, 0xFF1A1818u, 0xFF0A0808u, 0xFF1A1A1Au, 0xFF3A3A3Au}},
    {&ThemePalette::timelineBg3, {0xFF0F0F0Fu, 0xFF121212u, 0xFFA6AAACu, 0xFF181616u, 0xFF1A1818u, 0xFF0A0808u, 0xFF343434u, 0xFF343434u}},
    {&ThemePalette::timelineBg4, {0xFF212121u, 0xFF252525u, 0xFFB0B4B6u, 0xFF2D2A2Au, 0xFF302E2Eu, 0xFF211C1Cu, 0xFF262626u, 0xFF252525u}},
    {&ThemePalette::border, {0xFF363636u, 0xFF363636u, 0xFF7C8082u, 0xFF403A3Au, 0xFF3E3A3Au, 0xFF463C3Cu, 0xFF363636u, 0xFF101010u}},
    {&ThemePalette::lineSoft, {0xFF2D2D2Du, 0xFF2D2D2Du, 0xFF868A8Cu, 0xFF363232u, 0xFF353232u, 0xFF3C3434u, 0xFF303030u, 0xFF323232u}},
    {&ThemePalette::text, {0xFFE7E7E7u, 0xFFE7E7E7u, 0xFF141010u, 0xFFEBE6E6u, 0xFFE4E1E1u, 0xFFF0EBEBu, 0xFFE1E1E1u, 0xFFD2D2D2u}},
    {&ThemePalette::textSecondary, {0xFF9E9E9Eu, 0xFF9E9E9Eu, 0xFF34383Au, 0xFFA59B9Bu, 0xFF9C9898u, 0xFFB9AAAAu, 0xFF9B9B9Bu, 0xFFB3B3B3u}},
    {&ThemePalette::textDim, {0xFF626262u, 0xFF626262u, 0xFF595D5Fu, 0xFF706464u, 0xFF645F5Fu, 0xFF827373u, 0xFF646464u, 0xFF646464u}},
    {&ThemePalette::textOnAccent, {0xFF121212u, 0xFF121212u, 0xFFE1E6E8u, 0xFFFFFFFFu, 0xFF0E0C0Cu, 0xFF000000u, 0xFFFFFFFFu, 0xFFDACDBDu}},
    {&ThemePalette::accent, {0xFFD0D0D0u, 0xFFD0D0D0u, 0xFF282C2Du, 0xFFDC8C4Bu, 0xFF1C80E8u, 0xFFB9E100u, 0xFFCD8241u, 0xFF956D37u}},
    {&ThemePalette::accentActive, {0xFF8B8B8Bu, 0xFF8B8B8Bu, 0xFF373C3Eu, 0xFFAA6432u, 0xFF1264B9u, 0xFF87A500u, 0xFFA86430u, 0xFF7D582Au}},
    {&ThemePalette::accentBright, {0xFFE8E8E8u, 0xFFE8E8E8u, 0xFF1C1F20u, 0xFFF5A55Fu, 0xFF2A94F8u, 0xFFC8F51Eu, 0xFFE69B55u, 0xFFB98C4Bu}},
    {&ThemePalette::accentMid, {0xFFAEAEAEu, 0xFFAEAEAEu, 0xFF4B5052u, 0xFFBE7841u, 0xFF1670C8u, 0xFFA0C800u, 0xFFB97337u, 0xFFA57337u}},
    {&ThemePalette::frameBg, {0xFF252525u, 0xFF252525u, 0xFFB3B7B9u, 0xFF2B2828u, 0xFF2E2C2Cu, 0xFF211C1Cu, 0xFF2C2C2Cu, 0xFF343434u}},
    {&ThemePalette::frameBgHovered, {0xFF2C2C2Cu, 0xFF2C2C2Cu, 0xFFA9ADAFu, 0xFF322E2Eu, 0xFF343232u, 0xFF282222u, 0xFF343434u, 0xFF3A3A3Au}},
    {&ThemePalette::frameBgActive, {0xFF323232u, 0xFF323232u, 0xFF9FA3A5u, 0xFF383434u, 0xFF3A3838u, 0xFF2E2828u, 0xFF3A3A3Au, 0xFF404040u}},
    {&ThemePalette::button, {0xFF1E1E1Eu, 0xFF212121u, 0xFF868A8Cu, 0xFF262222u, 0xFF282626u, 0xFF1E1818u, 0xFF262626u, 0xFF333333u}},
    {&ThemePalette::buttonHovered, {0xFF282828u, 0xFF2C2C2Cu, 0xFF7C8082u, 0xFF342E2Eu, 0xFF343232u, 0xFF2C2424u, 0xFF343434u, 0xFF3E3E3Eu}},
    {&ThemePalette::checkMark, {0xFFCACACAu, 0xFFCACACAu, 0xFF212526u, 0xFFB4AAAAu, 0xFFD0CDCDu, 0xFFC8BEBEu, 0xFFAAAAAAu, 0xFFAAAAAAu}},
    {&ThemePalette::scrollbarBg, {0x800E0E0Eu, 0x80101010u, 0x8095999Bu, 0x80141212u, 0x80161414u, 0x800A0808u, 0x80121212u, 0x80191919u}},
    {&ThemePalette::primaryButton, {0xFF9E9E9Eu, 0xFF9E9E9Eu, 0xFF34383Au, 0xFFA09696u, 0xFF949191u, 0xFFB9AAAAu, 0xFF949494u, 0xFF9B9B9Bu}},
    {&ThemePalette::primaryButtonHovered, {0xFFABABABu, 0xFFABABABu, 0xFF2A2E30u, 0xFFAAA0A0u, 0xFF9E9B9Bu, 0xFFC6B6B6u, 0xFFA2A2A2u, 0xFFA8A8A8u}},
    {&ThemePalette::primaryButtonText, {0xFF151515u, 0xFF151515u, 0xFFE1E6E8u, 0xFF181616u, 0xFF1A1818u, 0xFF0A0808u, 0xFF161616u, 0xFF191919u}},
    {&ThemePalette::violetDark, {0xFF332429u, 0xFF38282Du, 0xFF9B8F94u, 0xFF37282Cu, 0xFF32262Au, 0xFF342026u, 0xFF342A2Au, 0xFF342A2Au}},
    {&ThemePalette::violetMid, {0xFF473038u, 0xFF4E353Eu, 0xFF918287u, 0xFF48343Au, 0xFF413237u, 0xFF462C34u, 0xFF423434u, 0xFF423434u}},
    {&ThemePalette::violetLight, {0xFFD99EB3u, 0xFFD99EB3u, 0xFF371E26u, 0xFFD7A5B2u, 0xFFD2A2B2u, 0xFFEBA5BEu, 0xFFC8A5A5u, 0xFFC8A5A5u}},
    {&ThemePalette::mute, {0xC808559Bu, 0xC808559Bu, 0xDE236EB4u, 0xC82876BCu, 0xCD2470B6u, 0xDC2A80CDu, 0xD22470B4u, 0xD22470B4u}},
    {&ThemePalette::muteBright, {0xC808559Bu, 0xDC0F62AAu, 0xF22A7AC3u, 0xDC3082CAu, 0xE12C7DC6u, 0xF0348EDEu, 0xE62C7DC3u, 0xE62C7DC3u}},
    {&ThemePalette::muteDark, {0xC8024887u, 0xC8024887u, 0xDE1E62A2u, 0xC82269A8u, 0xCD1E64A2u, 0xDC2470B6u, 0xD21E64A0u, 0xD21E64A0u}},
    {&ThemePalette::muteDeep, {0xC8000C20u, 0xC8000C20u, 0xC89AA2ACu, 0xC81E2C3Eu, 0xC81A283Au, 0xC81C3046u, 0xC81A2637u, 0xC81A2637u}},
    {&ThemePalette::muteText, {0xF0FFFFFFu, 0xF0FFFFFFu, 0xF8EDF0F2u, 0xF0FFFFFFu, 0xF2FAFCFCu, 0xFAFFFFFFu, 0xF5FAFAFAu, 0xF5FAFAFAu}},
    {&ThemePalette::solo, {0xC832B4C8u, 0xC832B4C8u, 0xDE149BB2u, 0xC832B4C8u, 0xCD30B2C6u, 0xDC32C8DCu, 0xD22DAFC3u, 0xD22DAFC3u}},
    {&ThemePalette::soloBright, {0xDC46C8DCu, 0xDC46C8DCu, 0xF21EACC6u, 0xDC46C8DCu, 0xE141C6DAu, 0xF046DCF0u, 0xE641C3D7u, 0xE641C3D7u}},
    {&ThemePalette::soloDark, {0xC82DA2B4u, 0xC82DA2B4u, 0xDE128CA0u, 0xC82DA2B4u, 0xCD2AA0B2u, 0xDC2DB4C6u, 0xD2289EAFu, 0xD2289EAFu}},
    {&ThemePalette::soloDeep, {0xC8283C3Cu, 0xC8283C3Cu, 0xC89AAAACu, 0xC8283A3Cu, 0xC824373Au, 0xC8233C41u, 0xC8233437u, 0xC8233437u}},
    {&ThemePalette::soloText, {0xF0FFFFFFu, 0xF0FFFFFFu, 0xF8EDF0F2u, 0xF0FFFFFFu, 0xF2FAFCFCu, 0xFAFFFFFFu, 0xF5FAFAFAu, 0xF5FAFAFAu}},
    {&ThemePalette::dangerText, {0xDC6464FFu, 0xDC6464FFu, 0xF01E2AC6u, 0xDC5F64FFu, 0xE14E5FF2u, 0xEB555AFFu, 0xE1505AF0u, 0xE1505AF0u}},
    {&ThemePalette::danger, {0xFF3333B2u, 0xFF3333B2u, 0xFF1C28B2u, 0xFF3034B4u, 0xFF2A32AFu, 0xFF2A2DC3u, 0xFF2D30AAu, 0xFF2D30AAu}},
    {&ThemePalette::dangerBright, {0xFF4040CCu, 0xFF4040CCu, 0xFF2634CAu, 0xFF3C41CEu, 0xFF343EC8u, 0xFF373CE1u, 0xFF343AC3u, 0xFF343AC3u}},
    {&ThemePalette::dangerDark, {0xFF2E2E99u, 0xFF2E2E99u, 0xFF18249Eu, 0xFF2D309Bu, 0xFF262C96u, 0xFF2628A5u, 0xFF282A91u, 0xFF282A91u}},
    {&ThemePalette::dangerBg, {0xFF14144Du, 0xFF14144Du, 0xFF9A9EB4u, 0xFF14164Eu, 0xFF101448u, 0xFF101255u, 0xFF121446u, 0xFF121446u}},
    {&ThemePalette::warning, {0xFF3399E6u, 0xFF3399E6u, 0xFF0C80C3u, 0xFF329BE6u, 0xFF2D9EE8u, 0xFF2DAAF5u, 0xFF2D9BE1u, 0xFF2D9BE1u}},
    {&ThemePalette::lavender, {0xDCDC8CB4u, 0xDCDC8CB4u, 0xE6984466u, 0xDCD78CAFu, 0xDED287A8u, 0xE6F096C3u, 0xDCD287AAu, 0xDCD287AAu}},
    {&ThemePalette::amber, {0xC832C8FFu, 0xC832C8FFu, 0xDC0C8EC3u, 0xC832C8FFu, 0xCD2DC3F8u, 0xD232D2FFu, 0xCD2DC3F5u, 0xCD2DC3F5u}},
    {&ThemePalette::green, {0xFFA6BF66u, 0xFFA6BF66u, 0xFF6C802Au, 0xFF9BB45Au, 0xFF96AF55u, 0xFFB4DC1Eu, 0xFF96AF5Au, 0xFF96AF5Au}},
    {&ThemePalette::whiteSoft, {0xC8FFFFFFu, 0xC8FFFFFFu, 0xE41A1616u, 0xC8FFFFFFu, 0xD21C80E8u, 0xDCFFFFFFu, 0xD2FFFFFFu, 0xD2FFFFFFu}},
    {&ThemePalette::blue, {0xFFFFA050u, 0xFFFFA050u, 0xFFBC691Eu, 0xFFFFA050u, 0xFFF5984Bu, 0xFFFFAF5Au, 0xFFF0964Bu, 0xFFF0964Bu}},
    {&ThemePalette::blueMid, {0xFFE6A05Au, 0xFFE6A05Au, 0xFFA86626u, 0xFFE19B5Au, 0xFFDC9655u, 0xFFF0AA64u, 0xFFD79155u, 0xFFD79155u}},
    {&ThemePalette::blueLight, {0xFFFFD28Cu, 0xFFFFD28Cu, 0xFF914816u, 0xFFFAC887u, 0xFFF8C382u, 0xFFFFDC96u, 0xFFF5C382u, 0xFFF5C382u}},
    {&ThemePalette::meterGreen, {0xA0A0C800u, 0xA0A0C800u, 0xC3268E37u, 0xA064BE3Cu, 0xA55CB937u, 0xB4AFDC00u, 0xAA5FB941u, 0xAA5FB941u}},
    {&ThemePalette::meterYellow, {0xB428B4DCu, 0xB428B4DCu, 0xD21091C3u, 0xB428B4DCu, 0xB926AFDAu, 0xC828C3EBu, 0xB926AFD7u, 0xB926AFD7u}},
    {&ThemePalette::meterRed, {0xC8283CDCu, 0xC8283CDCu, 0xDE1A2AC6u, 0xC8283CDCu, 0xCD263ADAu, 0xDC283CEBu, 0xCD2637D7u, 0xCD2637D7u}},
    {&ThemePalette::meterBar, {0xDC999999u, 0xDC999999u, 0xDC686060u, 0xDC9E9696u, kKeep, kKeep, kKeep, kKeep}},
    {&ThemePalette::meterLine, {0xEBF1F1F1u, 0xEBF1F1F1u, 0xE6201C1Cu, 0xEBF4F0F0u, kKeep, kKeep, kKeep, kKeep}},
    {&ThemePalette::meterScale, {0x78717171u, 0x78717171u, 0x8C9E9696u, 0x78766E6Eu, kKeep, kKeep, kKeep, kKeep}},
    {&ThemePalette::badge, {0xFFDCB400u, 0xFFDCB400u, 0xFFC08016u, 0xFFDCAA28u, 0xFFD7A526u, 0xFFEBC300u, 0xFFD2A528u, 0xFFD2A528u}},
    {&ThemePalette::timelineGold, {0xFF28A0DCu, 0xFF28A0DCu, 0xFF0882BCu, 0xFF28A0DCu, 0xFF269BDAu, 0xFF28AFEBu, 0xFF269BD7u, 0xFF269BD7u}},
    {&ThemePalette::timelineRed, {0xFF3C50FFu, 0xFF3C50FFu, 0xFF1E30C6u, 0xFF3C50FFu, 0xFF374EF8u, 0xFF3C55FFu, 0xFF374BF5u, 0xFF374BF5u}},
    {&ThemePalette::timelineYellow, {0xFF50C8FFu, 0xFF50C8FFu, 0xFF147AA2u, 0xFF50C8FFu, 0xFF48C3F8u, 0xFF55D2FFu, 0xFF4BC3F5u, 0xFF4BC3F5u}},
    {&ThemePalette::timelineOrange, {0xFF508CDCu, 0xFF508CDCu, 0xFF2055A2u, 0xFF508CDCu, 0xFF4887D7u, 0xFF5096EBu, 0xFF4B87D2u, 0xFF4B87D2u}},
    {&ThemePalette::timelineBlue, {0xFFDCA064u, 0xFFDCA064u, 0xFFA56226u, 0xFFDCA064u, 0xFFD79B5Fu, 0xFFEBAF6Eu, 0xFFD29B5Fu, 0xFFD29B5Fu}},
    {&ThemePalette::timelineSky, {0xFFE6A05Au, 0xFFE6A05Au, 0xFFA86626u, 0xFFE19B5Au, 0xFFDC9655u, 0xFFF0AA64u, 0xFFD79155u, 0xFFD79155u}},
    {&ThemePalette::timelineGrey, {0xFFBCBCBCu, 0xFFBCBCBCu, 0xFF262A2Au, 0xFFDCA050u, 0xFF3794E8u, 0xFF9BDC50u, 0xFFD79B55u, 0xFFD79B55u}},
    {&ThemePalette::timelineVeil, {0x3C969696u, 0x3C969696u, 0x3C8C552Du, 0x32C8824Bu, 0x2D286EB4u, 0x41C88C50u, 0x32BE7841u, 0x32BE7841u}},
    {&ThemePalette::neutralMid, {0xFF505050u, 0xFF505050u, 0xFF8B8F91u, 0xFF5A5555u, 0xFF524E4Eu, 0xFF504B4Bu, 0xFF4B4B4Bu, 0xFF4B4B4Bu}},
    {&ThemePalette::reverbSend, {0xA0DC73AAu, 0xA0DC73AAu, 0xAF8A445Cu, 0x96B46478u, 0x9BAC5F76u, 0xA5C86E82u, 0x9BAA5F73u, 0x9BAA5F73u}},
    {&ThemePalette::neutralVeil, {0x78464646u, 0x78464646u, 0x8E8B8F91u, 0x78504B4Bu, 0x7D484444u, 0x82555050u, 0x7D414141u, 0x7D414141u}},
    {&ThemePalette::reverbAccent, {0xFFC35A8Cu, 0xFFC35A8Cu, 0xFF70344Bu, 0xFF7D4655u, 0xFF784152u, 0xFF87485Au, 0xFF733E4Eu, 0xFF733E4Eu}},
};
// clang-format on
static_assert(std::size(kSlotRows) == kThemeSlotCount);

// From this green byte up a background counts as light.
constexpr uint32_t kLightGreenByte = 128;
// Fixed light greys for text on a dark bar, from strongest to dimmest. They serve both the
// start-up colours and SetTheme, which keeps the two in agreement.
constexpr uint32_t kDarkBarText = 0xFFD2D2D2u, kDarkBarTextSecondary = 0xFF949494u, kDarkBarTextDim = 0xFF626262u;
// Indexed in the order SetTheme reads them: shelf, first mid, second mid. The set for light panels
// must keep the same order, because one pointer selects between the two.
constexpr uint32_t kEqOnDark[3] = {0xFFE8C846u, 0xFF348EF0u, 0xFF3ECEE8u};
// Darker counterparts of the three colours above, so that they stand out on a light panel.
constexpr uint32_t kEqOnLight[3] = {0xFF987800u, 0xFF0A5CC4u, 0xFF007A96u};
// The initializers are positional and must follow the member order of DerivedColors. The start-up
// barBg and panelBg are both 0xFF191919, whose green byte is 25, so the dark sets chosen here are
// the ones SetTheme's own tests would pick for that palette.
constexpr DerivedColors kStartupDerived = {kDarkBarText, kDarkBarTextSecondary, kDarkBarTextDim,
                                           kEqOnDark[0],  kEqOnDark[1],          kEqOnDark[2]};

// Starts from a zeroed palette and writes the first column into it. A slot without a row would
// stay 0, fully transparent; the assertion on the table's size catches a missing row, though not a
// slot listed twice in place of another. Index 0 is copied without a test for kKeep, so the
// start-up column must hold real colours.
ThemePalette MakeStartupPalette() {
    ThemePalette p{};
    for (const SlotRow& row : kSlotRows) p.*row.slot = row.values[0];
    return p;
}

// Everything a theme switch changes. The palette is a copy of the start-up one, so switching
// themes leaves the start-up colours intact.
struct ThemeState {
    ThemePalette palette = StartupThemePalette();
    DerivedColors derived = kStartupDerived;
    // Reads 0 before the first SetTheme as well, although the palette then holds the start-up
    // column: windowBg is 0xFF0F0F0F at first and 0xFF121212 once theme 0 has been set.
    int theme = 0;
    // Counts SetTheme calls, so a value remembered alongside cached colours tells whether they are
    // still current.
    uint32_t generation = 0;
};

// Created on first use, which in turn builds the start-up palette it copies. This makes it usable
// from other static initializers, whatever order they run in.
ThemeState& State() {
    static ThemeState state;
    return state;
}

// Judges brightness by the green byte alone, bits 8 to 15, and ignores alpha. Theme 1 shows both
// outcomes: its panelBg 0xFF888C8E has green 0x8C, or 140, and counts as light, while its barBg
// 0xFF6E7173 has green 0x71, or 113, and counts as dark.
bool LightBackground(uint32_t color) { return ((color >> 8) & 0xFFu) >= kLightGreenByte; }

}  // namespace

// Built once and never written again, so the reference keeps giving the start-up colours after any
// number of theme switches.
const ThemePalette& StartupThemePalette() {
    static const ThemePalette startup = MakeStartupPalette();
    return startup;
}

const DerivedColors& StartupDerivedColors() { return kStartupDerived; }

// The reference stays valid for the whole process, and SetTheme changes the colours behind it in
// place. A caller that needs the colours from before a switch must copy them.
const ThemePalette& GetThemePalette() { return State().palette; }
const DerivedColors& GetDerivedColors() { return State().derived; }

// Forces the alpha byte to full and keeps the colour: the start-up popupBg 0xF2181818 becomes
// 0xFF181818.
uint32_t PopupFill() { return GetThemePalette().popupBg | 0xFF000000u; }
int CurrentTheme() { return State().theme; }
// Compare for equality only, since the unsigned counter wraps to 0 after its largest value.
uint32_t ThemeGeneration() { return State().generation; }

// Applies a theme in two stages: palette slots first, then the colours derived from them. A number
// outside the table is still stored and counted, but copies no column; the derived colours are
// then worked out again from the palette as it stands.
void SetTheme(int theme) {
    ThemeState& s = State();
    // Raised even when the same theme is set again, so whoever compares generations refreshes
    // after every call.
    ++s.generation;
    s.theme = theme;
    if (theme >= 0 && theme < kThemeCount) {
        for (const SlotRow& row : kSlotRows) {
            // Skips the start-up column: theme 3 reads index 4, which for accent is 0xFF1C80E8.
            uint32_t value = row.values[1 + theme];
            // A kept slot carries over from whatever was set before, so the order of switches
            // matters: timelineBg1 is 0xFF8E9294 when theme 3 follows theme 1, but 0xFF222020 when
            // it follows theme 2. As kKeep is 0, a theme column cannot ask for fully transparent
            // black.
            if (value != kKeep) s.palette.*row.slot = value;
        }
    }
    DerivedColors& d = s.derived;
    // Refers to the palette just written. Deriving before the loop would take the previous theme's
    // backgrounds and text.
    const ThemePalette& p = s.palette;
    // The bar is tested apart from the panel because one theme can mix the two. In theme 1 the bar
    // counts as dark although the panel counts as light.
    if (LightBackground(p.barBg)) {
        d.barText = p.text;
        d.barTextSecondary = p.textSecondary;
        d.barTextDim = p.textDim;
    } else {
        // The theme's own text colour may be meant for light surfaces: theme 1 has the near-black
        // 0xFF141010, which would be hard to read on its darker bar, so the fixed greys are used.
        d.barText = kDarkBarText;
        d.barTextSecondary = kDarkBarTextSecondary;
        d.barTextDim = kDarkBarTextDim;
    }
    // Chosen by the panel's background, not the bar's, so theme 1 pairs the colours for light
    // panels with the bar text for dark bars. The pointer refers to a constant array and each
    // colour is copied out, so nothing has to outlive the call.
    const uint32_t* eq = LightBackground(p.panelBg) ? kEqOnLight : kEqOnDark;
    d.eqShelf = eq[0];
    d.eqMid1 = eq[1];
    d.eqMid2 = eq[2];
}
