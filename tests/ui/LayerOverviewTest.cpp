// What the track area draws over and behind layer clips: the level a Fill or
// Bed layer's curves leave, the chunk and piece marks, and the heat strip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/CachedAudio.h"
#include "ui/timeline/HeatStrip.h"
#include "ui/timeline/LayerEnvelope.h"
#include "ui/timeline/LayerMarks.h"

namespace {
// A voice of the given length whose overview is a flat 0.8, so any other level in a result comes
// from a gain.
CachedAudio Voice(float seconds) {
    CachedAudio v;
    v.duration = seconds;
    v.overviewPeak.Assign(std::vector<float>(kOverviewColumns, 0.8f));
    return v;
}
}  // namespace

TEST(LayerEnvelope, TheGainFollowsTheIntensityCurveFillCurveAndMaskingCut) {
    CachedAudio v = Voice(4.0f);
    EXPECT_FLOAT_EQ(EventEnvelopeAt(v, 1.0f, true), 1.0f) << "no curves";
    EventCurve ramp;
    // Rises from 0 at the first point to 1 at the last, so over the 4 s voice the time 2 s reads
    // 0.5.
    for (int i = 0; i < kCurvePoints; ++i) ramp[i] = static_cast<float>(i) / (kCurvePoints - 1);
    v.intensityCurve = &ramp;
    v.isBedEvent = true;  // gated: the curve as it stands
    EXPECT_NEAR(EventEnvelopeAt(v, 2.0f, true), 0.5f, 1e-3);
    // The curve value c becomes 0.3 + 0.7 * c for a voice that is not a bed: 0 gives 0.3 and 0.5
    // gives 0.65.
    v.isBedEvent = false;  // a floor of 0.3 stays
    EXPECT_NEAR(EventEnvelopeAt(v, 0.0f, true), 0.3f, 1e-5);
    EXPECT_NEAR(EventEnvelopeAt(v, 2.0f, true), 0.65f, 1e-3);
    // 0.5 * 4 is 2, clamped to 1, and 0.3 + 0.7 * 1 is 1.
    v.intensityScale = 4.0f;
    EXPECT_NEAR(EventEnvelopeAt(v, 2.0f, true), 1.0f, 1e-5) << "clamped before the floor";
    v.intensityScale = 1.0f;
    v.intensityCurve = nullptr;

    v.hasFillGain = true;
    // The curve is flat, so the result is 0.5 wherever the 8 s span places the reading.
    v.fillGain.fill(0.5f);
    v.fillGainSpan = 8.0f;
    EXPECT_NEAR(EventEnvelopeAt(v, 1.0f, true), 0.5f, 1e-5);
    v.hasDeconGain = true;
    v.deconGain.fill(0.5f);
    // The two gains multiply: 0.5 * 0.5. With the last argument false the cut is left out and the
    // fill gain remains.
    EXPECT_NEAR(EventEnvelopeAt(v, 1.0f, true), 0.25f, 1e-5);
    EXPECT_NEAR(EventEnvelopeAt(v, 1.0f, false), 0.5f, 1e-5) << "the cut only when asked";
    EXPECT_FLOAT_EQ(EventEnvelopeAt(Voice(0.0f), 1.0f, true), 1.0f) << "no length";
}

TEST(LayerEnvelope, TheOverviewIsComputedOncePerChangeOfItsInputs) {
    // Starts with no stored overviews, so the first request below has to compute. The recompute
    // count is read as a difference from here, whatever earlier tests added to it.
    ClearEnvelopeOverviews();
    CachedAudio v = Voice(2.0f);
    v.hasIntGain = true;
    v.intGain.fill(0.5f);
    const int64_t before = EnvelopeOverviewRecomputes();
    uint64_t key1 = 0, key2 = 0;
    // The arguments after the voice are the layer's id, whether to apply the cut, the frame number
    // and where to put the key.
    const std::vector<float>* a = EnvelopeOverview(v, 7, true, 1, &key1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->size(), v.overviewPeak.size());
    // The flat 0.8 overview times the 0.5 gain.
    EXPECT_NEAR((*a)[100], 0.4f, 1e-5);
    EnvelopeOverview(v, 7, true, 2, &key2);
    EXPECT_EQ(key1, key2);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 1) << "unchanged: reused";
    // One changed point out of the whole curve must give a new key, or the old overview would stay
    // on screen.
    v.intGain[200] = 0.1f;
    EnvelopeOverview(v, 7, true, 3, &key2);
    EXPECT_NE(key1, key2);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 2);
    // The voice is the same, but the id is part of what an overview is stored under. The key
    // pointer may be null.
    EnvelopeOverview(v, 8, true, 3, nullptr);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 3) << "another layer";

    // Unused for 600 frames: dropped at the next 600th frame, so computed again.
    TrimEnvelopeOverviews(600);
    // Layer 8 was last used at frame 3, which is 597 frames before the trim at 600, so it is still
    // there.
    EnvelopeOverview(v, 8, true, 601, nullptr);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 3);
    TrimEnvelopeOverviews(1200);
    // By frame 1200 layer 7 has been idle since frame 3 and is dropped, while layer 8 was used 599
    // frames ago. One more idle frame would have put it at the limit.
    EnvelopeOverview(v, 7, true, 1201, nullptr);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 4);
    EnvelopeOverview(v, 8, true, 1201, nullptr);
    EXPECT_EQ(EnvelopeOverviewRecomputes(), before + 4) << "used at 601: kept";
    ClearEnvelopeOverviews();
}

TEST(LayerMarks, OnlyMarksInViewAreKept) {
    // A 400 px clip from x = 100 shown from 150 to 350.
    const float times[] = {0.05f, 0.2f, 0.5f, 0.62f, 0.9f};
    // Times and lengths are fractions of the clip. The starts fall at x = 120, 180, 300, 348 and
    // 460, and the lengths are 40, 4, 8, 8 and 8 px.
    const float lengths[] = {0.1f, 0.01f, 0.02f, 0.02f, 0.02f};
    // 120 and 460 lie outside the view. 348 is exactly 2 px from the right edge at 350, and the
    // test is strict, so it goes too.
    auto ticks = LayerMarksInView(times, lengths, 5, 100.0f, 400.0f, 150.0f, 350.0f, false);
    ASSERT_EQ(ticks.size(), 2u) << "piece starts strictly inside, 2 px in";
    EXPECT_FLOAT_EQ(ticks[0].left, 180.0f);
    EXPECT_FLOAT_EQ(ticks[1].left, 300.0f);
    // With the right edge at 301 the mark at 300 is less than 2 px inside, which leaves 180.
    EXPECT_TRUE(LayerMarksInView(times, lengths, 5, 100.0f, 400.0f, 150.0f, 301.0f, false).size() == 1u);

    // Crosses: the first join (120 +- 20) still reaches 2 px into view and is clamped.
    auto crosses = LayerMarksInView(times, lengths, 5, 100.0f, 400.0f, 135.0f, 350.0f, true);
    // A cross reaches half its length to either side, so 348 now counts: it spans 344 to 352. 460
    // is still out of view.
    ASSERT_EQ(crosses.size(), 4u);
    EXPECT_FLOAT_EQ(crosses[0].left, 135.0f);
    EXPECT_FLOAT_EQ(crosses[0].right, 140.0f);
    // Half of 4 px would be 2, so the minimum of 3 applies: 180 - 3.
    EXPECT_FLOAT_EQ(crosses[1].left, 177.0f) << "at least 3 px either side";
    // 352 is cut back to the view's right edge at 350.
    EXPECT_FLOAT_EQ(crosses[3].right, 351.0f - 1.0f);
    EXPECT_TRUE(LayerMarksInView(times, lengths, 0, 100.0f, 400.0f, 150.0f, 350.0f, true).empty());

    // With the count held at 3, the marks fade as the clip narrows, from full at 400 px to none at
    // 10 px.
    EXPECT_FLOAT_EQ(ChunkMarkStrength(400.0f, 3), 1.0f);
    EXPECT_FLOAT_EQ(ChunkMarkStrength(40.0f, 3), 0.5f);
    EXPECT_FLOAT_EQ(ChunkMarkStrength(10.0f, 3), 0.0f);
}

TEST(HeatStrip, BandsPileUpOnlyWhenSeveralLayersSoundTogether) {
    std::vector<ResultBlock> layers(3);
    for (ResultBlock& b : layers) {
        b.startTime = 0.0f;
        b.duration = 10.0f;
        b.weight = 0.5f;
    }
    // The third layer now sounds from 20 to 30 s, apart from the other two.
    layers[2].startTime = 20.0f;
    // The overlap is the sum of the layers' levels over the loudest one, less 1: two equal layers
    // give 2 - 1, and a single layer gives 0.
    const float two = BandOverlapAt(layers, 5.0f, 2);
    EXPECT_NEAR(two, 1.0f, 1e-5) << "two equal layers: the sum is twice the loudest";
    EXPECT_FLOAT_EQ(BandOverlapAt(layers, 25.0f, 2), 0.0f) << "one layer dominates";
    EXPECT_FLOAT_EQ(BandOverlapAt(layers, 10.0f, 2), 0.0f) << "the end is outside";
    EXPECT_FLOAT_EQ(BandOverlapAt(layers, 5.0f, 5), 0.0f);
    layers[1].layerGain = 0.5f;
    // Half the gain makes the sum 1.5 times the loudest, so 0.5 is left.
    EXPECT_NEAR(BandOverlapAt(layers, 5.0f, 2), 0.5f, 1e-5);
    layers[1].muted = true;
    EXPECT_FLOAT_EQ(BandOverlapAt(layers, 5.0f, 2), 0.0f);
    layers[1].muted = false;
    layers[1].layerGain = 1.0f;
    layers[1].deconOffset = 6.0f;  // sounds 6..16
    // At 5 s the shifted layer has not begun, though its startTime is still 0.
    EXPECT_FLOAT_EQ(BandOverlapAt(layers, 5.0f, 2), 0.0f);
    layers[1].hasDeconGain = true;
    for (int i = 0; i < kDeconGainPoints; ++i) layers[1].deconGain[i] = 0.25f;
    EXPECT_NEAR(BandOverlapAt(layers, 7.0f, 2), 0.25f, 1e-5) << "the cut scales the layer";
    // A curved cut is read between its points.
    for (int i = 0; i < kDeconGainPoints; ++i) layers[1].deconGain[i] = static_cast<float>(i * i) / 961.0f;
    // The cut is read from the shifted start at 6 s: 0.1 s of 10 s is 0.01 of the 31 steps between
    // points, so 0.31 of the way from 0 to 1/961.
    EXPECT_NEAR(BandOverlapAt(layers, 6.1f, 2), 0.31f / 961.0f, 1e-6);
    EXPECT_NEAR(BandOverlapAt(layers, 9.0f, 2), 86.7f / 961.0f, 1e-5);  // 9.3 points in: 81 + 0.3 * 19
    layers[2].startTime = 8.0f;  // a third full layer: the cut one adds its share
    // Two full layers and the cut one sum to 2 + 0.09 of the loudest; less 1, that is 1.09.
    EXPECT_NEAR(BandOverlapAt(layers, 9.0f, 2), 1.0f + 86.7f / 961.0f, 1e-5);
}

TEST(HeatStrip, TheStripIsRecomputedOnlyWhenLayersOrViewChange) {
    std::vector<ResultBlock> layers(2);
    for (ResultBlock& b : layers) b.duration = 10.0f;
    HeatStripCache cache;
    const int64_t before = HeatStripRecomputes();
    EXPECT_TRUE(RefreshHeatStrip(cache, layers, 0.0f, 20.0f, 100.0f, 400.0f));
    // Values lie column by column with kHeatBands entries each, so a cell is column * kHeatBands +
    // band.
    ASSERT_EQ(cache.values.size(), 100u * kHeatBands) << "one column per 4 px";
    EXPECT_GT(cache.values[0 * kHeatBands + 2], 0.5f);
    // 20 s over 100 columns is 0.2 s a column, which puts column 60 at 12 s, after the layers end
    // at 10 s.
    EXPECT_FLOAT_EQ(cache.values[60 * kHeatBands + 2], 0.0f) << "12 s: nothing sounds";
    EXPECT_FALSE(RefreshHeatStrip(cache, layers, 0.0f, 20.0f, 100.0f, 400.0f));
    EXPECT_EQ(HeatStripRecomputes(), before + 1);
    // From here each refresh differs from the one before in a single input: a weight, the view's
    // start, its width, then a layer's cut flag. Each must cause a recompute by itself.
    layers[0].weight = 0.9f;
    EXPECT_TRUE(RefreshHeatStrip(cache, layers, 0.0f, 20.0f, 100.0f, 400.0f));
    EXPECT_TRUE(RefreshHeatStrip(cache, layers, 1.0f, 20.0f, 100.0f, 400.0f));
    EXPECT_TRUE(RefreshHeatStrip(cache, layers, 1.0f, 20.0f, 100.0f, 404.0f));
    layers[1].hasDeconGain = true;
    EXPECT_TRUE(RefreshHeatStrip(cache, layers, 1.0f, 20.0f, 100.0f, 404.0f));
    // The first refresh and the four changes; the repeated call added none.
    EXPECT_EQ(HeatStripRecomputes(), before + 5);
}
