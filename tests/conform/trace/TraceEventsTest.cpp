/*
 * Feeds hand-made composite curves to the event detector and checks which moments it reports, of
 * what type, and with what time, length and weight. CompositeTrace builds the frames, Peak and
 * Glow shape the curve, and Detect runs the shot search followed by the detector, leaving the
 * events in the analysis. The detector works in passes, each looking for quieter moments than the
 * one before, and Detect returns how many ran. The last test covers the curve sampler on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conform/PictureTrace.h"
#include "conform/trace/TraceEvents.h"

namespace {

// A picture of n frames at 10 frames per second whose composite is given
// directly, with a flat adaptive threshold.
struct CompositeTrace {
    PictureTraceAnalysis a;
    TraceParams params;
    TraceModelPrefs model;
    explicit CompositeTrace(int32_t n, float threshold = 0.05f) {
        a.fps = 10.0f;
        a.duration = 0.1f * static_cast<float>(n);
        a.frames.resize(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            a.frames[i].time = 0.1f * static_cast<float>(i);
            a.frames[i].composite = 0.0f;
            a.frames[i].adaptiveThr = threshold;
            // Mid brightness makes the expected weight easy to follow: 0.7 * 0.5 + 0.15 = 0.5.
            a.frames[i].brightness = 0.5f;
        }
    }
    // Writes the values with the middle one on frame at: three values for frame 50 fill 49 to 51.
    // They replace what was there, so Glow has to be called first, and the list must fit inside
    // the picture.
    void Peak(int32_t at, std::initializer_list<float> values) {
        int32_t i = at - static_cast<int32_t>(values.size() / 2);
        for (float v : values) a.frames[i++].composite = v;
    }
    // The low light a flash spreads over the frames around it, which gives the
    // smoothed signal its top at the flash too.
    void Glow(int32_t at) {
        for (size_t i = 0; i < a.frames.size(); ++i) {
            // The distance is in seconds, ten frames each, so five frames away the glow is still
            // 0.01 * exp(-0.25), about 0.0078.
            const float d = (static_cast<float>(i) - static_cast<float>(at)) / 10.0f;
            a.frames[i].composite += 0.01f * std::exp(-d * d);
        }
    }
    int32_t Detect() {
        const TraceShots shots = FindTraceShots(a.frames);
        // The threshold window is set in seconds, so it is turned into a number of frames with the
        // picture's own rate.
        return DetectTraceEvents(a, params, model, shots, TraceThresholdHalfWidth(params.adaptiveWindowSec, a.fps));
    }
    const std::vector<TraceSuggestion>& Events() const { return a.suggestions; }
};

TEST(TraceEvents, AnIsolatedFlashIsOneSpotTimedBetweenFrames) {
    CompositeTrace t(100);
    t.Glow(50);
    t.Peak(50, {0.3f, 1.0f, 0.6f});
    // Copied before detection, because the passes change the composite as they go and have to
    // restore it at the end.
    const std::vector<float> before = [&] {
        std::vector<float> c;
        for (const TraceFrame& f : t.a.frames) c.push_back(f.composite);
        return c;
    }();
    EXPECT_EQ(t.Detect(), 2) << "the second pass finds nothing new and ends the search";
    ASSERT_EQ(t.Events().size(), 1u);
    const TraceSuggestion& e = t.Events()[0];
    EXPECT_EQ(e.type, TraceSuggestSpot);
    EXPECT_EQ(e.suggestedShape, 0);
    EXPECT_GE(e.suggestedDuration, 0.3f);
    EXPECT_LE(e.suggestedDuration, 2.5f);
    // Parabola through 0.3, 1, 0.6: the top lies 0.136 of a frame after frame 50.
    EXPECT_NEAR(e.time, 5.0f + 0.1f * 0.5f * (0.3f - 0.6f) / (0.3f - 2.0f + 0.6f), 1e-4f);
    // A spot starts on its peak, so it has no sync offset. A cluster is centred on its peak and
    // gets half its length.
    EXPECT_EQ(e.suggestedSyncOffset, 0.0f);
    EXPECT_EQ(e.suggestedSpread, 0.0f);
    EXPECT_FLOAT_EQ(e.intensity, 1.0f);
    EXPECT_FLOAT_EQ(e.confidence, 1.0f);
    EXPECT_FLOAT_EQ(e.suggestedGain, 1.0f);
    EXPECT_NEAR(e.suggestedWeightCenter, 0.7f * 0.5f + 0.15f, 1e-6f);
    EXPECT_EQ(e.peelLayer, 0);
    EXPECT_TRUE(e.hasCurve);
    EXPECT_TRUE(e.accepted);
    EXPECT_EQ(e.sliceHeight, 1.0f) << "full level until ranked";
    EXPECT_EQ(e.shotIndex, -1);
    EXPECT_EQ(e.depthSalience, 1.0f);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(t.a.frames[i].composite, before[i]) << "composite put back";
    for (const TraceFrame& f : t.a.frames) ASSERT_EQ(f.adaptiveThr, 0.05f);
}

TEST(TraceEvents, ASharpImpactNearAShortPeakTimesIt) {
    CompositeTrace t(100);
    t.Glow(50);
    t.Peak(50, {0.3f, 1.0f, 0.6f});
    // The highest impact sits one frame after the composite's peak. The parabola through 0.2, 0.4
    // and 0.1 moves it back by a tenth of a frame, so the event falls at 5.09 s and not at the
    // 5.014 s the composite alone would give.
    t.a.frames[51].impact = 0.4f;
    t.a.frames[52].impact = 0.1f;
    t.a.frames[50].impact = 0.2f;
    t.Detect();
    ASSERT_EQ(t.Events().size(), 1u);
    // Refined on impact around frame 51: 0.2, 0.4, 0.1.
    EXPECT_NEAR(t.Events()[0].time, 5.1f + 0.1f * 0.5f * (0.2f - 0.1f) / (0.2f - 0.8f + 0.1f), 1e-4f);
}

TEST(TraceEvents, PeaksCloserThanTheMergeGapKeepTheMoreProminent) {
    struct Case {
        int32_t apart;  // frames
        size_t events;
    } cases[] = {{2, 1}, {3, 2}};  // mergeGap is 3 frames with minEventGap 0
    // Two frames apart is inside the gap and leaves one event; three frames apart is no longer
    // inside it and leaves both.
    for (const Case& c : cases) {
        CompositeTrace t(100);
        t.params.minEventGap = 0.0f;
        t.Peak(40, {0.2f, 0.7f, 0.2f});
        t.Peak(40 + c.apart, {0.2f, 1.0f, 0.2f});
        t.Detect();
        std::vector<float> spots;
        // Only first-pass spots are counted, since a later pass may pick up something from what
        // remains.
        for (const TraceSuggestion& e : t.Events())
            if (e.peelLayer == 0 && e.type == TraceSuggestSpot) spots.push_back(e.time);
        ASSERT_EQ(spots.size(), c.events) << c.apart;
        // The stronger peak is also the later one, so the last spot in the list is the one to
        // check in both cases.
        EXPECT_NEAR(spots.back(), 0.1f * static_cast<float>(40 + c.apart), 0.05f) << "the stronger one stays";
    }
}

TEST(TraceEvents, ABroadRiseIsACluster) {
    CompositeTrace t(120);
    for (int32_t i = 0; i < 120; ++i) {
        const float d = (static_cast<float>(i) - 60.0f) / 8.0f;
        // A bell curve that falls to half its height about 9.4 frames from the middle. It is
        // nearly 1.9 s wide there, far broader than the flashes of a few frames used for spots.
        t.a.frames[i].composite = std::exp(-0.5f * d * d);
    }
    t.Detect();
    ASSERT_FALSE(t.Events().empty());
    const TraceSuggestion& e = t.Events()[0];
    EXPECT_EQ(e.type, TraceSuggestCluster);
    EXPECT_EQ(e.suggestedShape, 1);
    EXPECT_NEAR(e.time, 6.0f, 0.05f);
    EXPECT_GE(e.suggestedDuration, 0.6f);
    EXPECT_LE(e.suggestedDuration, 6.0f);
    EXPECT_FLOAT_EQ(e.suggestedSyncOffset, 0.5f * e.suggestedDuration);
    EXPECT_GE(e.suggestedSpread, 0.1f);
    EXPECT_LE(e.suggestedSpread, 0.5f);
    for (const TraceSuggestion& other : t.Events())
        if (&other != &e) { EXPECT_GE(std::fabs(other.time - e.time), 0.5f) << "later passes keep their distance"; }
}

TEST(TraceEvents, LengthsReachDownTo15PercentOfTheProminence) {
    // A spot narrow at half height but wide near its base: five frames above 15%.
    CompositeTrace spot(100);
    spot.Glow(50);
    // Half the height is 0.25, so only the middle frame lies above it and the event counts as
    // narrow. 15% of the height is about 0.075, which frames 48 to 52 exceed: four steps of 0.1 s
    // make 0.4 s.
    spot.Peak(50, {0.1f, 0.225f, 0.5f, 0.225f, 0.1f});
    spot.Detect();
    ASSERT_FALSE(spot.Events().empty());
    EXPECT_EQ(spot.Events()[0].type, TraceSuggestSpot);
    EXPECT_NEAR(spot.Events()[0].suggestedDuration, 0.4f, 1e-5f);
    // A broad rise: exp(-d^2 / 128) stays above 15% of its height for 15 frames either side.
    CompositeTrace rise(120);
    for (int32_t i = 0; i < 120; ++i) {
        const float d = (static_cast<float>(i) - 60.0f) / 8.0f;
        rise.a.frames[i].composite = 0.5f * std::exp(-0.5f * d * d);
    }
    rise.Detect();
    ASSERT_FALSE(rise.Events().empty());
    EXPECT_EQ(rise.Events()[0].type, TraceSuggestCluster);
    // At 15 frames from the middle the curve is at 17% of its height, at 16 frames at 13.5%. The
    // span is therefore 30 frames, or 3 s.
    EXPECT_NEAR(rise.Events()[0].suggestedDuration, 3.0f, 1e-4f);
}

TEST(TraceEvents, LaterPassesFindQuieterMomentsScaledDown) {
    CompositeTrace t(120);
    t.Peak(30, {0.3f, 1.0f, 0.3f});
    t.Peak(80, {0.01f, 0.07f, 0.01f});  // under the first pass's threshold and dip
    // The raised threshold hides the second peak from the first pass, whatever its shape, so
    // finding it depends on a later one.
    for (int32_t i = 70; i <= 90; ++i) t.a.frames[i].adaptiveThr = 0.5f;
    EXPECT_GE(t.Detect(), 2);
    ASSERT_GE(t.Events().size(), 2u);
    EXPECT_EQ(t.Events()[0].peelLayer, 0);
    EXPECT_NEAR(t.Events()[0].time, 3.0f, 0.05f);
    const TraceSuggestion* found = nullptr;
    // Searched by time and not by index, because other events may be listed between the loud
    // moment and the quiet one.
    for (const TraceSuggestion& e : t.Events())
        if (std::fabs(e.time - 8.0f) < 0.5f) found = &e;
    ASSERT_NE(found, nullptr);
    const TraceSuggestion& quiet = *found;
    EXPECT_EQ(quiet.peelLayer, 1);
    EXPECT_NEAR(quiet.time, 8.0f, 0.05f);
    EXPECT_LE(quiet.intensity, 0.5f) << "intensity halves in the second pass";
    // Confidence in the second pass is divided by 1.5, so even a perfect score ends at about 0.67.
    EXPECT_LE(quiet.confidence, 1.0f / 1.5f + 1e-6f);
}

TEST(TraceEvents, NoPassRunsBelowSixPercentOfTheFirstPassesPeak) {
    // A composite that never reaches 1e-6 is measured against 1: what is
    // left after the first pass is far below 6% of it.
    CompositeTrace t(60, 0.0f);
    t.Peak(20, {1e-8f, 5e-7f, 1e-8f});
    t.Peak(45, {1e-8f, 3e-7f, 1e-8f});
    // Both peaks are found in the single pass, because the threshold of zero lets even these tiny
    // values through.
    EXPECT_EQ(t.Detect(), 1);
    EXPECT_EQ(t.Events().size(), 2u);
}

TEST(TraceEvents, AnEventNearTheEndEndsWithThePicture) {
    CompositeTrace t(100);
    // The peak is refined to about 9.81 s and the picture ends at 10 s, which leaves some 0.19 s.
    // The cut to the picture's end therefore wins over the usual 0.3 s minimum for a spot.
    t.Peak(98, {0.3f, 1.0f, 0.5f});
    t.Detect();
    ASSERT_EQ(t.Events().size(), 1u);
    const TraceSuggestion& e = t.Events()[0];
    EXPECT_GT(e.time, 9.7f);
    EXPECT_NEAR(e.time + e.suggestedDuration, t.a.duration, 1e-5f);
    EXPECT_LT(e.suggestedDuration, 0.3f);
    // The curve covers the shortened span: its last point is the picture's last frame.
    EXPECT_FLOAT_EQ(e.intensityCurve[kTraceCurvePoints - 1], 0.0f);
}

TEST(TraceEvents, APeakAtEitherEndIsNoEvent) {
    CompositeTrace t(40);
    // The first and last frames have a neighbour on one side only, so neither can be a peak,
    // however high it is.
    t.a.frames[0].composite = 1.0f;
    t.a.frames[39].composite = 1.0f;
    t.Detect();
    EXPECT_TRUE(t.Events().empty());
}

TEST(TraceEvents, TheLearnedModelScalesTimingAndWeight) {
    CompositeTrace t(100);
    t.Glow(50);
    t.Peak(50, {0.3f, 1.0f, 0.6f});
    t.model.valid = true;
    t.model.spotDurScale = 2.0f;
    // Added on top of the usual weight: 0.5 + 0.2 = 0.7.
    t.model.weightBias = 0.2f;
    t.Detect();
    ASSERT_EQ(t.Events().size(), 1u);
    EXPECT_FLOAT_EQ(t.Events()[0].suggestedDuration, 0.6f);  // 0.3 doubled
    EXPECT_NEAR(t.Events()[0].suggestedWeightCenter, 0.7f * 0.5f + 0.15f + 0.2f, 1e-6f);
}

TEST(SampleCompositeCurve, FlatSpansAndNormalisedRises) {
    CompositeTrace t(20);
    // A flat span has no range to divide by, so each point is given the middle value, 0.5.
    for (int32_t i = 0; i < 20; ++i) t.a.frames[i].composite = 0.3f;
    float curve[kTraceCurvePoints];
    SampleCompositeCurve(t.a, 0.2f, 1.2f, curve, kTraceCurvePoints);
    for (float v : curve) ASSERT_FLOAT_EQ(v, 0.5f);
    t.a.frames[10].composite = 0.3005f;  // a range below 0.001 is still flat
    SampleCompositeCurve(t.a, 0.5f, 1.5f, curve, kTraceCurvePoints);
    for (float v : curve) ASSERT_FLOAT_EQ(v, 0.5f);
    // The composite now equals the time in seconds, so five points over the first second read 0,
    // 0.25, 0.5, 0.75 and 1. With a lowest value of 0 and a highest of 1, normalising leaves them
    // as they are.
    for (int32_t i = 0; i < 20; ++i) t.a.frames[i].composite = 0.1f * static_cast<float>(i);
    float five[5];
    SampleCompositeCurve(t.a, 0.0f, 1.0f, five, 5);
    const float expected[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (int32_t j = 0; j < 5; ++j) EXPECT_NEAR(five[j], expected[j], 1e-5f) << j;
    // Between frames the composite is interpolated: 0.05 s lands half-way.
    t.a.frames[1].composite = 1.0f;
    float three[3];
    SampleCompositeCurve(t.a, 0.0f, 0.1f, three, 3);
    EXPECT_NEAR(three[1], 0.5f, 1e-5f);
}

}  // namespace
