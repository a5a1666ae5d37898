/*
 * Checks how the timeline's rows are measured, how a layer is matched to its group and row, and
 * how rows glide when the delivery view is switched. The row functions work from plain numbers and
 * the layout in the model, so most cases just compare results. The animation keeps state between
 * calls: Step advances the progress, Place then gives each layer's position and remembers it for
 * the next switch. Step also pushes back the shared rebuild time of the delivery plan, so the last
 * test puts its own clock in and sets that time before each check.
 */
#include "ui/timeline/TrackRows.h"

#include <gtest/gtest.h>

#include "core/InterfaceClock.h"
#include "core/ShapeType.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"

TEST(TrackRows, TheTrackHeightFitsTheAreaAndScrollsBelowTheMinimum) {
    // Of the 300 px, 296 are shared out, and each open row takes one px more than its track
    // height. Forty rows at the minimum of 10 need 40 * 11 = 440 px, which leaves 440 - 296 = 144
    // to scroll. Two rows would get 147 px each but stop at 64. In the last case 26.6 is cut down
    // to 26.
    const struct {
        int open, closed;
        float height, range;
    } cases[] = {
        {40, 0, 10.0f, 144.0f},  // (296 - 40) / 40 = 6.4 is below 10
        {2, 0, 64.0f, 0.0f},
        {0, 3, 64.0f, 0.0f},
        {10, 2, 26.0f, 0.0f},    // closed rows of label 8 take 10 px each: (296 - 20 - 10) / 10
    };
    for (const auto& c : cases) {
        // The scroll is passed by reference and corrected in place, so a value far too large must
        // come back as the range itself.
        float scroll = 1000.0f;
        const TrackRowLayout r = LayOutTrackRows(300.0f, 8.0f, c.open, c.closed, scroll);
        EXPECT_FLOAT_EQ(r.trackHeight, c.height) << c.open;
        EXPECT_FLOAT_EQ(r.scrollRange, c.range) << c.open;
        EXPECT_FLOAT_EQ(scroll, c.range) << "the scroll stays inside the range";
        EXPECT_FLOAT_EQ(r.scrollOffset, c.range);
    }
    // The offset used for drawing is cut to whole pixels.
    float scroll = 50.7f;
    EXPECT_FLOAT_EQ(LayOutTrackRows(300.0f, 8.0f, 40, 0, scroll).scrollOffset, 50.0f);
    float below = -3.0f;
    LayOutTrackRows(300.0f, 8.0f, 40, 0, below);
    EXPECT_FLOAT_EQ(below, 0.0f);
}

TEST(TrackRows, AudioFocusFillsTheAreaWithItsRows) {
    // Rows 5 to 7 are three rows: 296 / 3 is 98 whole px, less one for the gap gives 97. The
    // offset skips the five rows above at 98 px each. Forty-one rows in 10 px end at the least
    // height, 2.
    const TrackRowLayout r = LayOutFocusRows(300.0f, 5, 7);
    EXPECT_TRUE(r.focus);
    EXPECT_FLOAT_EQ(r.trackHeight, 97.0f);
    EXPECT_FLOAT_EQ(r.scrollRange, 0.0f);
    EXPECT_FLOAT_EQ(r.scrollOffset, 98.0f * 5.0f);
    EXPECT_LE(3.0f * (r.trackHeight + 1.0f), 300.0f - 4.0f);
    EXPECT_FLOAT_EQ(LayOutFocusRows(10.0f, 0, 40).trackHeight, 2.0f);
}

TEST(TrackRows, LayersFindTheirGroupAndRow) {
    ProjectModel model;
    TrackLayout& layout = model.trackLayout;
    ASSERT_GE(layout.busCount, 3);
    for (int g = 0; g < layout.busCount; ++g) layout.groups[g].lanes = 2;
    SyncEvent spot;
    spot.shape = ShapeSpot;
    SyncEvent fill;
    fill.shape = ShapeFill;
    model.events = {spot, fill};
    ResultBlock layer;
    layer.eventIdx = 0;
    const int home = LayerGroupIndex(model, layer);
    EXPECT_EQ(layout.groups[home].busId, layout.shapeHome[ShapeSpot]);
    // An override on the event beats the home bus of its shape.
    model.events[0].groupOverride = layout.groups[2].busId;
    EXPECT_EQ(LayerGroupIndex(model, layer), 2);
    // Only two events exist, so index 7 has no event to ask and the layer falls to group 0.
    layer.eventIdx = 7;
    EXPECT_EQ(LayerGroupIndex(model, layer), 0);

    // Fill without a home bus goes to the last group in bus order.
    layout.shapeHome[ShapeFill] = -1;
    layer.eventIdx = 1;
    EXPECT_EQ(LayerGroupIndex(model, layer), layout.busOrder[layout.busCount - 1]);

    bool open[kMaxBusses] = {};
    const int g0 = layout.busOrder[0], g1 = layout.busOrder[1], g2 = layout.busOrder[2];
    // With two lanes to a group, the first open group fills rows 0 and 1. The closed one takes up
    // none, so lane 1 of the third group is row 2 + 1.
    open[g0] = open[g2] = true;
    EXPECT_EQ(TrackRowOffset(layout, open, g0, 1), 1);
    EXPECT_EQ(TrackRowOffset(layout, open, g1, 0), -1) << "closed";
    EXPECT_EQ(TrackRowOffset(layout, open, g2, 1), 3);
}

TEST(TrackRows, ASecondSwitchStartsFromWhereTheLayersWereDrawnLast) {
    DeliveryViewAnimation anim;
    anim.Place(7, {10.0f, 20.0f});
    EXPECT_FALSE(anim.Step(false, 1.0f / 60.0f));

    EXPECT_TRUE(anim.Step(true, 0.07f));  // a slow frame counts 1/30 s
    EXPECT_NEAR(anim.progress, (1.0f / 30.0f) / 0.28f, 1e-6f);
    const RowPlace mid = anim.Place(7, {110.0f, 40.0f});
    EXPECT_GT(mid.y, 10.0f);
    EXPECT_LT(mid.y, 110.0f);

    // Back again within 0.28 s: from the place drawn just now, not from 110.
    EXPECT_TRUE(anim.Step(false, 0.0f));
    EXPECT_FLOAT_EQ(anim.progress, 0.0f);
    const RowPlace back = anim.Place(7, {10.0f, 20.0f});
    EXPECT_FLOAT_EQ(back.y, mid.y);
    EXPECT_FLOAT_EQ(back.height, mid.height);

    // Twenty frames at 1/60 s make 0.33 s, longer than the 0.28 s move, so progress must stop at
    // 1.
    for (int i = 0; i < 20; ++i) anim.Step(false, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(anim.progress, 1.0f);
    EXPECT_FLOAT_EQ(anim.Place(7, {10.0f, 20.0f}).y, 10.0f);
    anim.progress = 0.5f;
    EXPECT_FLOAT_EQ(anim.Eased(), 0.5f);
}

// The delivery voice rebuild waits for the move to end, longer on slow frames.
TEST(TrackRows, TheMoveHoldsBackTheDeliveryRebuild) {
    // Static, because a lambda without captures can read it and the clock then follows each change
    // made below.
    static double now = 50.0;
    SetInterfaceClock([] { return now; });
    double& rebuildAt = GetDeliveryPlanState().rebuildAt;
    // The wait is the time left in the move at the current frame rate, plus 0.05 s. A frame of 0.1
    // s moves only 1/30 s, so what remains takes three times as long: about 0.247 * 3 + 0.05 =
    // 0.79 s.
    const struct {
        float frame;
        double atLeast;  // seconds after now
    } cases[] = {
        {1.0f / 60.0f, 0.28 - 1.0 / 60.0 + 0.05},
        {0.1f, (0.28 - 1.0 / 30.0) * 3.0 + 0.05},  // each slow frame moves 1/30 s
    };
    for (const auto& c : cases) {
        rebuildAt = 0.0;
        DeliveryViewAnimation anim;
        EXPECT_TRUE(anim.Step(true, c.frame));
        EXPECT_NEAR(rebuildAt, now + c.atLeast, 1e-4) << c.frame;
    }
    rebuildAt = now + 10.0;
    DeliveryViewAnimation anim;
    anim.Step(true, 1.0f / 60.0f);
    EXPECT_EQ(rebuildAt, now + 10.0) << "a later time stays";
    rebuildAt = 0.0;
    while (anim.progress < 1.0f) {
        now += 1.0 / 60.0;
        anim.Step(true, 1.0f / 60.0f);
    }
    EXPECT_NEAR(rebuildAt, now + 0.05, 1e-3) << "the last frame of the move";
    rebuildAt = 0.0;
    EXPECT_FALSE(anim.Step(true, 1.0f / 60.0f));
    EXPECT_EQ(rebuildAt, 0.0) << "nothing held once still";
    SetInterfaceClock(nullptr);
}
