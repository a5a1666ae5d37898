// The Clip source panel in the Events tab, in headless frames through
// DrawUI: trims, fades, slips and the sync point dragged on "##clipsource",
// with one undo step per drag; the view's wheel, strip and double-click;
// work started during a drag.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "TimelineFixture.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "tests/library/WavFixture.h"
#include "ui/events/ClipSourcePanel.h"
#include "tests/common/TestProject.h"

namespace {

constexpr float kSourceSeconds = 10.0f;

// Puts one clip on the timeline whose file has a ready overview, then draws the panel and aims the
// mouse through the panel's own view state. The clip plays source seconds 2 to 5 of 10, and the
// tests' positions and expected values follow from that region.
class ClipSourcePanelTest : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        // A skip in the base SetUp() returns from that function alone, so it has to be checked
        // again here and in TearDown().
        if (IsSkipped()) return;
        path_ = dir_.File("surf.wav");
        ASSERT_TRUE(wavfixture::WriteSignal(path_, 1, 8000, static_cast<int64_t>(kSourceSeconds * 8000),
                                            [](int64_t i, int) { return 0.5f * std::sin(0.01f * i); }));
        GetWaveformOverview(path_);
        // The overview is loaded in the background; waiting for it here means that the first
        // frames already have a waveform to work with.
        WaitForWaveformOverviews();
        GetClipSourceViewState() = ClipSourceViewState{};
        SyncEvent e = Event(10.0f, 3.0f, 0.0f, ShapeClip);
        e.pinnedFile = path_;
        e.clipSourceOffset = 2.0f;
        e.clipSourceDuration = 3.0f;
        e.clipFadeIn = 0.0f;
        e.clipFadeOut = 0.0f;
        ProjectModel& model = TestProject().model;
        model.events = {e};
        {
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            model.blocks.clear();  // an earlier test's layers would stand first
        }
        // Builds the clip's layer from the values set above, replacing the layers just cleared.
        RemakeClipLayer(model, 0);
        UIState& ui = GetUIState();
        ui.selectedEvents = {0};
        ui.currentEvent = 0;
        Frame();
        Frame();
        ASSERT_GT(Inner().x, 0.0f) << "the panel is drawn";
    }
    void TearDown() override {
        if (!IsSkipped()) {
            // Lowered even if a test stopped halfway through its busy phase, so the next test does
            // not start out busy.
            GetBusyWork().busy.store(false);
            GetBusyWork().snapshotPending = false;
            ResetEventRenderQueue(TestProject().mixer);
        }
        GetClipSourceViewState() = ClipSourceViewState{};
        TimelineFixture::TearDown();
    }
    static ImVec2 Inner() { return GetClipSourceViewState().innerMin; }
    static float InnerW() {
        const ClipSourceViewState& v = GetClipSourceViewState();
        return v.innerMax.x - v.innerMin.x;
    }
    // The x of a display time in the current view.
    static float Xs(float t) {
        const ClipSourceViewState& v = GetClipSourceViewState();
        // Maps time linearly onto the panel's width. With a view of 0 to 8 s, time 2 lies a
        // quarter of the way across. The view is read on each call, so positions stay right after
        // a zoom or a mirror.
        return v.innerMin.x + (t - v.sourceViewStart) / (v.sourceViewEnd - v.sourceViewStart) * InnerW();
    }
    // The height decides what a drag at an edge takes hold of: the tests reach the corner fades
    // from up here and the trims from Lower().
    static float Upper() { return Inner().y + 0.2f * (GetClipSourceViewState().innerMax.y - Inner().y); }
    static float Lower() { return Inner().y + 0.8f * (GetClipSourceViewState().innerMax.y - Inner().y); }
    static float StripY() {
        const ClipSourceViewState& v = GetClipSourceViewState();
        return v.panelMax.y - 3.0f;
    }
    static const SyncEvent& Clip() { return TestProject().model.events[0]; }
    static float ViewStart() { return GetClipSourceViewState().sourceViewStart; }
    static float ViewSpan() {
        const ClipSourceViewState& v = GetClipSourceViewState();
        return v.sourceViewEnd - v.sourceViewStart;
    }
    // The mouse rests for a frame before the wheel turns, so the panel is already hovered. The
    // wheel value is set for a single frame and then zeroed, or the next frame would zoom again.
    static void Wheel(ImVec2 at, float wheel) {
        headless::MouseAt(at, false);
        Frame();
        ImGui::GetIO().MouseWheel = wheel;
        Frame();
        ImGui::GetIO().MouseWheel = 0.0f;
        headless::MouseAway();
        Frame();
    }
    wavfixture::TempDir dir_;
    std::string path_;
};

TEST_F(ClipSourcePanelTest, ADragOnTheLeftEdgeTrimsItWithOneUndoStep) {
    EXPECT_NEAR(ViewStart(), 0.0f, 1e-4f) << "framed: a margin of the clip's length each side";
    // The region is 3 s long with 3 s of margin on either side: 2 - 3 is held at 0, and 5 + 3
    // gives 8.
    EXPECT_NEAR(ViewSpan(), 8.0f, 1e-4f);
    EngineCallRecorder calls;
    // Moves the start from 2 to 3 while the end stays at 5, which leaves a duration of 2.
    Drag(ImVec2(Xs(2.0f), Lower()), ImVec2(Xs(3.0f), Lower()), 6);
    EXPECT_NEAR(Clip().clipSourceOffset, 3.0f, 0.03f);
    EXPECT_NEAR(Clip().clipSourceDuration, 2.0f, 0.03f);
    EXPECT_NEAR(Clip().duration, 2.0f, 0.03f);
    EXPECT_EQ(UndoSteps(), 1u);
    EXPECT_EQ(calls.log.staleEventBlocks, std::vector<int>{0}) << "re-rendered once, on release";
    // Layers are read under their mutex, which other code may hold on another thread.
    std::lock_guard<std::recursive_mutex> lock(TestProject().model.blocksMutex);
    ASSERT_FALSE(TestProject().model.blocks.empty());
    EXPECT_NEAR(TestProject().model.blocks[0].sourceOffset, 3.0f, 0.03f) << "the block was rebuilt";
}

TEST_F(ClipSourcePanelTest, AClickWithoutMovementPushesNoUndoAndTheFirstMovePushesOne) {
    const ImVec2 mid(Xs(3.5f), Lower());
    Click(mid);
    EXPECT_EQ(UndoSteps(), 0u);
    EXPECT_FLOAT_EQ(Clip().clipSourceOffset, 2.0f);
    headless::MouseAt(mid, false);
    Frame();
    headless::MouseAt(mid, true);
    Frame();
    // One unit of movement is enough to count as a drag and take the undo step; the 40-unit move
    // below belongs to the same drag and adds none.
    headless::MouseAt(ImVec2(mid.x + 1.0f, mid.y), true);
    Frame();
    EXPECT_EQ(UndoSteps(), 1u) << "the first 1-unit move";
    headless::MouseAt(ImVec2(mid.x + 40.0f, mid.y), true);
    Frame();
    EXPECT_EQ(UndoSteps(), 1u);
    EXPECT_GT(Clip().clipSourceOffset, 2.0f) << "the region slips with the mouse";
    headless::MouseAt(ImVec2(mid.x + 40.0f, mid.y), false);
    Frame();
}

TEST_F(ClipSourcePanelTest, FadesStopAtFortyFivePercentAndAtZero) {
    // Starts 3 units inside the left edge and goes far past the limit. The fade-in stops at 0.45 *
    // 3 = 1.35 s.
    Drag(ImVec2(Xs(2.0f) + 3.0f, Upper()), ImVec2(Xs(7.5f), Upper()), 6);
    EXPECT_NEAR(Clip().clipFadeIn, 0.45f * 3.0f, 1e-4f);
    EXPECT_FLOAT_EQ(Clip().clipFadeOut, 0.0f);
    // Takes hold of the fade where it now ends, at 2 + 1.35, and pulls it past the region's start;
    // the value stops at 0.
    Drag(ImVec2(Xs(2.0f + 1.35f), Lower()), ImVec2(Inner().x + 1.0f, Lower()), 6);
    EXPECT_FLOAT_EQ(Clip().clipFadeIn, 0.0f);
    Drag(ImVec2(Xs(5.0f) - 3.0f, Upper()), ImVec2(Xs(4.0f), Upper()), 6);
    EXPECT_NEAR(Clip().clipFadeOut, 1.0f, 0.03f) << "the fade-out at the right edge";
    EXPECT_EQ(UndoSteps(), 3u);
}

TEST_F(ClipSourcePanelTest, AReversedClipIsMirroredWithTheFadeInStillLeft) {
    TestProject().model.events[0].clipReverse = true;
    // Two frames let the panel notice the flag and mirror its view: 0 to 8 of a 10 s source
    // becomes 2 to 10.
    Frame();
    Frame();
    EXPECT_NEAR(ViewStart(), 2.0f, 1e-3f) << "the view mirrored, not re-framed";
    // Display time mirrors the source: the region is 10 - (2 + 3) = 5 .. 8.
    Drag(ImVec2(Xs(5.0f) + 3.0f, Upper()), ImVec2(Xs(6.0f), Upper()), 6);
    EXPECT_NEAR(Clip().clipFadeIn, 1.0f, 0.03f);
    EXPECT_FLOAT_EQ(Clip().clipFadeOut, 0.0f);
    // One second to the right on screen is one second earlier in the source, so the offset goes
    // from 2 to 1.
    Drag(ImVec2(Xs(6.5f), Lower()), ImVec2(Xs(7.5f), Lower()), 6);
    EXPECT_NEAR(Clip().clipSourceOffset, 1.0f, 0.03f) << "slipping right moves the region right: earlier source";
}

TEST_F(ClipSourcePanelTest, TheSyncPointSnapsToFrames) {
    TestProject().model.fps = 0.0f;  // no rate: 25 fps
    TestProject().model.events[0].syncOffset = 0.0f;
    Frame();
    // The sync point is dragged along the panel's top edge. The target lies 1.013 s after the
    // clip's start, which is 25.3 frames at 25 fps, so an unsnapped value would fail the check.
    Drag(ImVec2(Xs(2.0f), Inner().y + 2.0f), ImVec2(Xs(3.013f), Inner().y + 2.0f), 6);
    const float sync = Clip().syncOffset;
    EXPECT_GT(sync, 0.9f);
    EXPECT_NEAR(sync * 25.0f, std::round(sync * 25.0f), 1e-3f) << sync;
    EXPECT_EQ(UndoSteps(), 1u);
    TestProject().model.fps = 24.0f;
    // Picks the marker up where the last drag left it. 0.52 s is 12.48 frames at 24 fps, again
    // between two frames.
    Drag(ImVec2(Xs(2.0f + sync), Inner().y + 2.0f), ImVec2(Xs(2.52f), Inner().y + 2.0f), 6);
    EXPECT_NEAR(Clip().syncOffset * 24.0f, std::round(Clip().syncOffset * 24.0f), 1e-3f);
}

TEST_F(ClipSourcePanelTest, TheWheelZoomsTheWaveAndScrollsTheStripAndADoubleClickToggles) {
    Wheel(ImVec2(Xs(3.0f), Lower()), 1.0f);
    // One wheel step divides the span by 1.18, from 8 s to about 6.78 s.
    EXPECT_NEAR(ViewSpan(), 8.0f / 1.18f, 1e-3f) << "zoomed in";
    const float span = ViewSpan(), start = ViewStart();
    Wheel(ImVec2(Xs(3.0f), StripY()), -1.0f);
    EXPECT_NEAR(ViewSpan(), span, 1e-4f) << "over the strip: no zoom";
    // A step over the strip moves the view by 6% of its span and leaves the span as it is.
    EXPECT_NEAR(ViewStart(), start + span * 0.06f, 1e-3f) << "it scrolls";

    const ImVec2 at(Xs(3.5f), Lower());
    headless::MouseAt(at, false);
    Frame();
    for (int i = 0; i < 2; ++i) {
        headless::MouseAt(at, true);
        Frame();
        headless::MouseAt(at, false);
        Frame();
    }
    EXPECT_NEAR(ViewStart(), 0.0f, 1e-4f) << "the whole source";
    EXPECT_NEAR(ViewSpan(), kSourceSeconds, 1e-4f);
    headless::MouseAway();
    Frame();
    // Pushes the last click times far into the past, so the next press starts a new double-click
    // instead of joining the previous pair.
    for (double& t : ImGui::GetIO().MouseClickedTime) t = -1.0e30;
    const ImVec2 again(Xs(3.5f), Lower());
    headless::MouseAt(again, false);
    Frame();
    for (int i = 0; i < 2; ++i) {
        headless::MouseAt(again, true);
        Frame();
        headless::MouseAt(again, false);
        Frame();
    }
    EXPECT_NEAR(ViewSpan(), 8.0f, 1e-4f) << "back to the framed region";
    // Zooming, scrolling and toggling change the view alone and must leave no undo step.
    EXPECT_EQ(UndoSteps(), 0u);
}

TEST_F(ClipSourcePanelTest, UnderFortyWideNothingIsDrawn) {
    ImGui::NewFrame();
    ImGui::Begin("narrow");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    // The panel is drawn directly at other sizes below, which can overwrite the shared view state;
    // it is put back at the end.
    const ClipSourceViewState saved = GetClipSourceViewState();
    // 49 - 10 = 39 wide, just under the limit, so the vertex count must not change.
    DrawClipSourcePanel(TestProject(), 0, ImVec2(10, 10), ImVec2(49, 200));
    EXPECT_EQ(dl->VtxBuffer.Size, before);
    DrawClipSourcePanel(TestProject(), 0, ImVec2(10, 10), ImVec2(60, 200));
    EXPECT_GT(dl->VtxBuffer.Size, before) << "50 wide draws";
    ImGui::End();
    ImGui::EndFrame();
    GetClipSourceViewState() = saved;
}

TEST_F(ClipSourcePanelTest, ABuildStartedDuringATrimKeepsTheValuesAndQueuesTheRefresh) {
    // The region's right edge, at 2 + 3 = 5 s; the button then stays down across the steps that
    // follow.
    const ImVec2 from(Xs(5.0f), Lower());
    headless::MouseAt(from, false);
    Frame();
    headless::MouseAt(from, true);
    Frame();
    // The file goes away: the drag reads only the cached overview.
    const std::string away = path_ + ".away";
    std::filesystem::rename(path_, away);
    headless::MouseAt(ImVec2(Xs(4.0f), from.y), true);
    Frame();
    // The end moved from 5 to 4 s with the start still at 2, even though the file is gone at this
    // moment.
    EXPECT_NEAR(Clip().clipSourceDuration, 2.0f, 0.03f) << "the right edge trimmed";
    {
        std::lock_guard<std::recursive_mutex> lock(TestProject().model.blocksMutex);
        EXPECT_NEAR(TestProject().model.blocks[0].sourceDuration, 2.0f, 0.03f) << "the timeline follows at once";
    }
    std::filesystem::rename(away, path_);
    // Busy work starts: its first frame still draws the window for the busy card's picture.
    GetBusyWork().busy.store(true);
    // With the snapshot pending, the window is drawn once more although work is busy, and the
    // panel sees the mouse still dragging.
    GetBusyWork().snapshotPending = true;
    headless::MouseAt(ImVec2(Xs(3.5f), from.y), true);
    Frame();
    // The value is the index of the clip whose refresh is queued, here event 0; it is set back to
    // -1, meaning none, at the end.
    EXPECT_EQ(GetEventRenderQueue().pendingClipSourceEvent, 0);
    EXPECT_EQ(GetClipSourceViewState().dragMode, 0) << "the drag is abandoned";
    // The mouse has already moved on to 3.5 s, but that move comes after the work began and is not
    // applied.
    EXPECT_NEAR(Clip().clipSourceDuration, 2.0f, 0.03f) << "the trimmed values stay";
    headless::MouseAt(ImVec2(Xs(3.5f), from.y), false);
    Frame();
    // The flag is lowered by hand, since no real job was started that could wind itself up.
    GetBusyWork().busy.store(false);
    GetEventRenderQueue().pendingClipSourceEvent = -1;
}

}  // namespace
