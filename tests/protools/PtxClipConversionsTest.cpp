/*
 * Checks how clip gain and clip equaliser settings are derived from plain input values.
 * ClipGainPoints turns a gain factor and an optional envelope into timed dB points: the envelope
 * is read from the cut head onwards, ends at the last placed sample, and is thinned to the points
 * that a straight line in dB cannot stand in for. ClipEqFromLayer puts a layer's bells into the
 * two middle bands and its cuts into the two filters, and ClipEqQ gives the matching Q. The tests
 * share no state, so their order does not matter.
 */
#include "protools/PtxClipConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

// Gives every envelope point the same linear factor, not a dB value, and marks the envelope as
// active. Tests that need a shape start from 1.0 (0 dB) and overwrite single points.
EssenceCurve FlatCurve(float v) {
    EssenceCurve c;
    c.points.fill(v);
    c.applies = true;
    return c;
}

TEST(PtxClipConversionsTest, GainFactorAloneTable) {
    struct Case {
        float g;
        bool point;
        float db;
    };
    // Factors within about 0.0005 of 1 count as unity and give no point, while 1.0007 (0.006 dB)
    // already gives one. Results are held between -144 and +36 dB: 1e-8 would be -160 dB and 1000
    // would be +60 dB. Zero and negative factors have no logarithm and land on -144.
    const Case cases[] = {{1.0f, false, 0}, {1.0005f, false, 0}, {0.9995f, false, 0}, {1.0007f, true, 0.0060699f},
                          {0.5f, true, -6.0206f}, {0.0f, true, -144.0f}, {-2.0f, true, -144.0f},
                          {1e-8f, true, -144.0f}, {1000.0f, true, 36.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        const auto points = ClipGainPoints(c.g, nullptr, 48000, 0, 48000);
        ASSERT_EQ(points.size(), c.point ? 1u : 0u);
        if (!c.point) continue;
        EXPECT_EQ(points[0].time, 0u);
        EXPECT_NEAR(points[0].gainDb, c.db, 1e-4);
    }
}

// A remaining length of zero or less wins over everything else: the factor 0.5 alone would
// otherwise give a point at -6.02 dB.
TEST(PtxClipConversionsTest, NoRemainingSamplesGiveNoPoints) {
    const EssenceCurve curve = FlatCurve(0.5f);
    EXPECT_TRUE(ClipGainPoints(0.5f, &curve, 48000, 0, 0).empty());
    EXPECT_TRUE(ClipGainPoints(0.5f, nullptr, 48000, 0, -5).empty());
}

// An envelope is ignored when its flag is off or when its points all sit at unity within the
// tolerance (1.0003 is 0.0026 dB). The result is then the single point of the factor, as if no
// envelope had been passed.
TEST(PtxClipConversionsTest, InactiveEnvelopesFallBackToTheFactor) {
    EssenceCurve off = FlatCurve(0.5f);
    off.applies = false;
    EssenceCurve unity = FlatCurve(1.0003f);
    for (const EssenceCurve* c : {&off, &unity}) {
        const auto points = ClipGainPoints(0.5f, c, 48000, 0, 48000);
        ASSERT_EQ(points.size(), 1u);
        EXPECT_NEAR(points[0].gainDb, -6.0206f, 1e-4);
    }
    // Too short for a line.
    const EssenceCurve half = FlatCurve(0.5f);
    // The envelope spans one sample here, so it is not used, and the factor 1.0 adds no point of
    // its own. The envelope's -6.02 dB must not show up.
    EXPECT_TRUE(ClipGainPoints(1.0f, &half, 1, 0, 1).empty());
}

// The last point sits on the last placed sample, 63000 - 1, not one past it. The points between
// the ends lie on the straight line and are dropped.
TEST(PtxClipConversionsTest, FlatEnvelopeGivesItsTwoEnds) {
    const EssenceCurve curve = FlatCurve(0.5f);
    const auto points = ClipGainPoints(1.0f, &curve, 63000, 0, 63000);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].time, 0u);
    EXPECT_EQ(points[1].time, 62999u);
    for (const auto& p : points) EXPECT_NEAR(p.gainDb, -6.0206f, 1e-4);
}

TEST(PtxClipConversionsTest, RampLinearInDbKeepsOnlyItsEnds) {
    EssenceCurve curve = FlatCurve(1.0f);
    // Each point is 0.3 dB below the one before it, so the factors fall as a curve while the dB
    // values form a straight line. Thinning has to compare in dB to drop the inner points.
    for (int i = 0; i < kEssenceCurvePoints; ++i) curve.points[(size_t)i] = float(std::pow(10.0, -0.3 * i / 20.0));
    const auto points = ClipGainPoints(1.0f, &curve, 6300, 0, 6300);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].gainDb, 0.0f, 1e-4);
    EXPECT_EQ(points[1].time, 6299u);
    // The level at the last sample, between points 62 and 63.
    EXPECT_NEAR(points[1].gainDb, -0.3 * 63 * 6299.0 / 6300, 1e-3);
}

TEST(PtxClipConversionsTest, StepAboveTheToleranceKeepsThePointsAroundIt) {
    // A step across the middle strays from the straight line by about half its size.
    struct Case {
        double stepDb;
        size_t points;
    };
    // Point 31 is at 3100 and point 32 at 3200. With 0.6 dB the straight line reads about -0.295
    // at 3100, where the level is 0, so the step must be kept. With 0.4 dB the gap is only about
    // 0.197 and the two ends are enough.
    for (const Case& c : {Case{0.6, 4}, Case{0.4, 2}}) {
        SCOPED_TRACE(c.stepDb);
        EssenceCurve curve = FlatCurve(1.0f);
        for (int i = 32; i < kEssenceCurvePoints; ++i) curve.points[(size_t)i] = float(std::pow(10.0, -c.stepDb / 20.0));
        const auto points = ClipGainPoints(1.0f, &curve, 6300, 0, 6300);
        ASSERT_EQ(points.size(), c.points);
        if (c.points != 4) continue;
        EXPECT_EQ(points[1].time, 3100u);
        EXPECT_NEAR(points[1].gainDb, 0.0f, 1e-4);
        EXPECT_EQ(points[2].time, 3200u);
        EXPECT_NEAR(points[2].gainDb, -c.stepDb, 1e-4);
        EXPECT_EQ(points[3].time, 6299u);
        EXPECT_NEAR(points[3].gainDb, -c.stepDb, 1e-4);
    }
}

// Both ends are at 0 dB, so the dip strays from the line by its full size, unlike the step above.
// Keeping it also forces its neighbours in: a line from 0 dB at time 0 to -0.3 at 4000 would read
// about -0.29 at 3900, where the level is still 0.
TEST(PtxClipConversionsTest, SinglePointStepIsKeptOnlyAboveAQuarterDecibel) {
    for (const auto& [stepDb, points] : {std::pair{0.3, 5u}, std::pair{0.2, 2u}}) {
        SCOPED_TRACE(stepDb);
        EssenceCurve curve = FlatCurve(1.0f);
        curve.points[40] = float(std::pow(10.0, -stepDb / 20.0));
        const auto line = ClipGainPoints(1.0f, &curve, 6300, 0, 6300);
        ASSERT_EQ(line.size(), size_t(points));
        if (points != 5u) continue;
        // The dip and the flat points on either side of it.
        const uint32_t times[] = {0, 3900, 4000, 4100, 6299};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(line[i].time, times[i]);
            EXPECT_NEAR(line[i].gainDb, i == 2 ? -stepDb : 0.0, 1e-4);
        }
    }
}

// For thinning, levels below -60 dB count as equal, so the 20 dB dip adds no points. The floor
// affects only that comparison: the first point still reports -80 dB, not -60.
TEST(PtxClipConversionsTest, LevelsBelowTheFloorAreThinnedAway) {
    EssenceCurve curve = FlatCurve(1e-4f);  // -80 dB
    curve.points[20] = 1e-5f;               // -100 dB: both below -60
    const auto points = ClipGainPoints(1.0f, &curve, 6300, 0, 6300);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_NEAR(points[0].gainDb, -80.0f, 1e-3);
}

// Point times count from the cut head, so the first is 0 whatever the head is. Its level is
// interpolated in dB: at 1 dB per point, head 1050 is index 10.5 and gives -10.5 dB.
TEST(PtxClipConversionsTest, CutHeadStartsAtTheEnvelopesLevelThere) {
    EssenceCurve curve = FlatCurve(1.0f);
    for (int i = 0; i < kEssenceCurvePoints; ++i) curve.points[(size_t)i] = float(std::pow(10.0, -1.0 * i / 20.0));
    // N = 6300: point i at 100 i; H = 1000 is index 10, H = 1050 between 10 and 11.
    const auto points = ClipGainPoints(1.0f, &curve, 6300, 1050, 5250);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0].time, 0u);
    EXPECT_NEAR(points[0].gainDb, -10.5f, 1e-3);
    // With one sample left, the first and last sample are the same, so a single point is expected
    // and not two at time 0.
    const auto one = ClipGainPoints(1.0f, &curve, 6300, 1000, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].time, 0u);
    EXPECT_NEAR(one[0].gainDb, -10.0f, 1e-3);
}

// Times are rounded after the head is taken off: 158.73 - 150 = 8.73 gives 9, and 174.6 - 150 =
// 24.6 gives 25. The closing loop holds the rule that times rise strictly, so rounding must not
// produce duplicates.
TEST(PtxClipConversionsTest, KeptPointsLandAtRoundedTimesInsideThePlacedPart) {
    EssenceCurve curve = FlatCurve(1.0f);
    curve.points[10] = 0.5f;  // a spike: kept with its neighbours
    // N = 1000: point i at 1000 i / 63; H = 150 leaves indexes 10 (158.73 -> 9) and 11 (174.6 -> 25).
    const auto points = ClipGainPoints(1.0f, &curve, 1000, 150, 400);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].time, 0u);
    EXPECT_EQ(points[1].time, 9u);
    EXPECT_NEAR(points[1].gainDb, -6.0206f, 1e-4);
    EXPECT_EQ(points[2].time, 25u);
    EXPECT_NEAR(points[2].gainDb, 0.0f, 1e-4);
    EXPECT_EQ(points[3].time, 399u);
    for (size_t i = 1; i < points.size(); ++i) EXPECT_GT(points[i].time, points[i - 1].time);
}

// Fills both bells whatever the count says, so a test can check that a bell beyond the count is
// ignored even though it holds usable values.
ChannelEQ Bells(float f0, float g0, float q0, float f1, float g1, float q1, int count = 2) {
    ChannelEQ eq;
    eq.bellCount = count;
    eq.bells[0] = {f0, g0, q0};
    eq.bells[1] = {f1, g1, q1};
    return eq;
}

TEST(PtxClipConversionsTest, DefaultLayerGivesTheDefaultEqualiser) {
    const Ptx::ClipEqSettings eq = ClipEqFromLayer(ChannelEQ{}, 48000);
    const Ptx::ClipEqSettings defaults;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(eq.bands[i].gainDb, defaults.bands[i].gainDb);
        EXPECT_EQ(eq.bands[i].frequency, defaults.bands[i].frequency);
        EXPECT_EQ(eq.bands[i].q, defaults.bands[i].q);
    }
    EXPECT_FALSE(eq.filter1On);
    EXPECT_FALSE(eq.filter2On);
    EXPECT_EQ(eq.filter1Frequency, 20.6);
    EXPECT_EQ(eq.filter2Frequency, 21000.0);
}

// The bells' order in the layer has no effect: the lower frequency goes to band 1 and the higher
// to band 2, each with its own gain. The outer bands 0 and 3 keep their defaults.
TEST(PtxClipConversionsTest, BellsGoToTheMiddleBandsInRisingFrequency) {
    for (const ChannelEQ& eq : {Bells(3000, 4, 1, 200, -3, 2), Bells(200, -3, 2, 3000, 4, 1)}) {
        const Ptx::ClipEqSettings out = ClipEqFromLayer(eq, 48000);
        EXPECT_EQ(out.bands[1].frequency, 200.0);
        EXPECT_EQ(out.bands[1].gainDb, -3.0);
        EXPECT_EQ(out.bands[2].frequency, 3000.0);
        EXPECT_EQ(out.bands[2].gainDb, 4.0);
        EXPECT_EQ(out.bands[0].frequency, 41.2);
        EXPECT_EQ(out.bands[3].frequency, 10500.0);
    }
}

TEST(PtxClipConversionsTest, BandsThatAreNotUsedKeepTheirSlotsDefault) {
    struct Case {
        const char* what;
        ChannelEQ eq;
        bool low;   // Low-Mid set
        bool high;  // High-Mid set
    };
    // The frequency limit is 0.45 of the sample rate, 21600 Hz at 48000, and the limit itself is
    // already out. A skipped bell does not give up its band: with zero gain at 200 Hz, the 3000 Hz
    // bell still goes to band 2 and band 1 stays at its default.
    const Case cases[] = {
        {"one band counted", Bells(200, 3, 1, 3000, 3, 1, 1), true, false},
        {"no band counted", Bells(200, 3, 1, 3000, 3, 1, 0), false, false},
        {"negative count", Bells(200, 3, 1, 3000, 3, 1, -1), false, false},
        {"count above two", Bells(200, 3, 1, 3000, 3, 1, 5), true, true},
        {"zero gain", Bells(200, 0, 1, 3000, 3, 1), false, true},
        {"gain not a number", Bells(200, NAN, 1, 3000, 3, 1), false, true},
        {"infinite gain", Bells(200, INFINITY, 1, 3000, 3, 1), false, true},
        {"zero frequency", Bells(0, 3, 1, 3000, 3, 1), false, true},
        {"at the limit", Bells(200, 3, 1, 21600, 3, 1), true, false},
        {"just below the limit", Bells(200, 3, 1, 21599, 3, 1), true, true},
        {"zero Q", Bells(200, 3, 0, 3000, 3, 1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ptx::ClipEqSettings out = ClipEqFromLayer(c.eq, 48000);
        EXPECT_EQ(out.bands[1].gainDb != 0.0, c.low);
        EXPECT_EQ(out.bands[2].gainDb != 0.0, c.high);
        if (!c.low) {
            EXPECT_EQ(out.bands[1].frequency, 329.0);
        }
        if (!c.high) {
            EXPECT_EQ(out.bands[2].frequency, 2600.0);
        }
    }
}

TEST(PtxClipConversionsTest, CutsBelowTheLimitSwitchTheFiltersOn) {
    struct Case {
        float low, high;
        int rate;
        bool lowOn, highOn;
    };
    // The limit follows the rate: 30000 Hz is refused at 48000 but passes at 96000, where the
    // limit is 43200. A rate of 0 leaves no room for either filter. A filter that stays off keeps
    // its default frequency, not the refused one.
    const Case cases[] = {{80, 12000, 48000, true, true},     {21600, 21600, 48000, false, false},
                          {21599, 21599, 48000, true, true},  {0, -5, 48000, false, false},
                          {80, 30000, 96000, true, true},     {80, 12000, 0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " " << c.high << " " << c.rate);
        ChannelEQ eq;
        eq.lowCut = c.low;
        eq.highCut = c.high;
        const Ptx::ClipEqSettings out = ClipEqFromLayer(eq, c.rate);
        EXPECT_EQ(out.filter1On, c.lowOn);
        EXPECT_EQ(out.filter2On, c.highOn);
        EXPECT_EQ(out.filter1Frequency, c.lowOn ? double(c.low) : 20.6);
        EXPECT_EQ(out.filter2Frequency, c.highOn ? double(c.high) : 21000.0);
    }
}

TEST(PtxClipConversionsTest, QIsConvertedForTheClipEqualiser) {
    const Ptx::ClipEqSettings out = ClipEqFromLayer(Bells(1000, 6, 1, 0, 0, 1, 1), 48000);
    EXPECT_NEAR(out.bands[1].q, 2.9366, 5e-5);
    // The converted Q carries only float precision, so a round trip through float must give back
    // the same value.
    EXPECT_EQ(out.bands[1].q, double(float(out.bands[1].q)));
    struct Case {
        double f, gain, q, rate, expected;
    };
    // Small gains count as 0.5 dB; Q below 0.01 as 0.01; w is held below 0.99 pi.
    const Case cases[] = {{1000, 6, 1, 48000, 2.9366},
                          {1000, 0.1, 1, 48000, ClipEqQ(1000, 0.5, 1, 48000)},
                          {1000, -6, 1, 48000, 2.9366},
                          {1000, 6, 0.001, 48000, ClipEqQ(1000, 6, 0.01, 48000)},
                          {23900, 6, 1, 48000, ClipEqQ(23760, 6, 1, 48000)}};
    for (const Case& c : cases) EXPECT_NEAR(ClipEqQ(c.f, c.gain, c.q, c.rate), c.expected, 5e-5);
    EXPECT_GT(ClipEqQ(1000, 0.1, 1, 48000), ClipEqQ(1000, 6, 1, 48000));
}

}  // namespace
