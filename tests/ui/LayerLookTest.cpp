/*
 * Checks the colours and pulse of a layer clip as plain numbers, without an ImGui context. The
 * outline and fill cases run from tables of input and wanted colour, so a new case is one more
 * row. The fill takes its facts from a small struct and the rest from the theme palette, which the
 * test reads too instead of fixing its values.
 */
#include "ui/timeline/LayerLook.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ui/ThemePalette.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
// Red goes in the lowest byte and alpha 255 in the top one, as in ImGui's default packing: Rgb(1,
// 2, 3) is 0xFF030201.
uint32_t Rgb(int r, int g, int b) {
    return 0xFF000000u | static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16;
}
}  // namespace

// The strongest channel is scaled to 240 and each channel then moves 15 % toward the average. 60,
// 30, 0 becomes 240, 120, 0 with average 120, so 240 drops by 18 to 222 and 0 rises to 18. A grey
// equals its own average and stays at 240.
TEST(LayerLook, OutlinesAreBrightenedToTheirStrongestChannelThenGreyedALittle) {
    struct Case {
        uint32_t in, want;
    } cases[] = {
        {Rgb(255, 0, 0), Rgb(216, 12, 12)},      // 240, then 15 % toward the average 80
        {Rgb(60, 30, 0), Rgb(222, 120, 18)},     // 240, 120, 0 around 120
        {Rgb(0, 0, 0), Rgb(0, 0, 0)},            // black stays black
        {Rgb(100, 100, 100), Rgb(240, 240, 240)},
    };
    for (const Case& c : cases) EXPECT_EQ(LayerOutlineColour(c.in), c.want) << std::hex << c.in;
    // The input's alpha is zeroed here, so the 0xFF has to come from the function.
    EXPECT_EQ(LayerOutlineColour(Rgb(255, 0, 0) & 0x00FFFFFFu) >> 24, 0xFFu) << "opaque";
}

// The three values fit 180 + 75 * sin(4t): the middle at 0 s, the top at pi/8 and the bottom at 3
// pi/8. acos(-1) is pi.
TEST(LayerLook, TheAuditionedLayerPulses) {
    EXPECT_EQ(SoloPulseAlpha(0.0), 180);
    EXPECT_EQ(SoloPulseAlpha(std::acos(-1.0) / 8.0), 255);
    EXPECT_EQ(SoloPulseAlpha(3.0 * std::acos(-1.0) / 8.0), 105);
}

// The rows fix the precedence. Mute wins over everything; then weight colouring, for clips too; a
// negative weight falls back to the sky colour, which a clip also has without weight colouring.
TEST(LayerLook, ColourFollowsWeightKindGroupAndMute) {
    const ThemePalette& p = GetThemePalette();
    const uint32_t group = Rgb(1, 2, 3);
    struct Case {
        bool byWeight;
        float weight;
        bool clip, muted;
        uint32_t want;
    } cases[] = {
        {false, 0.9f, false, false, group},
        {false, 0.9f, true, false, p.timelineSky},
        {true, 0.9f, false, false, WeightToColor(0.9f)},
        {true, 0.1f, true, false, WeightToColor(0.1f)},
        {true, -1.0f, false, false, p.timelineSky},
        {true, 0.9f, false, true, p.neutralMid},
        {false, 0.9f, true, true, p.neutralMid},
    };
    for (const Case& c : cases) {
        LayerColourFacts f;
        f.colorByWeight = c.byWeight;
        f.weight = c.weight;
        f.clip = c.clip;
        f.muted = c.muted;
        f.groupColour = group;
        EXPECT_EQ(LayerColour(f, p), c.want) << c.byWeight << " " << c.weight << " " << c.clip << " " << c.muted;
    }
}
