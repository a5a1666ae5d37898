/*
 * Checks the 256-point weight and intensity curves of events: sampling, reset to a shape's
 * default, and transfer to a layer's shorter envelope. Further tests cover when a curve may be
 * edited, the shown shape name, and small numeric helpers for table lookup, smoothing, spectral
 * tilt and picture traces. Expected values come mostly from ramps and flat curves, where the right
 * answer can be worked out by hand.
 */
#include "core/EventCurves.h"

#include <gtest/gtest.h>

#include "core/FixedText.h"

#include <cmath>
#include <limits>

namespace {
EventCurve Ramp() {
    EventCurve c{};
    // Point i holds its own position, so sampling this curve at p should give p back.
    for (int i = 0; i < kCurvePoints; ++i) c[i] = static_cast<float>(i) / 255.0f;
    return c;
}
}  // namespace

TEST(EventCurves, SampleCurve256InterpolatesAndClampsPosition) {
    EventCurve c = Ramp();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(SampleCurve256(c, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(SampleCurve256(c, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(SampleCurve256(c, 7.0f), 1.0f);
    EXPECT_FLOAT_EQ(SampleCurve256(c, -0.5f), 0.0f);
    // A NaN position reads as the start of the curve instead of reaching the index calculation.
    EXPECT_FLOAT_EQ(SampleCurve256(c, nan), 0.0f);
    c[0] = 0.0f;
    c[1] = 1.0f;
    // Position 0.5 / 255 lies halfway between the first two points, which are now 0 and 1, so
    // interpolation gives 0.5.
    EXPECT_NEAR(SampleCurve256(c, 0.5f / 255.0f), 0.5f, 1e-5f);
}

TEST(EventCurves, WeightAddsOffsetAndClamps) {
    SyncEvent e;
    e.weight.fill(0.8f);
    e.weightOffset = 0.5f;
    // 0.8 + 0.5 is limited to 1. The mean below gives the same, so it includes both the offset and
    // the limit.
    EXPECT_FLOAT_EQ(EventWeightAt(e, 0.3f), 1.0f);
    EXPECT_FLOAT_EQ(EventMeanWeight(e), 1.0f);
    e.weightOffset = -0.3f;
    EXPECT_NEAR(EventMeanWeight(e), 0.5f, 1e-6f);
    e.weight.fill(std::numeric_limits<float>::quiet_NaN());
    // A NaN weight counts as 0 here, so one bad point cannot turn the mean into NaN.
    EXPECT_FLOAT_EQ(EventWeightAt(e, 0.3f), 0.0f);
    EXPECT_FLOAT_EQ(EventMeanWeight(e), 0.0f);
    // Half the curve at 0, half at 1: mean is exactly the half.
    e.weightOffset = 0.0f;
    for (int i = 0; i < kCurvePoints; ++i) e.weight[i] = i < 128 ? 0.0f : 1.0f;
    EXPECT_NEAR(EventMeanWeight(e), 0.5f, 1e-6f);
}

TEST(EventCurves, ArcPeaksWhereAsked) {
    EventCurve c{};
    ResetCurve256(c, 0.5f, 0.0f, 1.0f);
    EXPECT_NEAR(c[0], 0.0f, 1e-6f);
    EXPECT_NEAR(c[255], 0.0f, 1e-6f);
    // The peak at 0.5 falls at point 127.5, between two samples. Neither hits it exactly, hence
    // the wider tolerance.
    EXPECT_NEAR(c[127], 1.0f, 1e-4f);
    EXPECT_NEAR(c[128], 1.0f, 1e-4f);
    for (int i = 1; i < 128; ++i) EXPECT_GE(c[i], c[i - 1]);

    ResetCurve256(c, 0.0f, 0.0f, 1.0f);  // falling half-cosine from 1
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_NEAR(c[255], 0.0f, 1e-6f);
    for (int i = 1; i < 256; ++i) EXPECT_LE(c[i], c[i - 1]);

    // A NaN peak position acts like 0: the curve starts at its high value, 0.6.
    ResetCurve256(c, std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.6f);
    EXPECT_FLOAT_EQ(c[0], 0.6f);
    ResetCurve256(c, 1.0f, 0.0f, 1.0f);  // rising
    EXPECT_NEAR(c[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(c[255], 1.0f);
}

TEST(EventCurves, ShapeDefaults) {
    struct Case {
        int32_t shape;
        float weightAt0;
        float intensityAt0;
        float intensityMid;
    };
    // The passed weight of 0.7 is used by Spot, Scatter and the unknown shape 42; the others start
    // at 0.5. Bloom and Scatter get an arc of intensity that is 0 at the start and 1 at the
    // requested peak.
    const Case cases[] = {
        {ShapeSpot, 0.7f, 0.65f, 0.65f}, {ShapeBloom, 0.5f, 0.0f, 1.0f},
        {ShapeContour, 0.5f, 0.5f, 0.5f}, {ShapeFill, 0.5f, 0.5f, 0.5f},
        {ShapeScatter, 0.7f, 0.0f, 1.0f}, {ShapeClip, 0.5f, 1.0f, 1.0f},
        {ShapeBed, 0.5f, 1.0f, 1.0f},     {42, 0.7f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        EventCurve w{}, in{};
        ResetShapeCurves(c.shape, 0.7f, 0.3f, w, in, 0.5f);
        EXPECT_FLOAT_EQ(w[0], c.weightAt0) << c.shape;
        EXPECT_FLOAT_EQ(w[200], c.weightAt0) << c.shape;
        EXPECT_NEAR(in[0], c.intensityAt0, 1e-6f) << c.shape;
        EXPECT_NEAR(SampleCurve256(in, 0.5f), c.intensityMid, 1e-4f) << c.shape;
    }
}

TEST(EventCurves, ResetIntensityOnlyForArcWithoutUserShape) {
    SyncEvent e;
    e.duration = 4.0f;
    e.syncOffset = 1.0f;
    e.intensity.fill(0.3f);
    // Mode 2 and a chosen user shape each protect the curve from a reset, so the 0.3 fill must
    // survive both calls.
    e.intensityMode = 2;
    ResetIntensityCurve(e);
    EXPECT_FLOAT_EQ(e.intensity[0], 0.3f);
    e.intensityMode = 0;
    e.userShapeIdx = 0;
    ResetIntensityCurve(e);
    EXPECT_FLOAT_EQ(e.intensity[0], 0.3f);
    e.userShapeIdx = -1;
    ResetIntensityCurve(e);
    // The arc peaks at the sync point: syncOffset / duration = 1 / 4.
    EXPECT_NEAR(SampleCurve256(e.intensity, 0.25f), 1.0f, 1e-4f);
}

TEST(EventCurves, LayerEnvelopeFollowsEventWeightOverLayerSpan) {
    SyncEvent e;
    e.time = 12.0f;
    e.syncOffset = 2.0f;  // span 10..14
    e.duration = 4.0f;
    e.shape = ShapeBloom;
    e.weight = Ramp();
    ResultBlock layer;
    layer.startTime = 12.0f;  // second half of the event
    layer.duration = 2.0f;
    SampleEventCurveForBlock(e, layer);
    EXPECT_TRUE(layer.hasAlloyW);
    EXPECT_TRUE(layer.alloyIntLead);
    // The layer covers 12..14 of the event's 10..14, so its envelope runs from position 0.5 to 1
    // of the ramp.
    EXPECT_NEAR(layer.alloyW[0], 0.5f, 1e-4f);
    EXPECT_NEAR(layer.alloyW[31], 1.0f, 1e-4f);
    e.shape = ShapeSpot;
    // The same layer is sampled again, so the flag left by Bloom must be cleared and not merely
    // left unset.
    SampleEventCurveForBlock(e, layer);
    EXPECT_FALSE(layer.alloyIntLead);
}

TEST(EventCurves, EditableAndWeightLane) {
    struct Case {
        int32_t shape;
        int32_t mode;
        bool weightAny;
        bool editable;
        bool lane;
    };
    // Scatter is editable only in mode 2. weightAny closes Bloom, and it closes Contour in mode 0
    // but not in mode 2, while Fill and Bed stay open. The weight lane shows for Spot and for
    // Bloom without weightAny.
    const Case cases[] = {
        {ShapeSpot, 0, false, false, true},     {ShapeClip, 2, false, false, false},
        {ShapeScatter, 0, false, false, false}, {ShapeScatter, 2, false, true, false},
        {ShapeBloom, 0, false, true, true},     {ShapeBloom, 2, true, false, false},
        {ShapeContour, 0, true, false, false},  {ShapeContour, 2, true, true, false},
        {ShapeFill, 0, true, true, false},      {ShapeBed, 0, true, true, false},
        {ShapeBed, 0, false, true, false},
    };
    for (const Case& c : cases) {
        SyncEvent e;
        e.shape = c.shape;
        e.intensityMode = c.mode;
        e.weightAny = c.weightAny;
        EXPECT_EQ(IsEventCurveEditable(e), c.editable) << c.shape << " " << c.mode;
        EXPECT_EQ(EventShowsWeightLane(e), c.lane) << c.shape;
    }
    SyncEvent muted;
    muted.shape = ShapeFill;
    muted.muted = true;
    EXPECT_FALSE(IsEventCurveEditable(muted));
}

TEST(EventCurves, ShapeNamePrefersUserShape) {
    ProjectModel model;
    model.userShapes.resize(1);
    SetFixedText(model.userShapes[0].name, "Whoosh");
    SyncEvent e;
    e.shape = ShapeFill;
    EXPECT_EQ(EventShapeName(model, e), "Fill");
    e.userShapeIdx = 0;
    EXPECT_EQ(EventShapeName(model, e), "Whoosh");
    // An index past the list of user shapes falls back to the built-in name.
    e.userShapeIdx = 3;
    EXPECT_EQ(EventShapeName(model, e), "Fill");
}

TEST(EventCurves, LookupCurve129) {
    float table[kCurveLookupPoints];
    // The table rises steadily, so a value can be turned back into a position in 0..1.
    for (int i = 0; i < kCurveLookupPoints; ++i) table[i] = static_cast<float>(i) * 2.0f;
    EXPECT_FLOAT_EQ(LookupCurve129(table, table[64]), 0.5f);
    EXPECT_FLOAT_EQ(LookupCurve129(table, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(LookupCurve129(table, 999.0f), 1.0f);
    // 3 lies between table[1] = 2 and table[2] = 4. The result is the upper entry's position, with
    // no interpolation.
    EXPECT_FLOAT_EQ(LookupCurve129(table, 3.0f), 2.0f / 128.0f);
}

TEST(EventCurves, SmoothCurveExp) {
    float flat[10];
    for (float& v : flat) v = 0.4f;
    SmoothCurveExp(flat, 10, 0.5f);
    // A flat curve must stay flat up to both ends, which rules out a smoother that starts from
    // zero.
    for (float v : flat) EXPECT_NEAR(v, 0.4f, 1e-6f);
    float two[2] = {0.0f, 1.0f};
    SmoothCurveExp(two, 2, 0.5f);
    EXPECT_FLOAT_EQ(two[0], 0.0f);
    EXPECT_FLOAT_EQ(two[1], 1.0f);
    float step[9] = {0, 0, 0, 0, 1, 1, 1, 1, 1};
    SmoothCurveExp(step, 9, 0.5f);
    // The point before the step rises too, so smoothing also works backwards from later values.
    EXPECT_GT(step[3], 0.0f);
    EXPECT_LT(step[4], 1.0f);
    for (int i = 1; i < 9; ++i) EXPECT_GE(step[i], step[i - 1]);
}

TEST(EventCurves, SpectralTiltProfile) {
    float out[kTiltBands];
    float top = SpectralTiltProfile(0.5f, out);
    float sum = 0.0f;
    for (float v : out) sum += v;
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    // A tilt of 0.5 puts the peak on band 2, and the shares add up to 1. The return value repeats
    // band 4.
    EXPECT_GT(out[2], out[1]);
    EXPECT_GT(out[2], out[3]);
    EXPECT_GT(out[1], out[0]);
    EXPECT_FLOAT_EQ(top, out[4]);
}

TEST(EventCurves, PiecewiseTraceValue) {
    PictureTraceAnalysis trace;
    EXPECT_FLOAT_EQ(PiecewiseCurveValue(trace, 1.0f, TraceMotion), 0.0f);
    trace.fps = 2.0f;
    trace.frames.resize(3);
    for (int i = 0; i < 3; ++i) {
        trace.frames[i].motion = static_cast<float>(i);
        trace.frames[i].accentThr = 10.0f * static_cast<float>(i);
    }
    // At 2 frames per second, 0.25 s is frame 0.5, halfway between motion 0 and 1.
    EXPECT_FLOAT_EQ(PiecewiseCurveValue(trace, 0.25f, TraceMotion), 0.5f);
    EXPECT_FLOAT_EQ(PiecewiseCurveValue(trace, 0.75f, TraceAccentThr), 15.0f);
    // Times past the last frame hold its value, and an unknown channel number reads as 0.
    EXPECT_FLOAT_EQ(PiecewiseCurveValue(trace, 60.0f, TraceMotion), 2.0f);
    EXPECT_FLOAT_EQ(PiecewiseCurveValue(trace, 0.25f, 9), 0.0f);
}
