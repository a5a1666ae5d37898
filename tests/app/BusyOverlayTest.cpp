// The busy card and its overlays in headless toolkit frames under a scripted clock.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <string>

#include "AppTestSupport.h"
#include "app/BusyOverlay.h"
#include "app/CoreServices.h"
#include "core/TextUtil.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// Runs the real overlay drawing without a window. The toolkit context is created for each test and
// destroyed in TearDown, so windows, key state and draw lists never carry over between tests.
class BusyOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        UseFakeClock(100.0);
        headless::CreateContext();
        headless::MouseAway();
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = 41;  // the Escape scancode
    }
    void TearDown() override {
        ImGui::DestroyContext();
        ResetAppStates();
        RemoveCoreServices();
        SetInterfaceClock(nullptr);
    }

    // One frame of the driver's busy step: the overlay for modal work, else
    // the window content's build overlay. True when the modal overlay showed.
    static bool Frame(double dt, bool escape = false) {
        g_fakeNow += dt;
        ImGuiIO& io = ImGui::GetIO();
        // Key state is written before NewFrame(), which works out presses from it; IsKeyPressed()
        // is asked afterwards and so sees this frame's Escape.
        io.KeysDown[41] = escape;
        ImGui::NewFrame();
        bool modal = DriveBusyWork(TestProject(), g_fakeNow, ImGui::IsKeyPressed(41, true));
        if (modal)
            DrawModalBusyOverlay();
        else
            DrawBuildOverlay();
        ImGui::Render();
        // Publishing the snapshot ends the frame and lets the next drive start a modal job's
        // thread.
        PublishFrameSnapshot(&g_fakeSnapshot);
        return modal;
    }

    // Starts a job that runs until released.
    void StartHeldJob(bool cancellable, float progress, bool build = false) {
        release_ = false;
        // Captured by reference in the job below; it is the global state, so it outlives the
        // worker.
        BusyWorkState& bw = GetBusyWork();
        StartBusyWork("Preparing multichannel…", [this, &bw] {
            while (!release_.load() && !bw.cancelRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            bw.done.store(true, std::memory_order_release);
        }, cancellable, progress);
        // Set after the start call but before any drive, so the first frame already treats the job
        // as a build.
        bw.buildJob = build;
    }

    // Read on the worker thread and written by the test, hence atomic. The job captures the
    // fixture, so a test has to see its job finish before the fixture goes away.
    std::atomic<bool> release_{false};
};

TEST_F(BusyOverlayTest, RemainingTimeTable) {
    struct Case {
        float p;
        double elapsed;
        const char* text;
    } cases[] = {
        {0.5f, 20.0, "20 s left"}, {0.2f, 60.0, "4 min left"}, {0.9f, 10.0, "5 s left"},
        {0.5f, 2.9, ""},           {0.04f, 60.0, ""},          {0.999f, 60.0, ""},
        {0.05f, 6.0, "2 min left"}, {0.5f, 60.0, "1 min left"}, {0.5f, 56.0, "60 s left"},
        {0.5f, 4.0, "5 s left"},    {0.5f, 11.0, "15 s left"},
        {-1.0f, 60.0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RemainingTimeText(c.p, c.elapsed), c.text) << c.p << " " << c.elapsed;
}

// Alpha is 0 up to 0.5 s and then rises linearly over 0.15 s: at 0.575 s it is 0.075 / 0.15 = 0.5.
// Short jobs therefore end before a card is visible.
TEST_F(BusyOverlayTest, FadeInAfterHalfASecond) {
    struct Case {
        double elapsed;
        float alpha;
    } cases[] = {{0.0, 0.0f}, {0.49, 0.0f}, {0.5, 0.0f}, {0.575, 0.5f}, {0.65, 1.0f}, {5.0, 1.0f}};
    for (const Case& c : cases) EXPECT_NEAR(BusyCardFadeIn(c.elapsed), c.alpha, 1e-4) << c.elapsed;
}

TEST_F(BusyOverlayTest, ShownProgressAndDetail) {
    BusyWorkState& bw = GetBusyWork();
    bw.progress = 0.0f;
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, 0.5f), 0.0f) << "a job at its start shows 0 %";
    bw.progress = 1.5f;
    // The job's own progress is clamped to 1, so an overshooting worker cannot draw past the bar.
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, -1.0f), 1.0f);
    bw.progress = 0.5f;
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, -1.0f), 0.5f);
    EXPECT_EQ(BusyCardDetail(bw, 0.5f, true, 20.0, 0), "50%, 20 s left");
    EXPECT_EQ(BusyCardDetail(bw, 0.5f, false, 20.0, 0), "50%");
    bw.progress = -1.0f;
    // With the job's progress negative, the third argument is used instead, clamped the same way;
    // if that is negative as well, the bar stays indeterminate.
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, 2.0f), 1.0f);
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, -1.0f), -1.0f);
    EXPECT_EQ(BusyCardDetail(bw, -1.0f, true, 20.0, 0), "");
    // Passing false for the second argument gives a full bar even when no progress is known.
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, false, -1.0f), 1.0f);

    bw.eventsToBuild = 4;
    bw.eventsBuilt = 3;
    // Once events are counted, their ratio wins over both other sources: 3 / 4 = 0.75, not 0.1.
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, 0.1f), 0.75f);
    EXPECT_EQ(BusyCardDetail(bw, 0.75f, true, 1.0, 1), "Event 3 of 4, 1 clip");
    // 30 s at 0.75 leaves 30 * 0.25 / 0.75 = 10 s. The line before has just 1 s elapsed, too early
    // for an estimate.
    EXPECT_EQ(BusyCardDetail(bw, 0.75f, true, 30.0, 2), "Event 3 of 4, 2 clips, 10 s left");
    EXPECT_EQ(BusyCardDetail(bw, 1.0f, false, 30.0, 0), "Event 4 of 4, 0 clips");
    bw.eventsBuilt = -2;
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, -1.0f), 0.0f);
    bw.doneAt = 5.0;
    // A set doneAt overrides even the negative event count, which alone would clamp to 0.
    EXPECT_FLOAT_EQ(BusyCardProgress(bw, true, -1.0f), 1.0f);
}

TEST_F(BusyOverlayTest, CardWidthIsCappedAndNeverShrinksWithinAJob) {
    BusyWorkState& bw = GetBusyWork();
    bw.startTime = 1.0;
    bw.cancellable = false;
    // The widest of the text, the detail and a 190 minimum counts, plus fixed parts of 102 and 20.
    // Here 100 and 50 both lose to 190.
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 100.0f, 50.0f, 800.0f), 190.0f + 102.0f + 20.0f);
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 250.0f, 0.0f, 800.0f), 250.0f + 102.0f + 20.0f);
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 100.0f, 0.0f, 800.0f), 250.0f + 102.0f + 20.0f) << "never shrinks";
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 5000.0f, 0.0f, 800.0f), 720.0f);
    // The start time tells one job from the next: while it is unchanged the largest width so far
    // is kept, so the card does not jitter as its text changes.
    bw.startTime = 2.0;  // the next job starts afresh
    bw.cancellable = true;
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 100.0f, 0.0f, 800.0f), 190.0f + 102.0f + 102.0f + 20.0f);
    bw.startTime = 3.0;
    // On a display 300 wide the card still gets 340, so the lower limit wins over the display's
    // width.
    EXPECT_FLOAT_EQ(BusyCardWidth(bw, 5000.0f, 0.0f, 300.0f), 340.0f) << "a narrow display";
}

TEST_F(BusyOverlayTest, LongTextIsCutOnACharacter) {
    // 62 ASCII bytes, then a three-byte character that would straddle byte 63.
    std::string text = std::string(62, 'a') + "\xE2\x80\xA6" + "tail";
    StartBusyWork(text, [] {}, false, -1.0f);
    // 62 + 3 bytes exceed the 63 that fit. Cutting at 63 would leave the first byte of the
    // character, which is invalid UTF-8, so the whole character is dropped.
    EXPECT_EQ(std::string(GetBusyWork().busyText), std::string(62, 'a'));
    // The first job is still busy, and a second start would be refused without this reset.
    ResetAppStates();
    StartBusyWork(std::string(60, 'a') + "\xE2\x80\xA6", [] {}, false, -1.0f);
    EXPECT_EQ(std::string(GetBusyWork().busyText), std::string(60, 'a') + "\xE2\x80\xA6") << "63 bytes fit whole";
}

TEST_F(BusyOverlayTest, ModalCardWaitsHalfASecondThenEscapeAndCancelStopIt) {
    StartHeldJob(true, -1.0f);
    BusyWorkState& bw = GetBusyWork();
    EXPECT_FALSE(Frame(0.0)) << "one more ordinary frame for the backdrop";
    EXPECT_TRUE(Frame(0.016));
    EXPECT_TRUE(bw.threadStarted);
    ASSERT_NE(ImGui::FindWindowByName("##busy"), nullptr);
    EXPECT_FALSE(bw.cardFadeOutPending) << "no card before 0.5 s";
    // Set from the job's own start time, so the frames already run do not shift the limit: 0.45 s
    // shows nothing, and the 0.1 s step below reaches 0.55 s.
    g_fakeNow = bw.startTime + 0.45;
    Frame(0.0);
    EXPECT_FALSE(bw.cardFadeOutPending);
    Frame(0.1);
    EXPECT_TRUE(bw.cardFadeOutPending) << "the card shows";

    // The Cancel button sits 20 px inside the card's right edge, centred.
    float right = std::round((800.0f - bw.cardWidth) * 0.5f) + bw.cardWidth;
    ImVec2 button(right - 20.0f - 42.0f, 300.0f);
    // Press and release take separate frames, because the toolkit counts a button click on the
    // release over the same item.
    headless::MouseAt(button, true);
    Frame(0.016);
    headless::MouseAt(button, false);
    Frame(0.016);
    EXPECT_TRUE(bw.cancelRequested);
    ASSERT_TRUE(FramesUntil([&] { return !bw.busy.load(); }));
    headless::MouseAway();
}

TEST_F(BusyOverlayTest, EscapeCancelsOnlyCancellableUnfinishedJobs) {
    for (bool cancellable : {false, true}) {
        ResetAppStates();
        StartHeldJob(cancellable, -1.0f);
        BusyWorkState& bw = GetBusyWork();
        Frame(0.0);
        Frame(0.016, true);
        EXPECT_EQ(bw.cancelRequested.load(), cancellable);
        release_ = true;
        ASSERT_TRUE(FramesUntil([&] { return !bw.busy.load(); }));
    }
    // A finished job is past cancelling.
    ResetAppStates();
    BusyWorkState& bw = GetBusyWork();
    StartBusyWork("Done soon", [&bw] { bw.done.store(true); }, true, 0.0f);
    Frame(0.0);
    Frame(0.016);
    // The clock stands still, so the 0.8 s hold cannot run out: the job is finished but still
    // busy, which is the state in which Escape must do nothing.
    ASSERT_TRUE(FramesUntil([&] { return bw.doneAt > 0.0; }, 0.0));
    Frame(0.0, true);
    EXPECT_FALSE(bw.cancelRequested);
}

TEST_F(BusyOverlayTest, BuildCardFadesOutOverAThirdOfASecond) {
    StartHeldJob(false, -1.0f, true);
    BusyWorkState& bw = GetBusyWork();
    EXPECT_FALSE(Frame(0.0)) << "builds get no modal overlay";
    EXPECT_TRUE(bw.threadStarted);
    ImGuiWindow* live = ImGui::FindWindowByName("##liveblock");
    ASSERT_NE(live, nullptr);
    EXPECT_TRUE(live->Active);
    Frame(0.6);
    EXPECT_TRUE(bw.cardFadeOutPending);
    release_ = true;
    // No time passes while the job winds up, so the fade must start at exactly the current fake
    // time.
    ASSERT_TRUE(FramesUntil([&] { return !bw.busy.load(); }, 0.0));
    Frame(0.0);
    double start = bw.cardFadeOutStart;
    EXPECT_EQ(start, g_fakeNow);
    const int before = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
    EXPECT_GT(before, 0) << "the fading card is drawn above everything";
    // The fade lasts 0.3 s, checked just inside and just past its end. Afterwards cardFadeOutStart
    // returns to its idle value of -1.
    g_fakeNow = start + 0.29;
    Frame(0.0);
    EXPECT_TRUE(bw.cardFadeOutPending);
    g_fakeNow = start + 0.301;
    Frame(0.0);
    EXPECT_FALSE(bw.cardFadeOutPending);
    EXPECT_EQ(bw.cardFadeOutStart, -1.0);
}

}  // namespace
