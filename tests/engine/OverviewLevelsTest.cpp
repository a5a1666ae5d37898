/*
 * Checks a compact store of overview columns by putting float levels in and reading them back.
 * Assign turns a list into codes measured against its own largest value, which Top returns;
 * indexing and Floats give the levels back. The tests hold the store to a small error relative to
 * the peak, an exact peak, and codes that survive a second round trip. Resizing and bad input have
 * tests of their own.
 */
#include "engine/OverviewLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct LevelsCase {
    const char* name;
    std::vector<float> levels;
};

// Level sets of every reach: silence, quiet, full scale, over full scale and a lone peak.
std::vector<LevelsCase> Cases() {
    std::vector<float> ramp(2048), quiet(2048), hot(2048), spike(2048, 0.0f);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 2047.0f;
        quiet[i] = 0.0003f * (1.0f + std::sin(0.01f * static_cast<float>(i)));
        hot[i] = 3.7f * static_cast<float>(i % 97) / 96.0f;
    }
    spike[1234] = 0.8913f;
    return {{"silence", std::vector<float>(2048, 0.0f)},
            {"ramp", ramp},
            {"quiet", quiet},
            {"hot", hot},
            {"spike", spike},
            {"one", {0.25f}},
            // A peak a hair below full scale rounds to one past the largest code.
            {"just below full scale", {0.0f, 0.5f, std::nextafter(1.0f, 0.0f)}}};
}

TEST(OverviewLevels, EveryLevelIsWithinOnePartIn65536OfTheLargestWhichIsKeptExactly) {
    for (const LevelsCase& c : Cases()) {
        OverviewLevels coded;
        coded.Assign(c.levels);
        ASSERT_EQ(coded.size(), c.levels.size()) << c.name;
        float top = 0.0f;
        for (float v : c.levels) top = std::max(top, v);
        EXPECT_EQ(coded.Top(), top) << c.name;
        float largest = 0.0f;
        for (size_t i = 0; i < coded.size(); ++i) {
            // The tolerance scales with the peak: for hot, 3.7 / 65536 is about 0.000056. For
            // silence it is zero, so each column must then read back as exactly 0.
            EXPECT_NEAR(coded[i], c.levels[i], top / 65536.0f) << c.name << " column " << i;
            largest = std::max(largest, coded[i]);
        }
        EXPECT_EQ(largest, top) << c.name << ": a peak taken from the columns is the floats' own";
    }
}

TEST(OverviewLevels, TheirFloatsGiveTheSameCodesBack) {
    for (const LevelsCase& c : Cases()) {
        OverviewLevels coded;
        coded.Assign(c.levels);
        OverviewLevels again;
        // Encoding the decoded floats must not drift, so levels can leave as floats and come back
        // without further loss.
        again.Assign(coded.Floats());
        EXPECT_TRUE(again == coded) << c.name;
    }
}

TEST(OverviewLevels, NegativeAndNonFiniteLevelsCountAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    OverviewLevels coded;
    coded.Assign(std::vector<float>{0.5f, -0.25f, nan, inf, -inf});
    // Infinity must not become the top, because the finite levels are measured against it and 0.5
    // could then not come back.
    EXPECT_EQ(coded.Top(), 0.5f);
    EXPECT_EQ(coded[0], 0.5f);
    for (size_t i = 1; i < coded.size(); ++i) EXPECT_EQ(coded[i], 0.0f) << i;
}

TEST(OverviewLevels, ResizingKeepsTheFirstColumnsAndSilenceFollows) {
    OverviewLevels coded;
    coded.Assign(std::vector<float>{0.5f, 0.75f});
    coded.Resize(4);
    ASSERT_EQ(coded.size(), 4u);
    EXPECT_EQ(coded[0], 0.5f);
    EXPECT_EQ(coded[1], 0.75f);
    EXPECT_EQ(coded[3], 0.0f);
    // AssignSilence drops the old peak with the old columns: four columns topped at 0.75 become
    // three with a top of 0.
    coded.AssignSilence(3);
    ASSERT_EQ(coded.size(), 3u);
    EXPECT_EQ(coded.Top(), 0.0f);
    EXPECT_EQ(coded[0], 0.0f);
}

}  // namespace
