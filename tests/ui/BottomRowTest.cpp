// The inspector's bottom row: the bus abbreviation, the bus choice, the
// field values and formats.
#include "ui/events/BottomRow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ModelFixture.h"
#include "imgui.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// Checks the small functions behind the bottom row by value: bus initials, gain in decibels, layer
// counts, bus colours and crossfade labels. Those need no project. The last test does: it runs
// ApplyBusToEvent on the fixture's model and reads back the event, the bus and track of its layer,
// and the undo depth.
TEST(BusAbbreviationTest, InitialsOrTheFirstLetters) {
    struct Case {
        const char* name;
        const char* want;
    };
    // Words split at spaces, hyphens and underscores. A single word keeps its first three letters
    // in their own case; above three words come the first two initials and the last. Ten words
    // give ABH, since H is the eighth and later words do not count.
    const Case cases[] = {{"Music Stems", "MS"},          {"Dialog Foley Extra Wide", "DFW"},
                          {"Ambience", "Amb"},            {"", "?"},
                          {"  -_ ", "?"},                 {"hard-fx_bus", "HFB"},
                          {"fx", "fx"},                   {"a b c d e f g h i j", "ABH"}};
    for (const Case& c : cases) {
        char out[4];
        BusAbbreviation(c.name, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.name;
    }
    char two[2];
    BusAbbreviation("Ambience", two, sizeof two);
    EXPECT_STREQ(two, "A") << "cut to the buffer";
}

TEST(BottomRowFieldsTest, GainShowsDecibelsAndStopsAtZero) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f dB", GainFieldDb(0.5f));
    EXPECT_STREQ(text, "-6.0 dB");
    // 20 * log10(0.001) is -60 and the logarithm of 0 is not finite, so both land on the field's
    // floor of -24.
    EXPECT_EQ(GainFieldDb(0.001f), -24.0f);
    EXPECT_EQ(GainFieldDb(0.0f), -24.0f);
    EXPECT_EQ(GainFromFieldDb(3.0f), 1.0f) << "never above 0 dB";
    EXPECT_NEAR(GainFromFieldDb(-6.0206f), 0.5f, 1e-4f);
    // The floor maps back to 10^(-24/20), about 0.063, and not to silence.
    EXPECT_GE(GainFromFieldDb(-24.0f), 0.063f);
}

TEST(BottomRowFieldsTest, LayerFormatsAndTheMutedBusFace) {
    char text[32];
    EXPECT_EQ(FillLayersShown(0), 3);
    EXPECT_EQ(FillLayersShown(-2), 3);
    EXPECT_EQ(FillLayersShown(1), 1);
    std::snprintf(text, sizeof text, LayerCountFormat(FillLayersShown(0)), FillLayersShown(0));
    EXPECT_STREQ(text, "3 layers");
    std::snprintf(text, sizeof text, LayerCountFormat(1), 1);
    EXPECT_STREQ(text, "1 layer");
    // The top byte is alpha, 0xC0 = 192. Opacity 0.55 gives 105.6, cut to 105, and muting
    // multiplies by a further 0.35, giving 36; the colour bytes stay as they are.
    const uint32_t bus = 0xC0336699u;
    EXPECT_EQ(BusButtonColor(bus, 1.0f, false) >> 24, 0xC0u);
    EXPECT_EQ(BusButtonColor(bus, 0.55f, false) >> 24, static_cast<uint32_t>(0xC0 * 0.55f));
    EXPECT_EQ(BusButtonColor(bus, 0.55f, true) >> 24, static_cast<uint32_t>(0xC0 * 0.55f * 0.35f));
    EXPECT_EQ(BusButtonColor(bus, 0.55f, true) & 0xFFFFFFu, 0x336699u);
}

TEST(BottomRowFieldsTest, CrossfadeShortensWhenNarrow) {
    headless::CreateContext();
    ImGui::NewFrame();
    EXPECT_EQ(CrossfadeFormat(1, 300.0f, 4.0f), "%d frame");
    EXPECT_EQ(CrossfadeFormat(120, 300.0f, 4.0f), "%d frames");
    EXPECT_EQ(CrossfadeFormat(120, 30.0f, 4.0f), "%df");
    ImGui::EndFrame();
    ImGui::DestroyContext();
}

class ApplyBusTest : public ModelFixture {};

TEST_F(ApplyBusTest, AnExplicitBusUnlocksAndRenumbers) {
    model().events.resize(2);
    model().events[0].shape = ShapeSpot;
    model().events[1].shape = ShapeSpot;
    model().blocks.resize(2);
    model().blocks[0].eventIdx = 0;
    model().blocks[1].eventIdx = 1;
    SyncEvent& e = model().events[0];
    e.locked = true;
    ApplyBusToEvent(TestProject(), 0, 2);
    EXPECT_EQ(e.groupOverride, 2);
    EXPECT_FALSE(e.locked);
    EXPECT_EQ(UndoDepth(), 1u);
    // Its layer moved to the third bus, whose track follows the first bus's one.
    EXPECT_EQ(model().blocks[0].group, 2);
    EXPECT_EQ(model().blocks[0].track, 1);
    EXPECT_EQ(model().blocks[1].track, 0);
    // -1 clears the override, as an undo step of its own.
    ApplyBusToEvent(TestProject(), 0, -1);
    EXPECT_EQ(e.groupOverride, -1);
    EXPECT_EQ(UndoDepth(), 2u);
}

}  // namespace
