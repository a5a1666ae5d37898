#include "ui/timeline/TimelineNavigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ProjectModel.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineFrame.h"

namespace {
UIState ViewOf(float start, float span) {
    UIState ui;
    ui.viewStart = start;
    ui.viewEnd = start + span;
    return ui;
}

float Span(const UIState& ui) { return ui.viewEnd - ui.viewStart; }

// Draw mode on one event from 12 s to 14 s, entered from a wide view.
UIState DrawnOn12To14() {
    UIState ui = ViewOf(11.9f, 2.2f);
    ui.drawMode = true;
    ui.drawModeSavedView = true;
    ui.drawSpanStart = 12.0f;
    ui.drawSpanEnd = 14.0f;
    return ui;
}
}  // namespace

TEST(ZoomView, KeepsTheSpanBetweenHalfASecondAndTheProjectLength) {
    struct Case {
        float start, span, factor, anchor, length;
        float wantStart, wantSpan;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {10.0f, 20.0f, 0.7f, 20.0f, 120.0f, 13.0f, 14.0f},   // around the anchor
        {50.0f, 0.6f, 0.7f, 50.3f, 120.0f, 50.05f, 0.5f},    // floor, anchor kept at its share
        {0.0f, 100.0f, 1.4f, 50.0f, 120.0f, 0.0f, 120.0f},   // ceiling at the length
        {100.0f, 10.0f, 1.4f, 110.0f, 120.0f, 96.0f, 14.0f},
        {110.0f, 10.0f, 1.4f, 110.0f, 120.0f, 106.0f, 14.0f},  // the end of the project holds
        {0.0f, 10.0f, 1.4f, 0.0f, 0.0f, 0.0f, 0.5f},          // an empty project shows 0.5 s
        {5.0f, 10.0f, nan, 8.0f, 120.0f, 7.85f, 0.5f},         // a broken factor gives the floor
        {5.0f, 0.0f, 2.0f, 8.0f, 120.0f, 7.75f, 0.5f},        // no span: the anchor is the middle
        {2.0f, 10.0f, 0.5f, 0.0f, 120.0f, 1.0f, 5.0f},
        {1.0f, 10.0f, 2.0f, 5.0f, 120.0f, 0.0f, 20.0f},      // never before 0
    };
    for (const Case& c : cases) {
        UIState ui = ViewOf(c.start, c.span);
        ZoomView(ui, c.factor, c.anchor, c.length);
        EXPECT_NEAR(ui.viewStart, c.wantStart, 1e-4f) << c.start << " " << c.span << " x" << c.factor;
        EXPECT_NEAR(Span(ui), c.wantSpan, 1e-4f) << c.start << " " << c.span << " x" << c.factor;
    }
}

TEST(ZoomView, WheelOnATwoMinuteProjectStaysInsideItsLimits) {
    UIState ui = ViewOf(30.0f, 60.0f);
    for (int i = 0; i < 40; ++i) {
        ZoomView(ui, WheelZoomFactor(4.0f), 61.0f, 120.0f);
        EXPECT_GE(Span(ui), 0.5f);
    }
    EXPECT_FLOAT_EQ(Span(ui), 0.5f);
    for (int i = 0; i < 40; ++i) {
        ZoomView(ui, WheelZoomFactor(-9.0f), 61.0f, 120.0f);
        EXPECT_LE(Span(ui), 120.0f);
        EXPECT_GE(ui.viewStart, 0.0f);
        EXPECT_LE(ui.viewEnd, 120.0f + 1e-3f);
    }
    EXPECT_FLOAT_EQ(Span(ui), 120.0f);
}

TEST(ZoomView, WheelFactorIsOnePointOneEightPerNotchUpToFour) {
    struct Case {
        float wheel, want;
    };
    const Case cases[] = {{0.0f, 1.0f},
                          {1.0f, 1.0f / 1.18f},
                          {-1.0f, 1.18f},
                          {2.0f, 1.0f / (1.18f * 1.18f)},
                          {9.0f, std::pow(1.18f, -4.0f)},
                          {-9.0f, std::pow(1.18f, 4.0f)}};
    for (const Case& c : cases) EXPECT_NEAR(WheelZoomFactor(c.wheel), c.want, 1e-5f) << c.wheel;
}

TEST(ZoomView, DrawModeHoldsTheViewOverTheDrawnEvents) {
    UIState ui = DrawnOn12To14();
    ZoomView(ui, 1.4f, 13.0f, 60.0f);
    EXPECT_FLOAT_EQ(Span(ui), 2.2f);
    EXPECT_FLOAT_EQ(ui.viewStart, 11.9f);
    ZoomView(ui, 0.7f, 14.0f, 60.0f);
    EXPECT_NEAR(Span(ui), 1.54f, 1e-5f);
    EXPECT_NEAR(ui.viewStart, 14.0f - 1.54f * (2.1f / 2.2f), 1e-4f);
    PanView(ui, -30.0f, 60.0f, true);
    EXPECT_FLOAT_EQ(ui.viewStart, 11.9f);
    PanView(ui, 30.0f, 60.0f, true);
    EXPECT_NEAR(ui.viewStart, 14.1f - 1.54f, 1e-4f);
    PanView(ui, 60.0f, 60.0f, false);  // the trace view's zone pans over the whole project
    EXPECT_NEAR(ui.viewStart, 60.0f - 1.54f, 1e-4f);
    // Without a saved view draw mode leaves zoom and pan free.
    ui.drawModeSavedView = false;
    ZoomView(ui, 1.4f, 30.0f, 60.0f);
    EXPECT_NEAR(Span(ui), 1.54f * 1.4f, 1e-4f);
}

TEST(ZoomView, FittingTheDrawnEventsAgainShowsThemWithTheirMargin) {
    UIState ui = DrawnOn12To14();
    ui.viewStart = 0.0f;
    ui.viewEnd = 50.0f;
    FitDrawnEvents(ui, 60.0f);
    EXPECT_FLOAT_EQ(ui.viewStart, 11.9f);
    EXPECT_NEAR(ui.viewEnd, 14.1f, 1e-5f);
    ui.drawModeSavedView = false;
    ui.viewStart = 3.0f;
    FitDrawnEvents(ui, 60.0f);
    EXPECT_FLOAT_EQ(ui.viewStart, 3.0f);
}

TEST(Navigation, MiddleDragPansInsideTheProject) {
    struct Case {
        float start, seconds, want;
    };
    const Case cases[] = {{1.0f, 2.0f, 3.0f}, {5.0f, -9.0f, 0.0f}, {5.0f, 30.0f, 6.0f}, {0.0f, 6.0f, 6.0f}};
    for (const Case& c : cases) {
        UIState ui = ViewOf(c.start, 4.0f);
        PanView(ui, c.seconds, 10.0f, true);
        EXPECT_FLOAT_EQ(ui.viewStart, c.want) << c.start << " " << c.seconds;
        EXPECT_FLOAT_EQ(Span(ui), 4.0f);
    }
}

TEST(Navigation, HorizontalThumbShowsTheShareAndDragsRelatively) {
    UIState ui = ViewOf(0.0f, 4.0f);
    ScrollThumb thumb = HorizontalThumb(ui, 10.0f, 100.0f, 200.0f);
    EXPECT_FLOAT_EQ(thumb.size, 80.0f);  // 40 % of the bar
    EXPECT_FLOAT_EQ(thumb.pos, 100.0f);
    DragHorizontalThumb(ui, 60.0f, 200.0f, 10.0f);
    EXPECT_FLOAT_EQ(ui.viewStart, 3.0f);
    EXPECT_FLOAT_EQ(HorizontalThumb(ui, 10.0f, 100.0f, 200.0f).pos, 160.0f);
    DragHorizontalThumb(ui, 500.0f, 200.0f, 10.0f);  // fully right
    EXPECT_FLOAT_EQ(ui.viewStart, 6.0f);
    EXPECT_FLOAT_EQ(ui.viewEnd, 10.0f);
    EXPECT_FLOAT_EQ(HorizontalThumb(ui, 10.0f, 100.0f, 200.0f).pos, 220.0f);
    DragHorizontalThumb(ui, -900.0f, 200.0f, 10.0f);
    EXPECT_FLOAT_EQ(ui.viewStart, 0.0f);
    // A tiny share keeps a thumb one can grab, inside the bar.
    UIState narrow = ViewOf(9.99f, 0.01f);
    thumb = HorizontalThumb(narrow, 10.0f, 100.0f, 200.0f);
    EXPECT_FLOAT_EQ(thumb.size, 20.0f);
    EXPECT_FLOAT_EQ(thumb.pos, 280.0f);
}

TEST(Navigation, VerticalThumbFollowsTheTrackScroll) {
    ScrollThumb thumb = VerticalThumb(50.0f, 10.0f, 100.0f, 100.0f, 100.0f);
    EXPECT_FLOAT_EQ(thumb.size, 50.0f);
    EXPECT_FLOAT_EQ(thumb.pos, 35.0f);
    EXPECT_FLOAT_EQ(VerticalThumb(0.0f, 10.0f, 100.0f, 10.0f, 1000.0f).size, 24.0f);
    EXPECT_FLOAT_EQ(VerticalScrollAt(60.0f, 10.0f, 100.0f, 50.0f, 100.0f), 50.0f);
    EXPECT_FLOAT_EQ(VerticalScrollAt(0.0f, 10.0f, 100.0f, 50.0f, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ(VerticalScrollAt(500.0f, 10.0f, 100.0f, 50.0f, 100.0f), 100.0f);
}

TEST(Navigation, PlaybackJumpsOrTurnsThePage) {
    struct Case {
        float playhead;
        bool playing;
        float want;
    };
    const Case cases[] = {
        {10.0f + 1.6f * 4.0f, true, 16.4f - 0.4f},  // far right: the playhead lands at 10 %
        {9.0f, true, 9.0f - 0.4f},                   // left of the view: jumps too
        {14.5f, true, 14.5f - 0.08f},                // just out: a page turn
        {16.0f, true, 16.0f - 0.08f},                // 1.5 spans is still a page turn
        {12.0f, true, 10.0f},                        // inside: nothing
        {10.0f, true, 10.0f},                        // at either edge still inside
        {14.0f, true, 10.0f},
        {30.0f, false, 10.0f},                       // stopped: nothing
        {59.9f, true, 56.0f},                        // clamped to the project's end
    };
    for (const Case& c : cases) {
        UIState ui = ViewOf(10.0f, 4.0f);
        ui.playing = c.playing;
        ui.playheadTime = c.playhead;
        FollowPlayhead(ui, 60.0f);
        EXPECT_NEAR(ui.viewStart, c.want, 1e-4f) << c.playhead;
        EXPECT_NEAR(Span(ui), 4.0f, 1e-4f);
    }
}

namespace {
// One headless frame of the lane zone's input over lanes from x 100, 800 px
// wide, with the track area from y 300 scrolling by range.
void WheelFrame(UIState& ui, float wheel, bool shift, float mouseY, float range, float wheelH = 0.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(500.0f, mouseY);
    io.MouseWheel = wheel;
    io.MouseWheelH = wheelH;
    io.KeyShift = shift;
    ImGui::NewFrame();
    ProjectModel model;
    model.totalDuration = 120.0f;
    TimelineFrame f;
    f.model = &model;
    f.ui = &ui;
    f.laneX = 100.0f;
    f.laneWidth = 800.0f;
    f.zoneHovered = true;
    TrackAreaExtent track;
    track.top = 300.0f;
    track.bottom = 500.0f;
    track.scrollRange = range;
    HandleLaneZoneInput(f, track);
    ImGui::Render();
}
}  // namespace

TEST(Navigation, ShiftWheelOverAScrollableTrackAreaDoesNotZoom) {
    headless::CreateContext();
    struct Case {
        bool shift;
        float mouseY, range;
        bool zooms;
    };
    const Case cases[] = {{true, 350.0f, 100.0f, false},
                          {false, 350.0f, 100.0f, true},
                          {true, 250.0f, 100.0f, true},   // above the track area
                          {true, 350.0f, 0.0f, true}};    // nothing to scroll
    for (const Case& c : cases) {
        UIState ui = ViewOf(10.0f, 20.0f);
        WheelFrame(ui, 1.0f, c.shift, c.mouseY, c.range);
        EXPECT_EQ(Span(ui) < 19.0f, c.zooms) << c.shift << " " << c.mouseY << " " << c.range;
        if (c.zooms) { EXPECT_NEAR(Span(ui), 20.0f / 1.18f, 1e-3f); }
    }
    ImGui::DestroyContext();
}

// The toolkit's horizontal wheel (a tilt wheel, a trackpad's sideways swipe)
// scrolls the lanes through time: positive towards the start, as the toolkit
// scrolls its own windows.
TEST(Navigation, TheHorizontalWheelScrollsTheLanesThroughTime) {
    headless::CreateContext();
    struct Case {
        float wheel, wheelH;
        bool shift;
        float start, span;
    };
    const Case cases[] = {
        {0.0f, -1.0f, false, 10.0f + 0.06f * 20.0f, 20.0f},  // to the right: later
        {0.0f, 2.0f, false, 10.0f - 2.0f * 0.06f * 20.0f, 20.0f},
        {0.0f, 30.0f, false, 0.0f, 20.0f},                    // stops at the start
        {1.0f, -0.5f, false, 10.0f + 10.0f * (1.0f - 1.0f / 1.18f), 20.0f / 1.18f},  // mostly up: a zoom
        {0.0f, -1.0f, true, 10.0f, 20.0f},                    // Shift: the track area takes it
    };
    for (const Case& c : cases) {
        UIState ui = ViewOf(10.0f, 20.0f);
        WheelFrame(ui, c.wheel, c.shift, 350.0f, 100.0f, c.wheelH);
        EXPECT_NEAR(ui.viewStart, c.start, 1e-3f) << c.wheel << " " << c.wheelH << " " << c.shift;
        EXPECT_NEAR(Span(ui), c.span, 1e-3f) << c.wheel << " " << c.wheelH;
    }
    ImGui::GetIO().MouseWheelH = 0.0f;
    ImGui::DestroyContext();
}
