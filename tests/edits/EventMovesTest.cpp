/*
 * Covers three ways of changing events in time: a move that keeps the selection together, a nudge
 * that holds each event at the limits on its own, and a drag of an event's end. Moves and nudges
 * are checked on the event times and also on the starts of the layers and voices, since these must
 * shift by the same amount. The undo depth shows which calls took a step of their own.
 */
#include "edits/EventMoves.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

SyncEvent Event(float time, float duration = 1.0f) {
    SyncEvent e;
    e.time = time;
    e.duration = duration;
    return e;
}

class EventMoves : public EditFixture {};

// Has its own suite name because GoogleTest does not let TEST and TEST_F share one; the rule needs
// only a list of events and no fixture.
TEST(EventMoveRules, AMoveIsLimitedByEverySelectedEvent) {
    const std::vector<SyncEvent> events = {Event(0.5f), Event(3.0f), Event(9.0f)};
    struct Case {
        std::vector<int> selected;
        // For {0, 1} the event at 0.5 s can go back only 0.5 s, so -2 becomes -0.5 for both. For
        // {1, 2} the event at 9 s has 1 s left before 10, so 4 becomes 1. The start is what is
        // limited: that event may reach 10 s although it lasts another second.
        float delta, want;
    } cases[] = {{{0, 1}, -2.0f, -0.5f}, {{1, 2}, 4.0f, 1.0f}, {{1}, 2.0f, 2.0f}, {{0, 1, 2}, 0.7f, 0.7f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(LimitMoveDelta(events, c.selected, c.delta, 10.0f), c.want);
}

TEST_F(EventMoves, AMoveTakesTheEventsTogetherWithTheirLayersAndVoices) {
    struct Case {
        const char* what;
        std::vector<int> indices;
        float delta;
        // In the row held at zero, the event at 1 s allows only -1, so the one at 3 s goes to 2.
        // In the row held at the end, the event at 5 s allows 5, so the one at 3 s goes to 8.
        std::vector<float> want;
    } cases[] = {
        {"forward", {0, 2}, 1.5f, {2.5f, 3.0f, 6.5f}},
        {"held together at zero", {0, 1}, -4.0f, {0.0f, 2.0f, 5.0f}},
        {"held together at the end", {1, 2}, 9.0f, {1.0f, 8.0f, 10.0f}},
        {"too small to see", {1}, 0.00005f, {1.0f, 3.0f, 5.0f}},
        {"nothing valid", {7}, 1.0f, {1.0f, 3.0f, 5.0f}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddEvents({1.0f, 3.0f, 5.0f});
        const EditResult result = MoveEvents(ctx(), c.indices, c.delta, 10.0f);
        // A shift of 0.00005 s counts as no move at all: the times stay exactly as they were and
        // no undo step is taken.
        const bool moved = c.want != std::vector<float>{1.0f, 3.0f, 5.0f};
        EXPECT_EQ(result.changed, moved) << c.what;
        EXPECT_EQ(Times(), c.want) << c.what;
        EXPECT_EQ(LayerStarts(), c.want) << c.what;
        EXPECT_EQ(VoiceStarts(), c.want) << c.what;
        EXPECT_EQ(UndoDepth(), moved ? 1u : 0u) << c.what;
        if (!moved) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(Times(), (std::vector<float>{1.0f, 3.0f, 5.0f})) << c.what;
        EXPECT_EQ(LayerStarts(), (std::vector<float>{1.0f, 3.0f, 5.0f})) << c.what;
        RedoLastStep(ctx());
        EXPECT_EQ(Times(), c.want) << c.what;
    }
}

TEST_F(EventMoves, ANudgeHoldsEachEventOnItsOwnAndARunIsOneUndoStep) {
    AddEvents({0.02f, 3.0f, 9.99f});
    const std::vector<int> all = {0, 1, 2};
    // Event 0 can go back only from 0.02 to 0 while the others move the full 0.04, so the
    // distances between the events change, unlike in a move.
    EditResult result = NudgeEvents(ctx(), all, -0.04f, 10.0f);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(Times(), (std::vector<float>{0.0f, 2.96f, 9.95f}));
    EXPECT_EQ(LayerStarts(), Times()) << "a held event's layers move only as far as it did";
    EXPECT_EQ(VoiceStarts(), Times());
    // Each nudge starts from the times the last one left: event 0 goes from 0 to 0.04 and not back
    // to 0.02. The Continue calls add no step, so one undo returns to the times before the whole
    // run.
    NudgeEvents(ctx(), all, 0.04f, 10.0f, UndoStep::Continue);
    EXPECT_EQ(Times(), (std::vector<float>{0.04f, 3.0f, 9.99f}));
    NudgeEvents(ctx(), all, 0.04f, 10.0f, UndoStep::Continue);
    EXPECT_EQ(Times(), (std::vector<float>{0.08f, 3.04f, 10.0f}));
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(Times(), (std::vector<float>{0.02f, 3.0f, 9.99f}));
    EXPECT_FALSE(NudgeEvents(ctx(), {}, 0.04f, 10.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(EventMoves, AnEndDragStaysAFrameAfterTheStartAndInsideTheProject) {
    struct Case {
        // At 25 fps a frame is 0.04 s: 7.013 s is 175.3 frames and snaps to 175, which is 7 s, and
        // the earliest end for a start at 2 s is 2.04. A mouse time that is not a number gives
        // that earliest end too.
        float mouse, wantEnd;
        int shape;
        bool wantLocked;
        bool wantRescatter;
    } cases[] = {
        {7.013f, 7.0f, ShapeSpot, false, false},   // snapped
        {0.5f, 2.04f, ShapeSpot, false, false},    // a frame after the start
        {kNaN, 2.04f, ShapeSpot, false, false},
        {70.0f, 60.0f, ShapeSpot, false, false},   // the project's end
        {9.0f, 9.0f, ShapeScatter, true, true},    // its sounds placed on release, lock kept
        {6.0f, 6.0f, ShapeScatter, true, false},   // unchanged: nothing to place again
    };
    for (const Case& c : cases) {
        Fresh();
        model().totalDuration = 60.0f;
        model().fps = 25.0f;
        SyncEvent e = Event(2.0f, 4.0f);
        e.shape = c.shape;
        e.locked = true;
        model().events = {e};
        const EditResult result = DragEventEnd(ctx(), 0, c.mouse, UndoStep::Continue);
        EXPECT_NEAR(result.reachedTime, c.wantEnd, 1e-4) << c.mouse;
        EXPECT_NEAR(model().events[0].duration, c.wantEnd - 2.0f, 1e-4) << c.mouse;
        EXPECT_EQ(model().events[0].locked, c.wantLocked) << c.mouse;
        EXPECT_EQ(result.scatterOnRelease, c.wantRescatter ? std::vector<int32_t>{0} : std::vector<int32_t>{})
            << c.mouse;
        // The event starts at 2 s and lasts 4, so an end at 6 s is the one it already has.
        EXPECT_EQ(result.changed, c.wantEnd != 6.0f) << c.mouse;
        EXPECT_EQ(UndoDepth(), 0u) << "the press took the step";
    }
    // A sync point half way in stays half way in; the time stays. Undo takes it back.
    Fresh();
    model().totalDuration = 60.0f;
    model().fps = 25.0f;
    SyncEvent e = Event(3.0f, 4.0f);
    // The event begins at its time less this offset, 3 - 2 = 1 s, so an end dragged to 7 s makes
    // it 6 s long. The offset grows by the same 6 / 4, from 2 to 3.
    e.syncOffset = 2.0f;
    model().events = {e};
    DragEventEnd(ctx(), 0, 7.0f);
    EXPECT_NEAR(model().events[0].duration, 6.0f, 1e-4);
    EXPECT_NEAR(model().events[0].syncOffset, 3.0f, 1e-4);
    EXPECT_FLOAT_EQ(model().events[0].time, 3.0f);
    UndoLastStep(ctx());
    EXPECT_FLOAT_EQ(model().events[0].duration, 4.0f);
    EXPECT_FLOAT_EQ(model().events[0].syncOffset, 2.0f);
    EXPECT_FALSE(DragEventEnd(ctx(), 3, 8.0f).changed) << "no such event";
}

TEST_F(EventMoves, AClipEndDragTrimsWithinItsSource) {
    model().totalDuration = 60.0f;
    SyncEvent e = Event(2.0f, 3.0f);
    e.shape = ShapeClip;
    e.clipSourceOffset = 1.0f;
    e.clipSourceDuration = 3.0f;
    model().events = {e};
    // The end goes from 5 s to 4 s, which leaves 2 s of the clip. The source offset stays at 1, so
    // the part played is 1 to 3 s of the source instead of 1 to 4.
    DragEventEnd(ctx(), 0, 4.0f, UndoStep::Continue);
    EXPECT_NEAR(model().events[0].duration, 2.0f, 1e-3);
    EXPECT_NEAR(model().events[0].clipSourceDuration, 2.0f, 1e-3) << "the source range follows";
    EXPECT_NEAR(model().events[0].clipSourceOffset, 1.0f, 1e-3);
}
}  // namespace
