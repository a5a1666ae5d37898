/*
 * Covers the edits that decide how an event is built: its shape, intensity mode and scale, bus,
 * number of fill layers and its release for a rebuild. Calls with an index that has no event must
 * report no change. Accepted edits change only the event they name, and the lock is cleared where
 * the new setting or the rebuild has to take effect. Undo is expected to bring back the values
 * from before.
 */
#include "edits/EventShapeEdits.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ShapeChange.h"
#include "core/ShapeType.h"
#include "edits/EventFlagEdits.h"
#include "tests/edits/EditFixture.h"

namespace {
class EventShapeEdits : public EditFixture {};

TEST_F(EventShapeEdits, AShapeChangesOnlyInsideItsFamilyAndUndoBringsItBack) {
    struct Case {
        // Spot goes to Bloom, Bloom to Contour and Fill to Bed, but Spot to Fill and Bed to
        // Scatter cross from one family to another and are refused. Choosing the shape the event
        // already has changes nothing.
        int32_t from, to;
        bool changed;
    } cases[] = {
        {ShapeSpot, ShapeBloom, true},  {ShapeBloom, ShapeContour, true}, {ShapeFill, ShapeBed, true},
        {ShapeSpot, ShapeFill, false},  {ShapeSpot, ShapeSpot, false},     {ShapeBed, ShapeScatter, false},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f});
        // Without layers and voices, the row tests the change of shape on an event that has no
        // sound yet.
        model().blocks.clear();
        mixer().voices.clear();
        model().events[0].shape = c.from;
        const EditResult result = ChangeEventShape(ctx(), 0, c.to, 0.0f, false);
        EXPECT_EQ(result.changed, c.changed) << c.from << " to " << c.to;
        EXPECT_EQ(model().events[0].shape, c.changed ? c.to : c.from) << c.from << " to " << c.to;
        EXPECT_EQ(UndoDepth(), c.changed ? 1u : 0u) << c.from << " to " << c.to;
        if (!c.changed) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(model().events[0].shape, c.from) << c.from << " to " << c.to;
    }
}

TEST_F(EventShapeEdits, TheIntensityModeTakesOnlyKnownModesOfRealEvents) {
    AddEvents({1.0f});
    model().events[0].shape = ShapeContour;
    struct Case {
        int idx;
        int32_t mode;
        bool changed;
    } cases[] = {{0, IntensityFlat, true}, {0, IntensityDrawn, true}, {0, 3, false}, {0, -1, false}, {2, 1, false}};
    // The model is not made fresh between rows, so the steps add up: the two accepted rows leave a
    // depth of 2 and the refused ones must not raise it.
    size_t depth = 0;
    for (const Case& c : cases) {
        const int32_t before = model().events[0].intensityMode;
        const EditResult result = SetEventIntensityMode(ctx(), c.idx, c.mode);
        EXPECT_EQ(result.changed, c.changed) << c.mode;
        EXPECT_EQ(model().events[0].intensityMode, c.changed ? c.mode : before) << c.mode;
        if (c.changed) ++depth;
        EXPECT_EQ(UndoDepth(), depth) << c.mode;
    }
    // Takes back only the second accepted row, so the mode returns to the one the first row set.
    UndoLastStep(ctx());
    EXPECT_EQ(model().events[0].intensityMode, IntensityFlat);
}

TEST_F(EventShapeEdits, ARebuildUnlocksTheEventsAndDrawsAScattersSeedAgain) {
    AddEvents({1.0f, 2.0f, 3.0f});
    for (SyncEvent& e : model().events) e.locked = true;
    model().events[1].shape = ShapeScatter;
    model().events[1].scatterSeed = 77;
    model().events[2].scatterSeed = 5;
    // Index 9 has no event and is left out of the build list, while 1 and 2 are unlocked and
    // listed. Event 0 was not named and keeps its lock.
    const EditResult result = ReleaseForRebuild(ctx(), {1, 2, 9});
    EXPECT_EQ(result.build, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(model().events[0].locked);
    EXPECT_FALSE(model().events[1].locked);
    EXPECT_FALSE(model().events[2].locked);
    EXPECT_EQ(model().events[1].scatterSeed, 0u);
    EXPECT_EQ(model().events[2].scatterSeed, 5u) << "only a Scatter draws its seed again";
    // The unlocking and the new seed belong to one step, so a single undo brings back both the
    // lock and the 77.
    UndoLastStep(ctx());
    EXPECT_TRUE(model().events[1].locked);
    EXPECT_EQ(model().events[1].scatterSeed, 77u);
    EXPECT_TRUE(ReleaseForRebuild(ctx(), {-1}).build.empty());
}

TEST_F(EventShapeEdits, ABusIsSetOnOneEventWhichIsUnlocked) {
    AddEvents({1.0f, 2.0f});
    model().events[1].locked = true;
    EXPECT_TRUE(SetEventBus(ctx(), 1, 3).changed);
    EXPECT_EQ(model().events[1].groupOverride, 3);
    EXPECT_FALSE(model().events[1].locked);
    // An event without a bus of its own holds -1, which is also what the undo below must return
    // to.
    EXPECT_EQ(model().events[0].groupOverride, -1);
    EXPECT_FALSE(SetEventBus(ctx(), 4, 3).changed);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().events[1].groupOverride, -1);
}

TEST_F(EventShapeEdits, AScatterResetPutsItsPeakHalfWayAndAFillTakesItsLayerCount) {
    AddEvents({1.0f, 2.0f});
    struct Case {
        // The scale is 0.5 divided by the highest point of the curve: 0.25 gives 2 and 1 gives
        // 0.5. A curve that is zero throughout cannot be divided by and gets 0.5.
        float peak, wantScale;
    } cases[] = {{0.25f, 2.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}, {0.0f, 0.5f}};
    for (const Case& c : cases) {
        model().events[0].intensity.fill(0.0f);
        model().events[0].intensity[3] = c.peak;
        EXPECT_TRUE(ResetScatterIntensity(ctx(), 0).changed) << c.peak;
        EXPECT_FLOAT_EQ(model().events[0].intensityScale, c.wantScale) << c.peak;
    }
    model().events[1].locked = true;
    EXPECT_TRUE(SetFillLayers(ctx(), 1, 5, UndoStep::Continue).changed);
    EXPECT_EQ(model().events[1].fillLayers, 5);
    EXPECT_FALSE(model().events[1].locked);
    EXPECT_EQ(UndoDepth(), 4u) << "the resets took one step each, the drag's step was its press's";
    EXPECT_FALSE(SetFillLayers(ctx(), 2, 5).changed);
    EXPECT_FALSE(ResetScatterIntensity(ctx(), -1).changed);
}
}  // namespace
