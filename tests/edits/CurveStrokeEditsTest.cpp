/*
 * Paints an event's intensity curve in two steps and ends the stroke. PaintCurveStep writes
 * straight into the curve and keeps the last position and the touched range in the track, which
 * EndCurveStroke then uses as the range to smooth. The end takes no undo step of its own, so the
 * one taken by the first paint step has to cover the smoothing too.
 */
#include "edits/CurveStrokeEdits.h"

#include <gtest/gtest.h>

#include "tests/edits/EditFixture.h"

namespace {
class CurveStrokeEdits : public EditFixture {};

TEST_F(CurveStrokeEdits, AStrokeIsOneUndoStepAndItsEndSmoothsOnlyWhatItTouched) {
    AddEvents({0});
    EventCurve& curve = model().events[0].intensity;
    curve.fill(0.0f);
    const EventCurve before = curve;
    CurveStrokeTrack track;
    EXPECT_TRUE(PaintCurveStep(ctx(), curve, track, 0.25f, 1.0f, UndoStep::Take).changed);
    PaintCurveStep(ctx(), curve, track, 0.5f, 1.0f, UndoStep::Continue);
    EXPECT_EQ(track.lastU, 0.5f);
    EXPECT_EQ(track.lastV, 1.0f);
    EXPECT_EQ(curve[128], 1.0f) << "the brush's centre is exact";
    EXPECT_LE(track.lowest, 64);
    EXPECT_GE(track.highest, 128);
    const EventCurve painted = curve;
    EndCurveStroke(curve, track);
    // The brush gives its outermost point no weight, so the lowest touched point is still 0 after
    // painting. Smoothing mixes in its painted neighbours and so raises it.
    EXPECT_GT(curve[static_cast<size_t>(track.lowest)], painted[static_cast<size_t>(track.lowest)])
        << "the stroke's edge is softened";
    for (int i = 0; i < kCurvePoints; ++i) {
        if (i < track.lowest || i > track.highest) {
            EXPECT_EQ(curve[static_cast<size_t>(i)], 0.0f) << i;
        }
    }
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().events[0].intensity, before);

    CurveStrokeTrack untouched;
    const EventCurve kept = model().events[0].intensity;
    EndCurveStroke(model().events[0].intensity, untouched);
    EXPECT_EQ(model().events[0].intensity, kept) << "a stroke that painted nothing smooths nothing";
}
}  // namespace
