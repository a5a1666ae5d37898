// The curve lanes' brush over frames: who may be painted, one undo step and
// one smoothing per stroke, a Bloom turning Contour, Scatter rebuilds.
#include "ui/timeline/WeightIntensityLanes.h"

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "edits/CurveBrush.h"
#include "tests/common/TestProject.h"

namespace {
// 100 px per second from x = 0, lanes 100 px high from y = 200.
constexpr float kTop = 200.0f, kHeight = 100.0f;

// The sync offset of 0 makes time and start the same, so an event at 1 s begins at x = 100. Bloom
// alone gets the Arc mode.
SyncEvent EventAt(int32_t shape, float start, float duration) {
    SyncEvent e;
    e.shape = shape;
    e.time = start;
    e.duration = duration;
    e.syncOffset = 0.0f;
    e.weight.fill(0.5f);
    e.intensity.fill(0.5f);
    e.intensityScale = 1.0f;
    e.intensityMode = shape == ShapeBloom ? IntensityArc : IntensityDrawn;
    return e;
}

// Feeds pointer samples straight to StepLaneStroke, without ImGui. The stroke lives in global
// state between samples, so it is cleared before and after each test.
class LanesTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        GetCurveStroke() = CurveStroke{};
        // 1000 pixels show 10 s from 0, so x = 150 is 1.5 s.
        map_.x = 0.0f;
        map_.width = 1000.0f;
        map_.viewStart = 0.0f;
        map_.viewSpan = 10.0f;
    }
    void TearDown() override {
        GetCurveStroke() = CurveStroke{};
        ModelFixture::TearDown();
    }
    // One pointer sample, as a frame would deliver it. Held samples start or continue a stroke and
    // a sample with held false ends it, so a test must send that one to see smoothing, toasts or
    // rebuilds. The result tells whether the lane took the pointer, not whether anything was
    // painted.
    bool Step(CurveLane lane, bool held, float x, float y, bool alt = true) {
        LanePointer p;
        p.held = held;
        p.alt = alt;
        p.x = x;
        p.y = y;
        return StepLaneStroke(TestProject(), GetUIState(), GetCurveStroke(), lane, p, map_, kTop, kHeight);
    }
    LaneMapping map_;
};

// Weight refuses a bypassed weight as well as Scatter, Bed and Clip. Intensity accepts a Bloom
// even in Arc mode, since painting turns it into a Contour, but refuses a Spot in Arc mode and a
// Clip.
TEST_F(LanesTest, OnlyTheRightSelectedEventsArePainted) {
    struct Case {
        CurveLane lane;
        int32_t shape;
        bool weightAny;
        int32_t mode;
        bool want;
    };
    const Case cases[] = {
        {CurveLane::Weight, ShapeSpot, false, IntensityArc, true},
        {CurveLane::Weight, ShapeFill, false, IntensityDrawn, true},
        {CurveLane::Weight, ShapeSpot, true, IntensityArc, false},
        {CurveLane::Weight, ShapeScatter, false, IntensityDrawn, false},
        {CurveLane::Weight, ShapeBed, false, IntensityDrawn, false},
        {CurveLane::Weight, ShapeClip, false, IntensityDrawn, false},
        {CurveLane::Intensity, ShapeBloom, false, IntensityArc, true},
        {CurveLane::Intensity, ShapeContour, false, IntensityDrawn, true},
        {CurveLane::Intensity, ShapeSpot, false, IntensityArc, false},
        {CurveLane::Intensity, ShapeScatter, false, IntensityDrawn, true},
        {CurveLane::Intensity, ShapeClip, false, IntensityDrawn, false},
    };
    for (const Case& c : cases) {
        SyncEvent e = EventAt(c.shape, 1.0f, 2.0f);
        e.weightAny = c.weightAny;
        e.intensityMode = c.mode;
        EXPECT_EQ(LaneEligible(c.lane, e), c.want) << c.shape << " " << static_cast<int>(c.lane);
    }
}

TEST_F(LanesTest, AStrokeOverNoEligibleEventChangesNothing) {
    model().events.push_back(EventAt(ShapeSpot, 1.0f, 2.0f));
    model().events.push_back(EventAt(ShapeSpot, 5.0f, 2.0f));
    GetUIState().selectedEvents = {0};
    const std::vector<SyncEvent> before = model().events;
    // The selected event covers x 100 to 300 and the other 500 to 700. The stroke crosses only the
    // unselected one, yet the lane still claims the pointer.
    for (float x = 450.0f; x < 700.0f; x += 20.0f) EXPECT_TRUE(Step(CurveLane::Weight, true, x, 220.0f));
    Step(CurveLane::Weight, false, 700.0f, 220.0f);
    EXPECT_EQ(UndoDepth(), 0u);
    EXPECT_EQ(model().events[1].weight, before[1].weight) << "not selected";
    EXPECT_FALSE(GetCurveStroke().weightActive);
    // Without Alt or draw mode, or while busy, the lane does not paint.
    EXPECT_FALSE(Step(CurveLane::Weight, true, 150.0f, 220.0f, false));
    GetBusyWork().busy = true;
    EXPECT_FALSE(Step(CurveLane::Weight, true, 150.0f, 220.0f));
    GetBusyWork().busy = false;
    // Draw mode stands in for Alt, which is not held in the next step.
    GetUIState().drawMode = true;
    EXPECT_TRUE(Step(CurveLane::Weight, true, 150.0f, 220.0f, false));
}

TEST_F(LanesTest, OneStrokeIsOneUndoStepSmoothedOnceOnRelease) {
    SyncEvent e = EventAt(ShapeContour, 1.0f, 2.56f);  // 256 px: one pixel per point
    e.weightOffset = 0.1f;
    model().events.push_back(e);
    GetUIState().selectedEvents = {0};
    // The test runs the same brush on its own copy, so the comparison covers the lane's mapping
    // and the order of its calls rather than the brush's arithmetic.
    EventCurve expect = e.weight;
    // An empty range that each paint call widens; it later limits the smoothing to the points the
    // stroke touched.
    int lowest = kCurvePoints, highest = -1;
    // Negative values mean there is no previous point yet, so the first sample is not joined to
    // anything.
    float lastU = -1.0f, lastV = -1.0f;
    const float xs[] = {120.0f, 140.0f, 200.0f, 260.0f};
    const float ys[] = {220.0f, 230.0f, 260.0f, 240.0f};
    for (int i = 0; i < 4; ++i) {
        Step(CurveLane::Weight, true, xs[i], ys[i]);
        const float u = (xs[i] - 100.0f) / 256.0f;
        // The lane shows the curve plus its offset, so the offset is taken off before storing: y =
        // 220 is 0.8 on the lane and 0.7 in the curve.
        const float v = std::clamp(1.0f - (ys[i] - kTop) / kHeight - 0.1f, 0.0f, 1.0f);
        PaintCurve256(expect, u, v, lastU, lastV, lowest, highest);
        lastU = u;
        lastV = v;
        EXPECT_EQ(model().events[0].weight, expect) << "painted live, not yet smoothed";
    }
    EXPECT_EQ(UndoDepth(), 1u);
    Step(CurveLane::Weight, false, 260.0f, 240.0f);
    SmoothCurve256(expect, lowest, highest);
    EXPECT_EQ(model().events[0].weight, expect);
    // A second sample without the button must find no stroke to finish, or the curve would be
    // smoothed again with every idle frame.
    Step(CurveLane::Weight, false, 260.0f, 240.0f);
    EXPECT_EQ(model().events[0].weight, expect) << "smoothed once";
    EXPECT_EQ(UndoDepth(), 1u);
    Step(CurveLane::Weight, true, 200.0f, 240.0f);
    EXPECT_EQ(UndoDepth(), 2u) << "the next stroke is the next step";
}

// A build keeps a locked event's sounds: drawing unlocks it, says so once the
// stroke ends, and the stroke's undo step locks it again.
TEST_F(LanesTest, DrawingOnALockedEventUnlocksItAndSaysSo) {
    // The events cover x 100 to 300 and 400 to 600, so the brush at 150 touches only the first
    // although both are selected and locked.
    model().events.push_back(EventAt(ShapeContour, 1.0f, 2.0f));
    model().events.push_back(EventAt(ShapeContour, 4.0f, 2.0f));
    model().events[0].locked = model().events[1].locked = true;
    GetUIState().selectedEvents = {0, 1};
    GetStatusToast() = StatusToast{};
    Step(CurveLane::Weight, true, 150.0f, 220.0f);
    EXPECT_FALSE(model().events[0].locked);
    EXPECT_TRUE(model().events[1].locked) << "only what the brush touched";
    EXPECT_TRUE(GetStatusToast().text.empty()) << "said when the stroke ends";
    Step(CurveLane::Weight, false, 150.0f, 220.0f);
    EXPECT_EQ(GetStatusToast().text, kDrawingUnlockedText);
    // The undo step must hold the state from before the unlocking, so one undo brings back curve
    // and lock together.
    UndoLastStep(TestProject());
    EXPECT_TRUE(model().events[0].locked);

    // An unlocked event is drawn on without a word.
    model().events[0].locked = false;
    GetStatusToast() = StatusToast{};
    Step(CurveLane::Intensity, true, 150.0f, 220.0f);
    Step(CurveLane::Intensity, false, 150.0f, 220.0f);
    EXPECT_TRUE(GetStatusToast().text.empty());
}

TEST_F(LanesTest, AStrokeEndingOutsideEveryEventIsNotSmoothed) {
    model().events.push_back(EventAt(ShapeContour, 1.0f, 2.56f));
    GetUIState().selectedEvents = {0};
    Step(CurveLane::Weight, true, 200.0f, 210.0f);
    const EventCurve painted = model().events[0].weight;
    // The event ends at x = 356. A sample at 900 must neither paint nor draw a line from the last
    // point to the event's edge.
    Step(CurveLane::Weight, true, 900.0f, 210.0f);
    Step(CurveLane::Weight, false, 900.0f, 210.0f);
    EXPECT_EQ(model().events[0].weight, painted);
}

// The shape has to change before painting, within the same undo step. The stored value is the
// pointer's value divided by the scale: 0.4 / 0.5 = 0.8. At x = 228 the position is 128 / 256,
// which is point 128, and x = 240 falls on point 140.
TEST_F(LanesTest, PaintingABloomsIntensityMakesItAContourFirst) {
    model().events.push_back(EventAt(ShapeBloom, 1.0f, 2.56f));
    model().events[0].intensityScale = 0.5f;
    GetUIState().selectedEvents = {0};
    Step(CurveLane::Intensity, true, 228.0f, 260.0f);  // v 0.4 over a scale of 0.5
    EXPECT_EQ(model().events[0].shape, ShapeContour);
    EXPECT_NEAR(model().events[0].intensity[128], 0.8f, 1e-5f);
    EXPECT_EQ(UndoDepth(), 1u);
    Step(CurveLane::Intensity, true, 240.0f, 260.0f);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_NEAR(model().events[0].intensity[140], 0.8f, 1e-5f);
}

TEST_F(LanesTest, ReleasingAnIntensityStrokeRebuildsTheScatterOnce) {
    model().events.push_back(EventAt(ShapeScatter, 1.0f, 2.0f));
    model().events.push_back(EventAt(ShapeContour, 4.0f, 2.0f));
    GetUIState().selectedEvents = {0, 1};
    // These samples stay within the Scatter at x 100 to 300. No rebuild may happen while the
    // button is held; the release brings the only one.
    for (float x = 120.0f; x < 260.0f; x += 20.0f) Step(CurveLane::Intensity, true, x, 250.0f);
    EXPECT_EQ(rebuilds_, 0);
    Step(CurveLane::Intensity, false, 260.0f, 250.0f);
    EXPECT_EQ(rebuilds_, 1);
    // x = 450 lies in the Contour at 400 to 600. The Scatter is still selected, but this stroke
    // did not touch it, so the count stays.
    Step(CurveLane::Intensity, true, 450.0f, 250.0f);
    Step(CurveLane::Intensity, false, 450.0f, 250.0f);
    EXPECT_EQ(rebuilds_, 1) << "a Contour needs no scatter";
}

TEST_F(LanesTest, TheWeightLaneNeedsAnEligibleSelectionTheIntensityLaneDoesNot) {
    model().events.push_back(EventAt(ShapeScatter, 1.0f, 2.0f));
    model().events.push_back(EventAt(ShapeSpot, 4.0f, 0.01f));  // one pixel wide
    GetUIState().selectedEvents = {0};
    EXPECT_FALSE(Step(CurveLane::Weight, true, 150.0f, 220.0f)) << "a Scatter has no weight to paint: a click selects";
    GetUIState().selectedEvents = {1};
    // A Spot in Arc mode is not eligible for intensity, yet the lane takes the pointer. The weight
    // lane would leave it to selection in such a case.
    model().events[1].intensityMode = IntensityArc;
    EXPECT_TRUE(Step(CurveLane::Intensity, true, 400.5f, 220.0f)) << "intensity paints with Alt alone";
    Step(CurveLane::Intensity, false, 400.5f, 220.0f);
    // The event covers x 400 to 401. It is eligible, so the lane claims the stroke, but its width
    // leaves nothing to paint and no undo step is made.
    EXPECT_TRUE(Step(CurveLane::Weight, true, 400.5f, 220.0f)) << "too narrow: still a stroke, nothing painted";
    EXPECT_EQ(UndoDepth(), 0u);
    Step(CurveLane::Weight, false, 400.5f, 220.0f);
}

TEST_F(LanesTest, TheBrushFindsEventsByTheirStartNotTheirSyncPoint) {
    SyncEvent e = EventAt(ShapeContour, 3.0f, 2.56f);
    e.syncOffset = 2.0f;  // sounds from 1 s
    model().events.push_back(e);
    GetUIState().selectedEvents = {0};
    // The start is 3 - 2 = 1 s, so the event covers x 100 to 356 and 228 is its middle. Measured
    // from the sync point it would begin at x = 300 and the brush would miss it.
    Step(CurveLane::Weight, true, 228.0f, 200.0f);  // u 0.5, v 1
    EXPECT_FLOAT_EQ(model().events[0].weight[128], 1.0f);
    EXPECT_EQ(UndoDepth(), 1u);
}

}  // namespace
