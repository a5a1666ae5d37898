// The timeline's rules without frames: selection, event order and
// visibility, row packing and the ruler's ticks and points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "ui/UIState.h"
#include "ui/timeline/DrawMode.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/EventsLane.h"
#include "ui/timeline/TimelineRuler.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The folder is a fixed array, so a longer name would be cut to fit and still be terminated.
SyncEvent Event(float time, const char* folder = "", float duration = 1.0f) {
    SyncEvent e;
    e.time = time;
    e.duration = duration;
    std::snprintf(e.folder, sizeof e.folder, "%s", folder);
    return e;
}

TEST(TimelineSelection, ClickRulesTable) {
    // Events 1 and 3 share the linked folder "Doors"; 3 is the earlier one.
    const std::vector<SyncEvent> events = {Event(1.0f), Event(5.0f, "Doors"), Event(2.0f), Event(3.0f, "Doors"),
                                           Event(4.0f, "Hits")};
    // One operation per way of selecting; kClick and kAltClick call the same function and differ
    // only in its last argument.
    enum Op { kOnly, kClick, kAltClick, kShift, kCtrl };
    struct Case {
        const char* name;
        std::set<int32_t> before;
        // A primary of -1 means there is none. The primary may also be an index outside the
        // selected set, as in the first row, where Ctrl empties the set but 2 stays primary.
        int primaryBefore;
        Op op;
        int idx;
        std::set<int32_t> after;
        int primaryAfter;
        // Each case starts on TabTrace, so TabEvents here means that the operation switched the
        // tab. Emptying the selection does not switch it, and neither does a Shift range from a
        // valid primary.
        int tab;
    } cases[] = {
        {"Ctrl on the only selected keeps it primary", {2}, 2, kCtrl, 2, {}, 2, TabTrace},
        {"Ctrl adds", {2}, 2, kCtrl, 0, {0, 2}, 0, TabEvents},
        {"Shift without a primary selects only it", {}, -1, kShift, 4, {4}, 4, TabEvents},
        {"Shift spans by time, not index", {}, 0, kShift, 4, {0, 2, 3, 4}, 0, TabTrace},
        {"Shift from a primary not in the order", {}, 9, kShift, 2, {2}, 2, TabEvents},
        {"a click in a linked group takes the group, earliest primary", {0}, 0, kClick, 1, {1, 3}, 3, TabEvents},
        {"Alt takes only the clicked one", {0}, 0, kAltClick, 1, {1}, 1, TabEvents},
        {"an unlinked folder stays alone", {}, -1, kClick, 4, {4}, 4, TabEvents},
        {"SelectOnly of -1 empties", {1, 2}, 1, kOnly, -1, {}, -1, TabTrace},
    };
    // The times in this order are 1, 2, 3, 4 and 5 s. Shift from event 0 to event 4 takes the
    // first four entries, {0, 2, 3, 4}, and leaves out event 1, which lies between them by index
    // but comes last in time.
    std::vector<int> order = {0, 2, 3, 4, 1};  // by time
    for (const Case& c : cases) {
        UIState ui;
        // Only "Doors" is linked, so a click on event 4 in "Hits" selects that event alone.
        ui.linkedGroups = {"Doors"};
        ui.currentTab = TabTrace;
        ui.selectedEvents = c.before;
        ui.currentEvent = c.primaryBefore;
        switch (c.op) {
            case kOnly: SelectOnly(ui, c.idx); break;
            case kClick: SelectEvent(ui, c.idx, events, false); break;
            case kAltClick: SelectEvent(ui, c.idx, events, true); break;
            case kShift: SelectRange(ui, c.idx, order); break;
            case kCtrl: ToggleSelected(ui, c.idx); break;
        }
        EXPECT_EQ(ui.selectedEvents, c.after) << c.name;
        EXPECT_EQ(ui.currentEvent, c.primaryAfter) << c.name;
        EXPECT_EQ(ui.currentTab, c.tab) << c.name;
    }
}

TEST(TimelineSelection, AMarqueeOfFivePixelsOrLessClears) {
    const std::vector<SyncEvent> events = {Event(1.0f), Event(3.0f, "Doors"), Event(8.0f, "Doors")};
    struct Case {
        float t0, t1;
        // The caller decides whether the drag was wide enough. In the first row 0.5 to 1.2 s does
        // meet event 0, yet the selection is cleared because wide is false.
        bool wide, alt;
        std::set<int32_t> after;
        int primary;
    } cases[] = {
        {0.5f, 1.2f, false, false, {}, -1},
        {1.5f, 3.2f, true, false, {0, 1, 2}, 0},  // the linked group comes along
        {3.2f, 1.5f, true, true, {0, 1}, 0},      // either order; Alt keeps it alone
        {5.0f, 6.0f, true, false, {}, -1},
        {4.0f, 4.0f + 1e-6f, true, true, {1}, 1},  // the block's end touches
    };
    for (const Case& c : cases) {
        UIState ui;
        ui.linkedGroups = {"Doors"};
        // Event 2 is selected beforehand, so a row that expects it gone shows that the marquee
        // replaces the old selection instead of adding to it.
        ui.selectedEvents = {2};
        ui.currentEvent = 2;
        // In the second row 1.5 to 3.2 s meets event 0 (1 to 2 s) and event 1 (3 to 4 s), and
        // event 2 at 8 s joins through the linked folder. With Alt it stays out.
        EndEventsMarquee(ui, events, c.t0, c.t1, c.wide, c.alt);
        EXPECT_EQ(ui.selectedEvents, c.after) << c.t0;
        EXPECT_EQ(ui.currentEvent, c.primary) << c.t0;
    }
}

TEST(TimelineSelection, RemapAfterDeleteDropsAndRenumbers) {
    UIState ui;
    ui.selectedEvents = {1, 2, 4};
    ui.currentEvent = 4;
    ui.buildRequest.kind = BuildRequestEvent;
    ui.buildRequest.eventIdx = 2;
    // Event 2 drops out, 4 becomes 3 and 1 keeps its index, since only indices above the deleted
    // one move down. The primary follows in the same way, and a build request for the deleted
    // event is withdrawn.
    RemapSelectionAfterDelete(ui, 2);
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 3}));
    EXPECT_EQ(ui.currentEvent, 3);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
}

TEST(EventOrder, SortsByTimeWithNaNLastAndHashesOnlyWhenAsked) {
    // The two events at 3 s keep their index order, 0 before 3. NaN needs a place of its own
    // because a plain less-than on it gives no valid order for sorting.
    std::vector<SyncEvent> events = {Event(3.0f), Event(kNaN), Event(1.0f), Event(3.0f)};
    EventOrderCache cache;
    EXPECT_EQ(EventsByTime(cache, events, false), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(cache.hashesTaken, 1);
    events[2].time = 5.0f;  // an edit the change flag did not report
    EXPECT_EQ(EventsByTime(cache, events, false), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(cache.hashesTaken, 1) << "no hashing on a clear flag";
    // With the flag set the events are hashed again, the change to 5 s is noticed and event 2
    // moves behind both events at 3 s.
    EXPECT_EQ(EventsByTime(cache, events, true), (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ(cache.hashesTaken, 2);
    events.push_back(Event(0.0f));
    EXPECT_EQ(EventsByTime(cache, events, false).front(), 4) << "a new count rebuilds";
    std::vector<SyncEvent> none;
    EXPECT_TRUE(EventsByTime(cache, none, false).empty());
}

TEST(EventOrder, VisibleEventsMeetTheLanesAndFollowTheirKeys) {
    std::vector<SyncEvent> events = {Event(0.0f, "", 1.0f), Event(5.0f, "", 2.0f), Event(11.0f, "", 1.0f),
                                     Event(9.5f, "", 1.0f)};
    events[3].syncOffset = 0.6f;  // starts at 8.9, ends 9.9
    // 0..10 s over 100..300 px.
    VisibleEventsCache cache;
    // The result keeps the sequence of this list. Event 2 starts at 11 s, past the end of the view
    // at 10 s, and is left out.
    const std::vector<int> order = {3, 1, 0, 2};
    EXPECT_EQ(CollectVisibleEvents(cache, events, &order, 0.0f, 10.0f, 100.0f, 200.0f, false),
              (std::vector<int>{3, 1, 0}));
    // Moved out of view without raising the flag, so the next call still returns the old three
    // events.
    events[1].time = 20.0f;
    EXPECT_EQ(CollectVisibleEvents(cache, events, &order, 0.0f, 10.0f, 100.0f, 200.0f, false).size(), 3u)
        << "same keys and a clear flag: reused";
    EXPECT_EQ(CollectVisibleEvents(cache, events, &order, 0.0f, 10.0f, 100.0f, 200.0f, true),
              (std::vector<int>{3, 0}));
    // A new view start is a new key and rebuilds with a clear flag. Without an order list the
    // events come by index; the view now covers 10.5 to 20.5 s and meets event 1 at 20 s and event
    // 2 at 11 s.
    EXPECT_EQ(CollectVisibleEvents(cache, events, nullptr, 10.5f, 10.0f, 100.0f, 200.0f, false),
              (std::vector<int>{1, 2}));
}

TEST(EventsLaneRules, RowsPackEventsThatDoNotOverlap) {
    // Event 1 overlaps event 0 and opens row 1. Event 2 starts just after event 0 ends and returns
    // to row 0, until 3.00005 s. Event 3 starts at 3 s, a hair earlier, and still gets row 0, so
    // an overlap that small is tolerated.
    std::vector<SyncEvent> events = {Event(0.0f, "", 2.0f), Event(1.0f, "", 2.0f), Event(2.00005f, "", 1.0f),
                                     Event(3.0f, "", 1.0f)};
    const EventRows rows = PackEventRows(events, {0, 1, 2, 3});
    EXPECT_EQ(rows.rowOf, (std::vector<int>{0, 1, 0, 0}));
    EXPECT_EQ(rows.count, 2);
    EXPECT_EQ(PackEventRows({}, {}).count, 0);
}

TEST(TimelineRuler, MajorStepsFollowTheZoom) {
    struct Case {
        // At 800 px for 10 s a step of 1 s is 80 px wide, and 30 s over a span of 300 s is 80 px
        // as well. The step stops growing at 3600 s, even for a span of 1e6 s.
        float laneWidth, span, step;
    } cases[] = {{800.0f, 10.0f, 1.0f}, {800.0f, 1.0f, 0.1f},     {800.0f, 300.0f, 30.0f},
                 {80.0f, 3601.0f, 3600.0f}, {80.0f, 1e6f, 3600.0f}, {1000.0f, 25.0f, 2.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(RulerMajorStep(c.laneWidth, c.span), c.step) << c.span;
}

TEST(TimelineRuler, NoTickBeforeZeroOrOutsideTheLanes) {
    // The view runs from -3.5 to 6.5 s; a tick at -2 s would fit but lies before zero. In the next
    // check both ends of the view, 4 and 6 s, get a tick.
    const std::vector<float> ticks = RulerTickTimes(-3.5f, 10.0f, 100.0f, 500.0f, 2.0f);
    EXPECT_EQ(ticks, (std::vector<float>{0.0f, 2.0f, 4.0f, 6.0f}));
    EXPECT_EQ(RulerTickTimes(4.0f, 2.0f, 0.0f, 100.0f, 1.0f), (std::vector<float>{4.0f, 5.0f, 6.0f}));
    EXPECT_TRUE(RulerTickTimes(0.0f, 0.0f, 0.0f, 100.0f, 1.0f).empty());
}

TEST(TimelineRuler, ScrubbingSnapsToTheNearestSceneEdgeWithinSixPixels) {
    std::vector<SceneMarker> scenes(2);
    scenes[0].inTime = 1.0f;
    scenes[0].outTime = 2.0f;
    scenes[1].inTime = 2.03f;
    scenes[1].outTime = 5.0f;
    // 100 px per second from x = 0.
    struct Case {
        // The distance is taken from the mouse, not from t: in the last row t is 10 px from the
        // edge at 5 s but the mouse is 6 px away, which still snaps. At 2.02 s the edge at 2.03 s
        // is nearer than the one at 2 s, and halfway between them the earlier one wins.
        float t, mouseX, want;
    } cases[] = {{1.04f, 104.0f, 1.0f}, {1.07f, 107.0f, 1.07f}, {2.01f, 201.0f, 2.0f},
                 {2.02f, 202.0f, 2.03f}, {2.015f, 201.5f, 2.0f}, {4.9f, 494.0f, 5.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SnapToSceneEdge(c.t, c.mouseX, scenes, 0.0f, 10.0f, 0.0f, 1000.0f), c.want);
}

TEST(TimelineRuler, WorkAreaPointsKeepTheirOrder) {
    struct Case {
        // 1 drags the In point and 2 the Out point. A point dragged past the other stops 0.01 s
        // short of it, so In goes to 9.99 against an Out of 10. An Out of -1 is unset and holds
        // nothing back.
        int which;
        float t, in, out, wantIn, wantOut;
    } cases[] = {{1, 12.0f, 4.0f, 10.0f, 9.99f, 10.0f}, {2, 1.0f, 4.0f, 10.0f, 4.0f, 4.01f},
                 {1, 12.0f, 4.0f, -1.0f, 12.0f, -1.0f}, {2, 6.0f, 4.0f, 10.0f, 4.0f, 6.0f}};
    for (const Case& c : cases) {
        float in = c.in, out = c.out;
        DragWorkAreaPoint(c.which, c.t, in, out);
        EXPECT_FLOAT_EQ(in, c.wantIn);
        EXPECT_FLOAT_EQ(out, c.wantOut);
    }
    float in = 8.0f, out = -1.0f;
    // Setting Out at 5 s clears the In at 8 s, since In may not lie after Out.
    ToggleOutGate(5.0f, in, out);
    EXPECT_FLOAT_EQ(out, 5.0f);
    EXPECT_FLOAT_EQ(in, -1.0f);
    // An In at 2 s lies before Out, so Out stays.
    ToggleInGate(2.0f, in, out);
    EXPECT_FLOAT_EQ(in, 2.0f);
    EXPECT_FLOAT_EQ(out, 5.0f);
    ToggleInGate(2.0f, in, out);
    EXPECT_FLOAT_EQ(in, -1.0f) << "a set point clears";
    in = 0.0f;  // In at the very start is set too
    out = -1.0f;
    ToggleInGate(3.0f, in, out);
    EXPECT_FLOAT_EQ(in, -1.0f);
    out = 0.0f;
    ToggleOutGate(3.0f, in, out);
    EXPECT_FLOAT_EQ(out, -1.0f);
}

TEST(TimelineDrawMode, EndsWhenTheSelectionNoLongerFits) {
    ProjectModel model;
    model.totalDuration = 60.0f;
    model.events = {Event(12.0f, "", 2.0f), Event(20.0f, "", 1.0f)};
    model.events[0].shape = ShapeContour;
    UIState ui;
    ui.viewStart = 0.0f;
    ui.viewEnd = 30.0f;
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    ToggleDrawMode(ui, model);
    ASSERT_TRUE(ui.drawMode);
    // The event lasts from 12 to 14 s and the view leaves 0.1 s on either side.
    EXPECT_NEAR(ui.viewStart, 11.9f, 1e-4);
    EXPECT_NEAR(ui.viewEnd, 14.1f, 1e-4);
    CheckDrawMode(ui, model);
    EXPECT_TRUE(ui.drawMode);
    // Draw mode works on a selection that fits it; adding the second event makes the next check
    // leave the mode and bring back the view from before.
    ui.selectedEvents = {0, 1};
    CheckDrawMode(ui, model);
    EXPECT_FALSE(ui.drawMode);
    EXPECT_FLOAT_EQ(ui.viewStart, 0.0f) << "the saved view is back";
    EXPECT_FLOAT_EQ(ui.viewEnd, 30.0f);
}

}  // namespace
