// The paced loop under a scripted clock: waits advance the clock, scheduled
// input ends a wait early, and each drawn frame is recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/FrameLoop.h"
#include "app/MainLoop.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"
#include "engine/AudioMixerState.h"
#include "engine/RenderCache.h"
#include "tests/core/FakeCacheClock.h"
#include "tests/common/TestProject.h"

namespace {

// Scripted time in seconds, which the interface clock reads. Waits and drawn frames move it on,
// and some tests push it themselves, so no real time passes.
double gNow = 0.0;

// A loop host that acts on a script instead of a window. Its callbacks capture this, so the object
// must stay where it was built. The input times have to ascend, because nextInput just walks
// forward, and pacing carries over between RunUntil calls.
struct ScriptedLoop {
    std::vector<double> inputs;      // times at which an input event arrives
    size_t nextInput = 0;
    bool pendingInput = false;
    LoopSignals signals;
    std::vector<double> frames;
    int ticks = 0;
    int passes = 0;
    FramePacing pacing;
    FrameLoopHost host;

    ScriptedLoop() {
        host.signals = [this] { return signals; };
        // Ends at the next input if that falls within the wait, otherwise uses up the full time. A
        // 100 ms wait from 12.0 with an input at 12.05 stops at 12.05 and returns true. Input not
        // yet dispatched returns at once without moving the clock.
        host.waitForInput = [this](int ms) {
            double until = gNow + ms / 1000.0;
            if (pendingInput) return true;
            if (nextInput < inputs.size() && inputs[nextInput] <= until) {
                // An input may have come due while a frame was being drawn; the maximum keeps the
                // clock from running backwards to it.
                gNow = std::max(gNow, inputs[nextInput++]);
                pendingInput = true;
                return true;
            }
            gNow = until;
            return false;
        };
        host.dispatch = [this] {
            DispatchResult r;
            r.dispatched = r.input = pendingInput;
            pendingInput = false;
            return r;
        };
        host.occluded = [] { return false; };
        host.deviceLost = [] { return false; };
        host.prefsSaveRequested = [] { return false; };
        host.savePrefsWhenRequested = [] {};
        host.frame = [this] {
            // Recorded before the 2 ms of work are added, so the list holds start times, and a gap
            // between two frames includes the work of the first.
            frames.push_back(gNow);
            gNow += 0.002;   // the frame's own work
        };
        host.backgroundTick = [this] { ++ticks; };
    }

    // Finishes the pass it is in, so the clock can end a little past the given time. The ASSERT
    // leaves this function alone, not the calling test.
    void RunUntil(double end) {
        while (gNow < end) {
            ASSERT_TRUE(RunLoopPass(pacing, host));
            ++passes;
        }
    }

    int FramesBetween(double a, double b) const {
        int n = 0;
        for (double t : frames) n += t >= a && t < b;
        return n;
    }
};

class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 10.0;
        SetInterfaceClock([] { return gNow; });
        ClearQuitForTests();
        ResetBackgroundTickForTests();
        // Redraw requests are process-wide. The two calls consume what an earlier test left, which
        // could otherwise add a frame to this one.
        TakeCrossThreadRedraw();
        TakeRedrawRequested();
    }
    void TearDown() override { SetInterfaceClock(nullptr); }
};

TEST_F(FrameLoopTest, IdleDrawsAboutOnceASecondAndWakesTenTimes) {
    ScriptedLoop loop;
    loop.RunUntil(20.0);
    // One second of idling plus 2 ms of work per frame puts just under ten frames into ten
    // seconds.
    EXPECT_GE(loop.frames.size(), 9u);
    EXPECT_LE(loop.frames.size(), 10u);
    for (size_t i = 1; i < loop.frames.size(); ++i) EXPECT_GT(loop.frames[i] - loop.frames[i - 1], 1.0);
    // Passes are the loop's wake-ups: one per 100 ms wait.
    EXPECT_LE(loop.passes, 101);
    EXPECT_GE(loop.ticks, 90);
}

TEST_F(FrameLoopTest, CaretDrawsEveryFourTenths) {
    ScriptedLoop loop;
    loop.signals.textEditing = true;
    loop.RunUntil(14.0);
    EXPECT_GE(loop.frames.size(), 9u);
    EXPECT_LE(loop.frames.size(), 10u);
    for (size_t i = 1; i < loop.frames.size(); ++i) {
        EXPECT_GT(loop.frames[i] - loop.frames[i - 1], 0.4);
        EXPECT_LT(loop.frames[i] - loop.frames[i - 1], 0.41);
    }
}

TEST_F(FrameLoopTest, InputDrawsNowAndFourMoreFramesThenIdles) {
    ScriptedLoop loop;
    loop.inputs = {12.05};
    loop.RunUntil(12.0);
    size_t before = loop.frames.size();
    loop.RunUntil(12.9);
    ASSERT_EQ(loop.frames.size(), before + 5);
    // The frame starts at the moment the input arrives, not at the end of the wait it interrupted.
    // Four trailing frames follow it, 16 ms of waiting and 2 ms of work apart.
    EXPECT_DOUBLE_EQ(loop.frames[before], 12.05);
    // The trailing frames come at the short wait.
    for (size_t i = before + 1; i < loop.frames.size(); ++i)
        EXPECT_NEAR(loop.frames[i] - loop.frames[i - 1], 0.018, 0.001);
    // The last trailing frame falls near 12.12, so the next idle frame is not due before about
    // 13.12 and the count must stand still until 13.0.
    loop.RunUntil(13.0);
    EXPECT_EQ(loop.frames.size(), before + 5);
}

TEST_F(FrameLoopTest, PlaybackRunsFullRateDuringInputThenAboutThirtyFps) {
    ScriptedLoop loop;
    loop.signals.active = true;
    loop.signals.holdsInput = true;   // a button held until 11.0
    loop.RunUntil(11.0);
    // The display's refresh (60 Hz unless told), even where the swap does not wait for it.
    int fullRate = loop.FramesBetween(10.5, 11.0);
    // Half a second at 60 Hz is 30 frames, with one to spare on either side.
    EXPECT_GE(fullRate, 29);
    EXPECT_LE(fullRate, 31);
    loop.signals.holdsInput = false;
    loop.RunUntil(11.25);
    EXPECT_GE(loop.FramesBetween(11.0, 11.24), 13);   // still full rate for 250 ms
    loop.RunUntil(13.3);
    // Counting starts 1.3 s after the button was let go, well past the 250 ms at full rate, so
    // this second shows the paced rate alone.
    int paced = loop.FramesBetween(12.3, 13.3);
    EXPECT_GE(paced, 28);
    EXPECT_LE(paced, 31);
}

TEST_F(FrameLoopTest, InputFasterThanTheDisplayIsDrawnAtItsRefresh) {
    for (const double hz : {60.0, 144.0, 0.0}) {
        SCOPED_TRACE(hz);
        // SetUp runs once for the whole test, so the clock is put back by hand for each refresh
        // rate.
        gNow = 10.0;
        ScriptedLoop loop;
        loop.host.refreshSeconds = [hz] { return hz > 0.0 ? 1.0 / hz : 0.0; };
        for (double t = 10.5; t < 11.5; t += 0.001) loop.inputs.push_back(t);  // a 1 kHz pointer
        loop.RunUntil(11.5);
        const int frames = loop.FramesBetween(10.5, 11.5);
        // A reported refresh of 0 is treated as 60 Hz. The bounds then allow 51 to 61 frames in
        // the second, although a thousand inputs arrive in it.
        const double rate = hz > 0.0 ? hz : 60.0;
        EXPECT_GE(frames, rate * 0.85);
        EXPECT_LE(frames, rate * 1.02);
        for (size_t i = 1; i < loop.frames.size(); ++i)
            EXPECT_GE(loop.frames[i] - loop.frames[i - 1], 1.0 / rate - 1e-9);
    }
}

TEST_F(FrameLoopTest, RequestsFromOtherThreadsAndTheInterfaceDrawAFrame) {
    ScriptedLoop loop;
    loop.RunUntil(12.0);
    size_t before = loop.frames.size();
    RequestRedrawFromAnyThread();
    ASSERT_TRUE(RunLoopPass(loop.pacing, loop.host));
    EXPECT_EQ(loop.frames.size(), before + 1);
    EXPECT_FALSE(TakeCrossThreadRedraw());
}

TEST_F(FrameLoopTest, OccludedWindowDrawsNothingAndChecksEveryTenth) {
    ScriptedLoop loop;
    loop.host.occluded = [] { return true; };
    // Even activity that would otherwise draw at a steady rate is ignored. Two seconds of 100 ms
    // checks make about 20 passes.
    loop.signals.active = true;
    loop.RunUntil(12.0);
    EXPECT_TRUE(loop.frames.empty());
    EXPECT_GE(loop.passes, 19);
    EXPECT_LE(loop.passes, 21);
}

TEST_F(FrameLoopTest, QuitEndsTheLoop) {
    ScriptedLoop loop;
    PostQuit();
    EXPECT_FALSE(RunLoopPass(loop.pacing, loop.host));
    ClearQuitForTests();
    // The window system's quit, from an idle and from a busy pass.
    loop.host.dispatch = [] {
        DispatchResult r;
        r.quit = true;
        return r;
    };
    // The input ends the idle wait so that the pass gets to dispatch, where the quit is reported.
    // The second call takes the active path instead.
    loop.inputs = {10.01};
    EXPECT_FALSE(RunLoopPass(loop.pacing, loop.host));
    loop.signals.active = true;
    EXPECT_FALSE(RunLoopPass(loop.pacing, loop.host));
}

TEST_F(FrameLoopTest, TheIdleTickExpiresTheRenderCacheOnceTheEngineIsReady) {
    cacheclock::FakeCacheClock clock;
    AudioMixerState& engine = TestProject().mixer;
    RenderCache& cache = GetRenderCache();
    cache.Clear();
    RenderCache::Entry entry;
    entry.left.assign(4, 0.5f);
    cache.Put(1, entry);
    // The cache has its own fake clock, apart from gNow. The entry is 121 s old at both ticks, so
    // the difference between them comes from voicesReady.
    clock.Advance(121.0);
    engine.voicesReady = false;
    gNow += 1.0;
    BackgroundTick(TestProject());
    EXPECT_EQ(cache.Size(), 1u);
    engine.voicesReady = true;
    gNow += 1.0;
    BackgroundTick(TestProject());
    EXPECT_EQ(cache.Size(), 0u);
    engine.voicesReady = false;
}

TEST_F(FrameLoopTest, TheIdleTickRunsTheStreamingWindowOnlyWithoutBusyWork) {
    AudioMixerState& engine = TestProject().mixer;
    engine.voicesReady = true;
    // A voice count cannot be negative, so -1 still standing after a tick proves that no streaming
    // pass ran.
    engine.windowPassVoices = -1;
    engine.windowPassTime = {};
    GetBusyWork().busy = true;
    gNow += 1.0;
    BackgroundTick(TestProject());
    EXPECT_EQ(engine.windowPassVoices, -1);
    GetBusyWork().busy = false;
    gNow += 1.0;
    BackgroundTick(TestProject());
    EXPECT_EQ(engine.windowPassVoices, engine.voiceCount.load());
    engine.voicesReady = false;
}

TEST(FrameStatsTest, OneFrameIsNotAnFpsAndStillRestartsTheWindow) {
    FrameStats stats;
    NoteFrameWork(stats, 1.0, 1.004);
    char line[256];
    FormatFrameStats(stats, line, sizeof line);
    EXPECT_STREQ(line, "ui[fps=n/a]");
    EXPECT_EQ(stats.count, 0);
    EXPECT_EQ(stats.workSum, 0.0);
    // Formatting clears the count and the sums even when there is no rate to show, while the
    // window start stays at this frame's 1.0.
    EXPECT_DOUBLE_EQ(stats.windowStart, 1.0);
}

TEST(FrameStatsTest, EachWindowNeedsTwoFramesOfItsOwn) {
    FrameStats stats;
    char line[256];
    NoteFrameWork(stats, 1.0, 1.001);
    NoteFrameWork(stats, 1.5, 1.501);
    FormatFrameStats(stats, line, sizeof line);
    // The rate counts intervals, not frames: two frames 0.5 s apart are one interval, hence 2.0.
    // An rfind that may match just at position 0 tests for a prefix.
    EXPECT_EQ(std::string(line).rfind("ui[fps=2.0 ", 0), 0u) << line;
    NoteFrameWork(stats, 2.0, 2.001);   // one frame after the restart
    FormatFrameStats(stats, line, sizeof line);
    EXPECT_STREQ(line, "ui[fps=n/a]");
}

TEST(FrameStatsTest, LineHoldsRateWorkAndGap) {
    FrameStats stats;
    NoteFrameWork(stats, 1.0, 1.002);
    NoteFrameWork(stats, 1.1, 1.106);
    NoteFrameWork(stats, 1.5, 1.504);
    stats.preSum = 3.0;
    stats.preMax = 2.0;
    char line[256];
    // Three frames from 1.0 to 1.5 make two intervals in 0.5 s, so 4.0 fps. Work of 2, 6 and 4 ms
    // averages 4.0 with a maximum of 6.0, the longest gap is 1.1 to 1.5, and the pre sum of 3.0 is
    // spread over three frames.
    FormatFrameStats(stats, line, sizeof line);
    EXPECT_STREQ(line,
                 "ui[fps=4.0 work=4.0/6.0ms gap=400ms pre=1.0/2.0 evict=0.0/0.0 panels=0.0/0.0 tl=0.0/0.0]");
}

TEST(FrameStatsTest, StagesGrowTheirOwnSumAndMaximumOnly) {
    FrameStats stats;
    for (int category : {FrameStatPre, FrameStatEvict, FrameStatPanels, FrameStatTimeline}) {
        // The categories run from 0 to 3, so the first gets 1.0 and 0.4, a sum of 1.4 or 0.7 per
        // frame with a maximum of 1.0. The last gets 4.0 and 0.4, or 2.2 and 4.0.
        AddFrameStat(stats, category, 1.0 + category);
        AddFrameStat(stats, category, 0.4);
    }
    // Just outside the range at both ends. The 100.0 must not show up in any of the sums or
    // maxima.
    AddFrameStat(stats, -1, 100.0);
    AddFrameStat(stats, 4, 100.0);
    NoteFrameWork(stats, 1.0, 1.001);
    NoteFrameWork(stats, 1.5, 1.501);
    char line[256];
    FormatFrameStats(stats, line, sizeof line);
    EXPECT_STREQ(line,
                 "ui[fps=2.0 work=1.0/1.0ms gap=500ms pre=0.7/1.0 evict=1.2/2.0 panels=1.7/3.0 tl=2.2/4.0]");
}

TEST(DrawUIExceptionLogTest, TwentyOfEachKindAreLogged) {
    DrawUIExceptionLog log;
    testing::internal::CaptureStdout();
    // Both kinds go past 20 on the same log, so a limit shared between them would leave the second
    // kind short. A null message is logged as an unknown exception.
    for (int i = 0; i < 21; ++i) LogDrawUIException(log, "boom");
    for (int i = 0; i < 22; ++i) LogDrawUIException(log, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& what) {
        int n = 0;
        for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("[DrawUI] exception: boom\n"), 20);
    EXPECT_EQ(count("[DrawUI] unknown exception\n"), 20);
}

}  // namespace
