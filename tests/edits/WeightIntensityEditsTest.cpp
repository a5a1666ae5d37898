/*
 * Tests painting an event's weight or intensity curve and dragging its sync point. Each table case
 * starts a fresh project with one event, makes a first edit that takes an undo step, and continues
 * it with further moves. A single undo must then restore the curves and whatever else the edit
 * changed, such as shape, lock or sync offset. Event indices outside the list must change nothing.
 */
#include "edits/WeightIntensityEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class WeightIntensityEdits : public EditFixture {};

// The same value at every point, so two curves can be compared whole.
EventCurve FlatCurve(float v) {
    EventCurve curve;
    curve.fill(v);
    return curve;
}

TEST_F(WeightIntensityEdits, APaintedCurveUnlocksItsEventAndABloomBecomesAContour) {
    struct Case {
        const char* what;
        int32_t shape;
        bool locked;
        CurveLane lane;
        int32_t wantShape;
        // True where the event was locked beforehand; painting must then report the unlock in its
        // status text.
        bool saysUnlocked;
    } cases[] = {
        {"a locked Spot's weight", ShapeSpot, true, CurveLane::Weight, ShapeSpot, true},
        {"a Bloom's weight stays a Bloom", ShapeBloom, false, CurveLane::Weight, ShapeBloom, false},
        {"a Bloom's intensity makes a Contour", ShapeBloom, false, CurveLane::Intensity, ShapeContour, false},
        {"a locked Fill's intensity", ShapeFill, true, CurveLane::Intensity, ShapeFill, true},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({4.0f});
        SyncEvent& e = model().events[0];
        e.shape = c.shape;
        e.locked = c.locked;
        // Both lanes start at 0.2, so a write to the wrong lane shows.
        e.weight = e.intensity = FlatCurve(0.2f);
        const EditResult result =
            PaintEventCurve(ctx(), 0, c.lane, FlatCurve(0.7f), 0.0f, UndoStep::Take);
        EXPECT_TRUE(result.changed) << c.what;
        EXPECT_EQ(result.status, c.saysUnlocked ? kDrawingUnlockedText : "") << c.what;
        // Read again from the model after the edit, so the checks do not depend on the earlier
        // reference.
        const SyncEvent& now = model().events[0];
        EXPECT_EQ(now.shape, c.wantShape) << c.what;
        EXPECT_FALSE(now.locked) << c.what;
        EXPECT_EQ(c.lane == CurveLane::Weight ? now.weight : now.intensity, FlatCurve(0.7f)) << c.what;
        // The other lane is left alone, even where a Bloom turns into a Contour.
        EXPECT_EQ(c.lane == CurveLane::Weight ? now.intensity : now.weight, FlatCurve(0.2f)) << c.what;
        // Later steps of the stroke continue its one step.
        PaintEventCurve(ctx(), 0, c.lane, FlatCurve(0.9f), 0.0f, UndoStep::Continue);
        // Settling ends the stroke with a curve of its own: 0.8 replaces the 0.9 painted just
        // before.
        SettleEventCurve(ctx(), 0, c.lane, FlatCurve(0.8f), UndoStep::Continue);
        EXPECT_EQ(c.lane == CurveLane::Weight ? model().events[0].weight : model().events[0].intensity,
                  FlatCurve(0.8f))
            << c.what;
        ASSERT_EQ(UndoDepth(), 1u) << c.what;
        // The step was taken before the first paint, so it also brings back the old shape and the
        // lock, not only the curve.
        UndoLastStep(ctx());
        EXPECT_EQ(model().events[0].shape, c.shape) << c.what;
        EXPECT_EQ(model().events[0].locked, c.locked) << c.what;
        EXPECT_EQ(model().events[0].weight, FlatCurve(0.2f)) << c.what;
        EXPECT_EQ(model().events[0].intensity, FlatCurve(0.2f)) << c.what;
    }
    // There is one event at most, so 4 lies past the end and -1 before the start.
    EXPECT_FALSE(
        PaintEventCurve(ctx(), 4, CurveLane::Weight, FlatCurve(1.0f), 0.0f, UndoStep::Take).changed);
    EXPECT_FALSE(SettleEventCurve(ctx(), -1, CurveLane::Weight, FlatCurve(1.0f), UndoStep::Take).changed);
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(WeightIntensityEdits, TheSyncPointIsDraggedWithinItsEvent) {
    struct Case {
        int32_t shape;
        // f is a fraction of the event's 4 s and is held to 0-1: 0.25 gives 1 s, -1 gives 0, and 2
        // gives the full 4 s.
        float f, wantOffset;
    } cases[] = {{ShapeSpot, 0.25f, 1.0f}, {ShapeSpot, -1.0f, 0.0f}, {ShapeBloom, 2.0f, 4.0f}, {ShapeFill, 0.5f, 2.0f}};
    for (const Case& c : cases) {
        Fresh();
        AddEvents({3.0f});
        SyncEvent& e = model().events[0];
        e.shape = c.shape;
        e.duration = 4.0f;
        e.intensity = FlatCurve(0.3f);
        const EditResult result = DragSyncPoint(ctx(), 0, c.f, UndoStep::Take);
        EXPECT_TRUE(result.changed);
        EXPECT_FLOAT_EQ(model().events[0].syncOffset, c.wantOffset) << c.f;
        // The curve is expected to stay flat for a Spot and to differ for a Bloom or a Fill.
        EXPECT_EQ(model().events[0].intensity == FlatCurve(0.3f), c.shape == ShapeSpot)
            << "shapes other than Spot reshape their arc";
        DragSyncPoint(ctx(), 0, 0.5f, UndoStep::Continue);
        ASSERT_EQ(UndoDepth(), 1u);
        // One undo covers both moves and returns the reshaped curve along with the offset.
        UndoLastStep(ctx());
        EXPECT_FLOAT_EQ(model().events[0].syncOffset, 0.0f);
        EXPECT_EQ(model().events[0].intensity, FlatCurve(0.3f));
    }
    EXPECT_FALSE(DragSyncPoint(ctx(), 3, 0.5f, UndoStep::Take).changed);
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace
