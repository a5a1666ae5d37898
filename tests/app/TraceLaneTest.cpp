// The trace lane in headless frames: the threshold and its direction, the
// arrow keys, the context menu on a hovered marker, a click on empty lane,
// and the live preview while an analysis appends frames.
#include <SDL.h>
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "TraceFixture.h"
#include "tests/conform/trace/TraceFlashClip.h"
#include "ui/timeline/TraceCandidates.h"
#include "tests/common/TestProject.h"

namespace {

class TraceLaneTest : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        if (IsSkipped()) return;
        ImGuiIO& io = ImGui::GetIO();
        // ImGui looks arrow keys up through this map, so they must point at the scancodes PressKey
        // uses as indices.
        io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
        io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    }
    // One frame with the key down and one with it up, so that the next call is a new press and not
    // a held key. Shift is held for the first frame only.
    static void PressKey(int scancode, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyShift = shift;
        io.KeysDown[scancode] = true;
        Frame();
        io.KeysDown[scancode] = false;
        io.KeyShift = false;
        Frame();
    }
    static void RightClick(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        // The hover frame comes first, so the item under the pointer is already known as hovered
        // when the button goes down.
        headless::MouseAt(at, false);
        Frame();
        io.MouseDown[1] = true;
        Frame();
        io.MouseDown[1] = false;
        Frame();
    }
    static void ShiftClick(ImVec2 at) {
        ImGui::GetIO().KeyShift = true;
        Click(at);
        ImGui::GetIO().KeyShift = false;
    }
    // The last item of the open popup, clicked where it is drawn.
    static bool ClickLastPopupItem() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            // Windows of closed popups stay in ImGui's list but are no longer active.
            if (!w->Active || !(w->Flags & ImGuiWindowFlags_Popup)) continue;
            const float row = ImGui::GetFontSize();
            // Aims at the middle of the last text row: up from the window's bottom by the padding
            // and then half a font height.
            headless::MouseAt(ImVec2(w->Pos.x + 30.0f, w->Pos.y + w->Size.y - w->WindowPadding.y - row * 0.5f), false);
            Frame();
            headless::MouseAt(ImGui::GetIO().MousePos, true);
            Frame();
            headless::MouseAt(ImGui::GetIO().MousePos, false);
            Frame();
            return true;
        }
        // No popup is open; callers assert on the result so that a missing menu does not pass as a
        // click without effect.
        return false;
    }
};

TEST_F(TraceLaneTest, ThresholdAtTheTopKeepsOnlyTheStrongestAndBelowShowsAll) {
    // Threshold 0.5 and keep-above are the defaults here. 0.99995 is just below 1, and the last
    // one is strong but of the Fill type.
    LoadTrace({Traced(2, 1.0f), Traced(4, 0.99995f), Traced(6, 0.9f), Traced(8, 0.3f), Traced(10, 1.0f, TraceSuggestFill)});
    Frames(2);
    ASSERT_GT(LaneHeight(), 20.0f);
    // 30 px in from the left, well away from the direction handle at the right end.
    const float x = LastTimelineFrame().laneX + 30.0f;
    // The pointer goes 60 px above the lane, and the threshold must stop at exactly 1.
    Drag(ImVec2(x, ThresholdY()), ImVec2(x, LaneTop() - 60.0f));
    EXPECT_EQ(GetPictureTraceBlock().detail, 1.0f);
    // Index 1 still passes at a threshold of 1 because the comparison has a small tolerance. The
    // Fill one is shown too, though it is left out of the count.
    EXPECT_EQ(ShownTracedEvents(), (std::vector<int32_t>{0, 1, 4}));
    EXPECT_EQ(CountThresholdItems(), 2) << "a Fill transient never counts";

    // The handle at the line's right end flips the direction.
    const TimelineFrame& f = LastTimelineFrame();
    Click(ImVec2(f.laneX + f.laneWidth - 10.0f, ThresholdY()));
    EXPECT_FALSE(GetPictureTraceBlock().keepAbove);
    // With the direction turned, everything at or below 1 passes, so all five are shown and four
    // are counted.
    EXPECT_EQ(ShownTracedEvents(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(CountThresholdItems(), 4);
}

TEST(TraceThreshold, AValueExactlyOnTheThresholdPassesEitherWay) {
    for (bool above : {true, false}) EXPECT_TRUE(PassesTraceThreshold(0.42f, 0.42f, above));
    // The tolerance works on the failing side in both directions: 0.00005 off still passes, 0.0002
    // off does not.
    EXPECT_TRUE(PassesTraceThreshold(0.41995f, 0.42f, true));
    EXPECT_TRUE(PassesTraceThreshold(0.42005f, 0.42f, false));
    EXPECT_FALSE(PassesTraceThreshold(0.4198f, 0.42f, true));
    EXPECT_FALSE(PassesTraceThreshold(0.4202f, 0.42f, false));
}

TEST(TraceThreshold, ValuesBetweenFramesAndShapedRatios) {
    // Only the time is given here; the composites 0, 2 and 4 are set in the copies below.
    const TraceFrame frames[3] = {{0.0f}, {0.1f}, {0.2f}};
    TraceFrame withComposite[3];
    for (int i = 0; i < 3; ++i) {
        withComposite[i] = frames[i];
        withComposite[i].composite = static_cast<float>(i) * 2.0f;
    }
    // 0.05 s at 10 frames per second is position 0.5, halfway between 0 and 2. A time past the end
    // gives the last frame's value, and a rate of 0 or no frames gives 0.
    EXPECT_FLOAT_EQ(TraceValueAt(withComposite, 3, 10.0f, 0.05f, &TraceFrame::composite), 1.0f);
    EXPECT_FLOAT_EQ(TraceValueAt(withComposite, 3, 10.0f, 5.0f, &TraceFrame::composite), 4.0f);
    EXPECT_EQ(TraceValueAt(withComposite, 3, 0.0f, 0.05f, &TraceFrame::composite), 0.0f);
    EXPECT_EQ(TraceValueAt(withComposite, 0, 10.0f, 0.05f, &TraceFrame::composite), 0.0f);
    // A maximum close to zero gives 0 instead of a huge quotient, and a value above the maximum is
    // held at 1. Between them the curve lifts small values: a quarter becomes about 0.369.
    EXPECT_EQ(ShapedRatio(0.5f, 1e-7f), 0.0f);
    EXPECT_NEAR(ShapedRatio(0.25f, 1.0f), 0.369f, 0.001f);
    EXPECT_EQ(ShapedRatio(3.0f, 1.0f), 1.0f);
}

TEST_F(TraceLaneTest, ArrowsWalkTheShownTracedEvents) {
    // At the default threshold of 0.5 the items 0, 2 and 3 are shown; item 1 with 0.2 is not.
    LoadTrace({Traced(2, 0.8f), Traced(4, 0.2f), Traced(6, 0.9f), Traced(8, 0.7f)});
    Frame();
    PressKey(SDL_SCANCODE_RIGHT);
    // Kind 0 is a traced event and kind 1 an imported marker; -1 means there is no current item.
    EXPECT_EQ(State().currentTraceKind, 0);
    EXPECT_EQ(State().currentTraceItem, 0) << "Right with no current item goes to the first shown";
    EXPECT_FLOAT_EQ(GetUIState().playheadTime, 2.0f);
    PressKey(SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(State().currentTraceItem, 2) << "the one below the threshold is skipped";
    EXPECT_EQ(State().selectedTraceEvents, (std::vector<int32_t>{0, 2}));
    PressKey(SDL_SCANCODE_LEFT, true);
    // Shift with the opposite arrow takes item 2 out of the selection again, while it remains the
    // current item.
    EXPECT_EQ(State().selectedTraceEvents, (std::vector<int32_t>{0}));
    EXPECT_EQ(State().currentTraceItem, 2);

    State().currentTraceKind = -1;
    State().currentTraceItem = -1;
    PressKey(SDL_SCANCODE_LEFT);
    EXPECT_EQ(State().currentTraceItem, 3) << "Left with no current item goes to the last shown";
    // An arrow without Shift also drops the selection left from before.
    EXPECT_TRUE(State().selectedTraceEvents.empty());
    EXPECT_FLOAT_EQ(GetUIState().playheadTime, 8.0f);
    PressKey(SDL_SCANCODE_RIGHT);
    EXPECT_EQ(State().currentTraceItem, 3) << "nothing after the last";
}

TEST_F(TraceLaneTest, ARightClickOnAHoveredMarkerActsOnItAlone) {
    LoadTrace({Traced(3, 0.9f)});
    State().importedMarkers = {Marker(6), Marker(9)};
    State().importedMarkers[0].include = 0;
    Frames(2);
    // Near the lane's bottom, on the marker's line and not on its head, where a click would switch
    // it.
    RightClick(ImVec2(X(6), LaneTop() + LaneHeight() - 10.0f));
    EXPECT_EQ(State().applyMarkers, (std::vector<int32_t>{0}));
    EXPECT_TRUE(State().applyTraceEvents.empty());
    // "Import" is disabled while the picked marker is off.
    ASSERT_TRUE(ClickLastPopupItem());
    Frame();
    // The click on the disabled item does nothing and leaves the menu open, so the same menu can
    // be clicked again below without another right click.
    EXPECT_FALSE(State().applyRequested);
    EXPECT_TRUE(TestProject().model.events.empty());
    State().importedMarkers[0].include = 1;
    // Draws the open menu once more, now with "Import" enabled.
    Frame();
    ASSERT_TRUE(ClickLastPopupItem());
    Frames(2);
    ASSERT_EQ(TestProject().model.events.size(), 1u) << "the tab imports the picked marker";
    EXPECT_FLOAT_EQ(TestProject().model.events[0].time, 6.0f);
}

TEST_F(TraceLaneTest, AClickOnEmptyLaneClearsUnlessShiftIsHeld) {
    // Keeping what lies below 0.98 shows both events, and it puts the threshold line near the
    // lane's top, out of the way of the clicks and drags near its bottom.
    LoadTrace({Traced(3, 0.9f), Traced(5, 0.95f)}, 0.98f, false);
    State().importedMarkers = {Marker(7)};
    Frames(2);
    const auto pick = [] {
        State().currentTraceKind = 0;
        State().currentTraceItem = 1;
        State().selectedTraceEvents = {0, 1};
        State().selectedMarkers = {0};
    };
    // 15 s is well past the last item, the marker at 7 s.
    const ImVec2 empty(X(15), LaneTop() + LaneHeight() - 8.0f);
    pick();
    ShiftClick(empty);
    EXPECT_EQ(State().currentTraceItem, 1);
    EXPECT_EQ(State().selectedTraceEvents, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(State().selectedMarkers, (std::vector<int32_t>{0}));
    Click(empty);
    EXPECT_EQ(State().currentTraceKind, -1);
    EXPECT_EQ(State().currentTraceItem, -1);
    EXPECT_TRUE(State().selectedTraceEvents.empty());
    EXPECT_TRUE(State().selectedMarkers.empty());

    // A range picks what lies within it.
    Drag(ImVec2(X(2), LaneTop() + LaneHeight() - 8.0f), ImVec2(X(6), LaneTop() + LaneHeight() - 8.0f));
    EXPECT_EQ(State().selectedTraceEvents, (std::vector<int32_t>{0, 1}));
    // The range 2..6 s takes in the events at 3 and 5 but not the marker at 7.
    EXPECT_TRUE(State().selectedMarkers.empty());
}

TEST_F(TraceLaneTest, AClickOnAHeadSwitchesTheItemAndOnItsLineMakesItCurrent) {
    LoadTrace({Traced(3, 0.9f)});
    State().importedMarkers = {Marker(8)};
    Frames(2);
    // 6 px below the top is the head, which switches the item off: include for a marker, accepted
    // for a traced event. The line further down makes the item current and takes the playhead to
    // it.
    Click(ImVec2(X(8), LaneTop() + 6.0f));
    EXPECT_EQ(State().importedMarkers[0].include, 0);
    Click(ImVec2(X(3), LaneTop() + 6.0f));
    EXPECT_FALSE(GetPictureTraceBlock().analysis.suggestions[0].accepted);
    Click(ImVec2(X(8), LaneTop() + LaneHeight() - 10.0f));
    EXPECT_EQ(State().currentTraceKind, 1);
    EXPECT_EQ(State().currentTraceItem, 0);
    EXPECT_FLOAT_EQ(GetUIState().playheadTime, 8.0f);
}

// The analysis writes frames past the room its stated duration reserved while
// the lane draws them: the frames never move and the read stops at the room.
TEST_F(TraceLaneTest, ALiveReadLongerThanItsDurationNeverMovesTheFrames) {
    const std::string clip = testclips::TraceFlashes();
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(testclips::Open(GetVideoPlayer(), clip));
    GetVideoPlayer().loaded = true;
    GetUIState().traceAutoStartBlocked = true;  // this test starts the read itself
    State().importedMarkers = {Marker(1)};      // the trace view from the first frame
    ResetTraceAccumulator(3.0f, kTraceAnalysisRate);
    // Taken before the analysis starts. A vector that grew would move its storage while the lane
    // is drawing from it, and the comparison at the end would show that.
    const TraceFrame* storage = GetPictureTraceBlock().analysis.frames.data();
    StartTraceAnalysis(TestProject().model, kTraceAnalysisRate, "", "");
    // Shows 8 s, more than the 3 s stated, so the lane is asked to draw beyond the reserved room.
    GetUIState().viewEnd = 8.0f;
    int drawn = 0;
    // The limit turns an analysis that never ends into a failed assertion below instead of an
    // endless loop.
    while (TraceAnalysisRunning() && drawn < 20000) {
        Frame();
        ++drawn;
    }
    ASSERT_FALSE(TraceAnalysisRunning());
    StopTraceAnalysis();
    const PictureTraceAnalysis& a = GetPictureTraceBlock().analysis;
    EXPECT_EQ(a.frames.size(), 32u) << "int(3 s x 10) + 2 frames of room";
    EXPECT_EQ(a.frames.data(), storage);
    EXPECT_EQ(PublishedTraceFrames(), 32);
    EXPECT_TRUE(a.present);
    // At least one frame was drawn during the analysis; otherwise the test would show nothing
    // about drawing and writing at the same time.
    EXPECT_GT(drawn, 0);
    GetVideoPlayer() = VideoPlayer{};
}

}  // namespace
