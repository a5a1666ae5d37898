/*
 * Checks how measured frames become impact, flow, composite, thresholds and shot cuts.
 * MeasuredTrace prepares an accumulator the way a finished measurement would leave it, and
 * AnalyzeTrace then works on it in place. The cut finder, the threshold window and the thresholds
 * are also called directly on hand-made frames, so their limits can be checked without the rest of
 * the analysis. Expected values are worked out from the input numbers beside the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conform/PictureTrace.h"
#include "conform/trace/TraceSignals.h"

namespace {

// A trace of n measured frames at 10 frames per second, slots for more.
PictureTraceAnalysis MeasuredTrace(int32_t n, int32_t room = 0) {
    PictureTraceAnalysis a;
    // The reset comes first, since the frames and the done count set below would otherwise be at
    // its mercy. The duration covers the larger of n and room, so 4 frames with room for 20
    // describe a 2 s picture.
    ResetTraceAccumulator(a, static_cast<float>(std::max(n, room)) / 10.0f, 10.0f);
    a.frames.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) a.frames[i].time = 0.1f * static_cast<float>(i);
    // The count of handled frames is kept apart from the size of the frame list, and numFrames is
    // expected to follow this count.
    a.framesDone.value.store(n);
    return a;
}

// The background cycles through 0, 0.01 and 0.02. Its median and mad are both 0.01, which gives a
// bar of about 0.084, so the fixed minimum of 0.25 decides in these series. Peak positions must be
// below n.
std::vector<TraceFrame> HistogramSeries(int32_t n, std::initializer_list<std::pair<int32_t, float>> peaks) {
    std::vector<TraceFrame> frames(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) frames[i].histogramDiff = 0.01f * static_cast<float>(i % 3);
    for (const auto& [at, value] : peaks) frames[at].histogramDiff = value;
    return frames;
}

TEST(TraceSignals, FourFramesOrFewerEndDoneWithoutEvents) {
    for (int32_t n : {0, 1, 4}) {
        PictureTraceAnalysis a = MeasuredTrace(n, 20);
        // Leftover suggestions from an earlier run must be cleared even though there is too little
        // to analyse.
        a.suggestions.resize(3);
        a.frames.resize(7);  // slots past the last handled frame go
        AnalyzeTrace(a, TraceParams{}, TraceModelPrefs{});
        EXPECT_TRUE(a.present) << n;
        EXPECT_EQ(a.numFrames, n);
        EXPECT_EQ(a.frames.size(), static_cast<size_t>(n));
        EXPECT_TRUE(a.suggestions.empty());
    }
}

// The half width is half the window in frames, at least 2: 1 s at 10 fps gives 5, and 0.49 s gives
// 2.45, which becomes 2. Zero, negative and NaN lengths end at the same minimum.
TEST(TraceSignals, ThresholdWindowHalfWidth) {
    struct Case {
        float seconds, fps;
        int32_t half;
    } cases[] = {{0.4f, 10.0f, 2}, {0.0f, 10.0f, 2}, {0.49f, 10.0f, 2}, {1.0f, 10.0f, 5},
                 {4.0f, 10.0f, 20}, {4.0f, 25.0f, 50}, {-3.0f, 10.0f, 2}, {NAN, 10.0f, 2}};
    for (const Case& c : cases) EXPECT_EQ(TraceThresholdHalfWidth(c.seconds, c.fps), c.half) << c.seconds;
}

// A cut must be a local peak, must not be the first or last frame, and must lie at least three
// frames after the previous cut. When two are closer, the earlier one stays even if the later is
// stronger, as with 0.6 at 10 and 0.9 at 12. In a rising pair the first value is no peak, so the
// later one wins.
TEST(TraceSignals, ShotCutsAreIsolatedHistogramPeaks) {
    struct Case {
        const char* what;
        std::vector<TraceFrame> frames;
        std::vector<int32_t> cuts;
    } cases[] = {
        {"nothing above 0.25", HistogramSeries(40, {{10, 0.24f}, {20, 0.2f}}), {0, 40}},
        {"one cut", HistogramSeries(40, {{10, 0.6f}}), {0, 10, 40}},
        {"two frames apart: the first", HistogramSeries(40, {{10, 0.6f}, {12, 0.9f}}), {0, 10, 40}},
        {"three frames apart: both", HistogramSeries(40, {{10, 0.6f}, {13, 0.9f}}), {0, 10, 13, 40}},
        {"a rising pair: the later", HistogramSeries(40, {{10, 0.5f}, {11, 0.6f}}), {0, 11, 40}},
        {"not at either end", HistogramSeries(40, {{0, 0.9f}, {39, 0.9f}}), {0, 40}},
    };
    for (const Case& c : cases) {
        const TraceShots shots = FindTraceShots(c.frames);
        EXPECT_EQ(shots.cuts, c.cuts) << c.what;
    }
    const TraceShots shots = FindTraceShots(HistogramSeries(40, {{10, 0.6f}}));
    // Each frame knows the first and last frame of its shot, both inclusive, so the cut frame 10
    // belongs to the new shot and frame 9 closes the old one.
    EXPECT_EQ(shots.shotStart[9], 0);
    EXPECT_EQ(shots.shotEnd[9], 9);
    EXPECT_EQ(shots.shotStart[10], 10);
    EXPECT_EQ(shots.shotEnd[39], 39);
    // A busy picture raises the bar above 0.25: med + 5 x 1.4826 x mad.
    std::vector<TraceFrame> busy(41);
    // With frames 20 and 30 replaced, 19 values are 0.1 and 20 are 0.3, so the middle of the 41
    // sorted values is 0.3 and the middle deviation is 0.2.
    for (int32_t i = 0; i < 41; ++i) busy[i].histogramDiff = i % 2 ? 0.3f : 0.1f;
    busy[20].histogramDiff = 1.5f;
    busy[30].histogramDiff = 1.7f;  // 0.3 + 5 x 1.4826 x 0.2 = 1.78 is the bar
    EXPECT_EQ(FindTraceShots(busy).cuts, (std::vector<int32_t>{0, 41}));
    // Going from 1.7 to 1.8 changes neither median nor mad. The bar stays at 1.78 and only this
    // frame passes it.
    busy[30].histogramDiff = 1.8f;
    EXPECT_EQ(FindTraceShots(busy).cuts, (std::vector<int32_t>{0, 30, 41}));
}

TEST(TraceSignals, ThresholdsFollowTheirShotAndSmallWindowsGetTheFloor) {
    std::vector<TraceFrame> frames(12);
    for (int32_t i = 0; i < 12; ++i) frames[i].composite = 0.1f * static_cast<float>(i + 1);
    // The shots are written by hand, so the result does not depend on the cut finder. The middle
    // shot has just two frames.
    TraceShots shots;
    shots.cuts = {0, 5, 7, 12};
    shots.shotStart = {0, 0, 0, 0, 0, 5, 5, 7, 7, 7, 7, 7};
    shots.shotEnd = {4, 4, 4, 4, 4, 6, 6, 11, 11, 11, 11, 11};
    // The half width is 2, but a window never reaches across a cut. Frames 5 and 6 therefore see
    // only two values and get the fixed 0.05.
    const std::vector<float> thr = TraceThresholds(frames, shots, 2, 1.2f, 0.006f);
    EXPECT_FLOAT_EQ(thr[5], 0.05f);  // a shot of two frames
    EXPECT_FLOAT_EQ(thr[6], 0.05f);
    // Frame 0: window 0..2 -> 0.1, 0.2, 0.3; median 0.2, mad 0.1.
    EXPECT_NEAR(thr[0], 0.2f + 1.2f * 1.4826f * 0.1f, 1e-5f);
    // Frame 9: window 7..11 -> 0.8 .. 1.2; median 1.0, mad 0.1 (upper of 0, .1, .1, .2, .2).
    EXPECT_NEAR(thr[9], 1.0f + 1.2f * 1.4826f * 0.1f, 1e-5f);
    // Without any change median and mad are 0, so the minimum passed in is what remains. Even the
    // three-frame windows at the ends use it and not 0.05.
    std::vector<TraceFrame> still(6);
    const std::vector<float> floorOnly = TraceThresholds(still, FindTraceShots(still), 2, 1.6f, 0.012f);
    for (float v : floorOnly) EXPECT_FLOAT_EQ(v, 0.012f);
}

TEST(TraceSignals, ImpactFlowAndCompositeOfABurst) {
    PictureTraceAnalysis a = MeasuredTrace(9);
    a.frames[4].motion = 0.5f;          // the largest: normalised to 1
    a.frames[6].brightnessDelta = 0.1f;
    a.frames[6].histogramDiff = 0.05f;
    AnalyzeTrace(a, TraceParams{}, TraceModelPrefs{});
    const std::vector<TraceFrame>& f = a.frames;
    EXPECT_FLOAT_EQ(f[4].impact, 1.0f);  // a burst of 1 doubles past the clamp
    // The burst stays in its own frame; only flow and the composite spread to neighbours.
    EXPECT_FLOAT_EQ(f[3].impact, 0.0f);
    // D = 0.3, H = 0.1, no burst: 0.3 + 0.5 x (0.1 x 0.3).
    EXPECT_NEAR(f[6].impact, 0.315f, 1e-6f);
    // Flow: the mean of normalised motion over 2 frames either side.
    EXPECT_NEAR(f[4].flow, 0.2f, 1e-6f);
    // Frame 2 averages frames 0 to 4 and just reaches the burst, giving 1/5. Frame 1 stops at
    // frame 3 and gets nothing.
    EXPECT_NEAR(f[2].flow, 0.2f, 1e-6f);
    EXPECT_NEAR(f[1].flow, 0.0f, 1e-6f);
    EXPECT_NEAR(f[0].flow, 0.0f, 1e-6f);
    // Raw composite of frame 4 (no foreground): g = 0.3.
    const float c4 = 0.26f * 0.3f * 0.2f + 0.32f * 1.0f + 0.13f * 0.3f * 1.0f;
    // The neighbours have no motion of their own and carry only the flow term, 0.0156 each. The
    // three-frame mean then brings the 0.3746 of frame 4 down to about 0.135.
    const float c3 = 0.26f * 0.3f * 0.2f, c5 = 0.26f * 0.3f * 0.2f;
    EXPECT_NEAR(f[4].composite, (c3 + c4 + c5) / 3.0f, 1e-5f);
    EXPECT_GT(a.maxCompositeEnergy, 0.001f);
    EXPECT_EQ(a.numFrames, 9);
    EXPECT_TRUE(a.present);
}

TEST(TraceSignals, AStillPictureStillGetsThresholdsAndAMaxCompositeOfOne) {
    PictureTraceAnalysis a = MeasuredTrace(30);
    AnalyzeTrace(a, TraceParams{}, TraceModelPrefs{});
    // The largest composite here is 0, and reporting 1 instead keeps a division by it defined.
    EXPECT_FLOAT_EQ(a.maxCompositeEnergy, 1.0f);
    for (const TraceFrame& f : a.frames) {
        EXPECT_FLOAT_EQ(f.adaptiveThr, 0.006f);
        EXPECT_FLOAT_EQ(f.accentThr, 0.012f);
    }
    EXPECT_TRUE(a.suggestions.empty());
}

TEST(TraceSignals, ALearnedModelWeighsAndRescalesTheComposite) {
    struct Case {
        float learnedMean;
        bool scaled;
    } cases[] = {{0.0005f, false}, {0.001f, false}, {0.2f, true}};
    // Rescaling needs a learned mean above 0.001, and exactly 0.001 is still left alone. With 0.2
    // the factor is 0.2 / 0.09, so frame 5 goes from 0.1 to about 0.222.
    for (const Case& c : cases) {
        PictureTraceAnalysis a = MeasuredTrace(10);
        // On an even ramp the three-frame mean leaves inner frames unchanged, so frame 5 keeps
        // 0.1. Frame 0 has one neighbour and averages 0 and 0.02.
        for (int32_t i = 0; i < 10; ++i) a.frames[i].histogramDiff = 0.02f * static_cast<float>(i);
        TraceModelPrefs model;
        model.valid = true;
        model.w[0] = model.w[1] = model.w[2] = model.w[4] = 0.0f;
        model.w[3] = 1.0f;  // the histogram change alone
        model.defaultCompositeMean = c.learnedMean;
        AnalyzeTrace(a, TraceParams{}, model);
        const float scale = c.scaled ? c.learnedMean / 0.09f : 1.0f;  // the mean of 0, 0.02 .. 0.18
        EXPECT_NEAR(a.frames[5].composite, 0.1f * scale, 1e-5f) << c.learnedMean;
        EXPECT_NEAR(a.frames[0].composite, 0.01f * scale, 1e-5f) << "two values at the ends";
    }
}

}  // namespace
