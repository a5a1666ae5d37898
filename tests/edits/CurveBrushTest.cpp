#include "edits/CurveBrush.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
EventCurve Filled(float v) {
    EventCurve c;
    c.fill(v);
    return c;
}
}  // namespace

TEST(CurveBrush, AFirstDabPaintsSevenPointsWithTheCentreExact) {
    EventCurve c = Filled(0.2f);
    int lowest = 256, highest = -1;
    PaintCurve256(c, 0.5f, 0.9f, -1.0f, -1.0f, lowest, highest);
    EXPECT_EQ(lowest, 125);
    EXPECT_EQ(highest, 131);
    struct Case {
        int index;
        float want;
    };
    const float w1 = 1.0f - 1.0f / 9.0f, w2 = 1.0f - 4.0f / 9.0f;
    const Case cases[] = {{124, 0.2f},
                          {125, 0.2f},  // three away: unchanged
                          {126, 0.2f + w2 * 0.7f},
                          {127, 0.2f + w1 * 0.7f},
                          {128, 0.9f},
                          {129, 0.2f + w1 * 0.7f},
                          {130, 0.2f + w2 * 0.7f},
                          {131, 0.2f},
                          {132, 0.2f}};
    for (const Case& k : cases) EXPECT_NEAR(c[k.index], k.want, 1e-6f) << k.index;
    // The same position again with a previous one is still one dab.
    EventCurve once = c;
    PaintCurve256(c, 0.5f, 0.9f, 0.5f, 0.9f, lowest, highest);
    for (int i = 0; i < kCurvePoints; ++i)
        EXPECT_NEAR(c[i], (i >= 126 && i <= 130) ? once[i] + (0.9f - once[i]) * (1.0f - std::pow(std::abs(i - 128) / 3.0f, 2.0f)) : once[i], 1e-6f) << i;
}

TEST(CurveBrush, TheEndsOfTheSpanClipTheBrush) {
    EventCurve c = Filled(0.0f);
    int lowest = 256, highest = -1;
    PaintCurve256(c, 1.0f, 1.0f, -1.0f, -1.0f, lowest, highest);
    EXPECT_EQ(lowest, 253);
    EXPECT_EQ(highest, 255);
    EXPECT_NEAR(c[255], 1.0f - 1.0f / 9.0f, 1e-6f);  // the centre lies past the last point
    PaintCurve256(c, 0.0f, 1.0f, -1.0f, -1.0f, lowest, highest);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 255);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 0.0f);
}

TEST(CurveBrush, AFastDragStepsAtMostOneFiveHundredTwelfthOfTheSpan) {
    EventCurve c = Filled(0.0f);
    int lowest = 256, highest = -1;
    PaintCurve256(c, 0.9f, 1.0f, 0.1f, 1.0f, lowest, highest);
    // Every centre between the two positions was visited, so each takes the value exactly.
    for (int i = 26; i <= 230; ++i) EXPECT_EQ(c[i], 1.0f) << i;
    EXPECT_EQ(lowest, 23);
    EXPECT_EQ(highest, 233);
    EXPECT_EQ(c[22], 0.0f);
    EXPECT_EQ(c[234], 0.0f);
    // The value moves along with the brush: half way is half way.
    EventCurve ramp = Filled(0.0f);
    lowest = 256;
    highest = -1;
    PaintCurve256(ramp, 0.75f, 1.0f, 0.25f, 0.0f, lowest, highest);
    EXPECT_NEAR(ramp[128], 0.5f, 0.03f);
    EXPECT_NEAR(ramp[96], 0.25f, 0.03f);
    EXPECT_NEAR(ramp[192], 1.0f, 1e-6f);
}

TEST(CurveBrush, SmoothingMatchesTwoGaussianPassesByHand) {
    const float e1 = std::exp(-2.0f / 9.0f), e2 = std::exp(-8.0f / 9.0f), e3 = std::exp(-2.0f);
    const float total = 1.0f + 2.0f * (e1 + e2 + e3);
    EventCurve c = Filled(0.0f);
    c[100] = 1.0f;
    SmoothCurve256(c, 100, 100);
    EXPECT_NEAR(c[100], 1.0f / (total * total), 1e-6f);  // only 100 moves, twice
    EXPECT_EQ(c[99], 0.0f);
    EXPECT_EQ(c[101], 0.0f);

    // At the end the last point repeats: 255 weighs itself and three copies.
    const float self = (1.0f + e1 + e2 + e3) / total;
    EventCurve first = Filled(0.0f);
    first[0] = 1.0f;
    SmoothCurve256(first, 0, 0);
    EXPECT_NEAR(first[0], self * self, 1e-6f) << "the first point repeats the same way";
    EventCurve lone = Filled(0.0f);
    lone[255] = 1.0f;
    SmoothCurve256(lone, 255, 255);
    EXPECT_NEAR(lone[255], self * self, 1e-6f);

    // A level curve stays level; points outside the range are left alone.
    EventCurve level = Filled(0.4f);
    level[10] = 1.0f;
    SmoothCurve256(level, -20, 5);
    EXPECT_EQ(level[10], 1.0f);
    for (int i = 0; i <= 5; ++i) EXPECT_NEAR(level[i], 0.4f, 1e-6f) << i;
    EXPECT_EQ(level[6], 0.4f);
}
