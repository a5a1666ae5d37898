/*
 * Steps the drivers of busy work and background exports by hand, as the application's frames
 * would. Jobs run on real threads and report back by setting done or by throwing, while holds and
 * delays are measured on a fake clock that the tests move. Busy work goes from start, through a
 * published frame snapshot, to its thread, then to the wind-up that runs the continuation. Both
 * kinds of work live in global state, so the fixture resets it around every test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "AppTestSupport.h"
#include "app/CoreServices.h"
#include "core/EditGate.h"
#include "tests/common/TestProject.h"

namespace {

class BusyDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        UseFakeClock(100.0);
    }
    void TearDown() override {
        ResetAppStates();
        RemoveCoreServices();
        SetInterfaceClock(nullptr);
    }
    // One application frame: the clock moves, the driver runs, and then the snapshot is published.
    // That order matters, because modal work starts its thread on a drive that follows a published
    // snapshot.
    void Frame(double dt = 0.016, bool escape = false) {
        g_fakeNow += dt;
        DriveBusyWork(TestProject(), g_fakeNow, escape);
        PublishFrameSnapshot(&g_fakeSnapshot);
    }
};

TEST_F(BusyDriverTest, DeterminateJobHoldsFullForPointEightSeconds) {
    std::atomic<int> runs{0};
    int continuations = 0;
    BusyWorkState& bw = GetBusyWork();
    StartBusyWork("Changing sample rate…", [&] {
        ++runs;
        bw.progress = 0.5f;
        bw.done.store(true, std::memory_order_release);
    }, false, 0.0f);
    // Set after StartBusyWork() and still in time, since the continuation runs at wind-up, several
    // drives later.
    bw.continuation = [&] { ++continuations; };

    // Not on the frame that captures the overlay's background.
    DriveBusyWork(TestProject(), g_fakeNow, false);
    EXPECT_FALSE(bw.threadStarted);
    PublishFrameSnapshot(&g_fakeSnapshot);
    Frame();
    EXPECT_TRUE(bw.threadStarted);

    // A step of 0.0 keeps the fake clock still while the real worker finishes, so doneAt is known
    // exactly and the hold can be measured from it.
    ASSERT_TRUE(FramesUntil([&] { return bw.doneAt > 0.0; }, 0.0));
    double doneAt = bw.doneAt;
    // The job left progress at 0.5; finishing raises it to full for the hold.
    EXPECT_FLOAT_EQ(bw.progress, 1.0f);
    g_fakeNow = doneAt + 0.79;
    DriveBusyWork(TestProject(), g_fakeNow, false);
    EXPECT_TRUE(bw.busy);
    EXPECT_EQ(continuations, 0);
    g_fakeNow = doneAt + 0.8;
    DriveBusyWork(TestProject(), g_fakeNow, false);
    EXPECT_FALSE(bw.busy);
    EXPECT_EQ(continuations, 1);
    // Further frames after the wind-up must not run the job or its continuation a second time.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(continuations, 1);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(bw.job);
    // The thread has to be joined by now: destroying or overwriting a joinable std::thread ends
    // the process.
    EXPECT_FALSE(bw.worker.joinable());
}

TEST_F(BusyDriverTest, IndeterminateAndBackgroundWorkWindUpAtOnce) {
    for (bool background : {false, true}) {
        BusyWorkState& bw = GetBusyWork();
        int continuations = 0;
        StartBusyWork(background ? "Building…" : "Opening project…",
                      [&] { bw.done.store(true, std::memory_order_release); }, background, -1.0f);
        bw.buildJob = background;
        bw.continuation = [&] { ++continuations; };
        DriveBusyWork(TestProject(), g_fakeNow, false);
        // A background job has no overlay and so no backdrop to wait for, unlike the modal one,
        // which is still waiting here.
        EXPECT_EQ(bw.threadStarted, background) << "a background job starts on the first frame";
        // The clock stands still: winding up needs no wait.
        ASSERT_TRUE(FramesUntil([&] { return !bw.busy; }, 0.0));
        EXPECT_EQ(continuations, 1);
        EXPECT_FALSE(bw.buildJob);
    }
}

TEST_F(BusyDriverTest, SecondStartBeforeWindUpNeverRuns) {
    BusyWorkState& bw = GetBusyWork();
    std::atomic<int> second{0};
    StartBusyWork("first", [&] { bw.done.store(true); }, false, 0.0f);
    // The first job is done but has determinate progress, so it stays busy for its 0.8 s hold; the
    // second start falls into that gap and is dropped, not queued.
    ASSERT_TRUE(FramesUntil([&] { return bw.done.load(); }));
    StartBusyWork("second", [&] { ++second; bw.done.store(true); }, false, -1.0f);
    ASSERT_TRUE(FramesUntil([&] { return !bw.busy; }));
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(second, 0);

    GetBackgroundExport().running = true;
    StartBusyWork("during export", [&] { ++second; }, false, -1.0f);
    // The export flag is lowered again before the frames run, which shows that the refusal
    // happened at the start call and left nothing waiting.
    GetBackgroundExport().running = false;
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_FALSE(bw.busy);
    EXPECT_EQ(second, 0);
}

TEST_F(BusyDriverTest, FailureIsReportedOnceForTwelveSeconds) {
    struct Case {
        const char* message;
        const char* toast;
    } cases[] = {
        {"disk on fire", "That didn't finish - your project is still open; save it before retrying"},
        {"std::bad_alloc", "Out of memory - your project is still open; save it before retrying"},
    };
    for (const Case& c : cases) {
        ResetAppStates();
        BusyWorkState& bw = GetBusyWork();
        std::string message = c.message;
        // The message is captured by value, as the worker thread reads it on its own time.
        StartBusyWork("Loading audio…", [message] { throw std::runtime_error(message); }, false, 0.0f);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(FramesUntil([&] { return !bw.busy; }, 0.1));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(GetStatusToast().text, c.toast);
        // The toast starts at twelve seconds; the looser bound leaves room for time that the
        // frames may have taken off.
        EXPECT_GT(GetStatusToast().seconds, 11.0f);
        EXPECT_EQ(GetActivityNotes().size(), 1u);
        EXPECT_EQ(log, "[Busy] worker failed: " + message + "\n");
    }
}

TEST_F(BusyDriverTest, EscapeCancelsOnlyCancellableWork) {
    for (bool cancellable : {false, true}) {
        ResetAppStates();
        BusyWorkState& bw = GetBusyWork();
        std::atomic<bool> release{false};
        // The job ends either on release or on a cancel request, so the case that ignores Escape
        // can still be finished by the test.
        StartBusyWork("Rendering 8 variations…", [&] {
            while (!release && !bw.cancelRequested) std::this_thread::yield();
            bw.done.store(true);
        }, cancellable, 0.0f);
        Frame();
        Frame(0.016, true);
        EXPECT_EQ(bw.cancelRequested.load(), cancellable);
        release = true;
        ASSERT_TRUE(FramesUntil([&] { return !bw.busy; }, 0.5));
    }
}

TEST_F(BusyDriverTest, ExportFailureAndFinish) {
    BackgroundExportState& ex = GetBackgroundExport();
    int continuations = 0;
    std::atomic<bool> go{false};
    // The worker is held until go is set, which leaves time to install the continuation and check
    // the running state before the failure.
    ASSERT_TRUE(StartBackgroundExport([&] {
        while (!go) std::this_thread::yield();
        throw std::runtime_error("disk full");
    }, true));
    ex.continuation = [&] { ++continuations; };
    EXPECT_EQ(GuardedTextCopy(ex.statusText), "Exporting…");
    EXPECT_TRUE(IsBusyOrExporting());
    EXPECT_TRUE(RefuseEditWhileBusy());
    go = true;
    testing::internal::CaptureStdout();
    // A real-time limit, since the worker's progress does not depend on the fake clock; a hang
    // becomes a failed check instead of an endless loop.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!ex.done && std::chrono::steady_clock::now() < limit) {
        DriveBackgroundExport(g_fakeNow);
        std::this_thread::yield();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[BgTask] Export failed - disk full\n");
    EXPECT_EQ(GuardedTextCopy(ex.statusText), "Export failed - disk full");
    EXPECT_TRUE(ex.finishedFailed);
    EXPECT_FALSE(ex.thread.active);
    DriveBackgroundExport(g_fakeNow + 0.5);
    // The failed export stays marked as running at 0.5 s and is released by 0.8 s, so its message
    // can be read.
    EXPECT_TRUE(ex.running);
    DriveBackgroundExport(g_fakeNow + 0.8);
    EXPECT_FALSE(ex.running);
    DriveBackgroundExport(g_fakeNow + 2.0);
    // The continuation runs after a failure too, and the extra drive at 2.0 s does not repeat it.
    EXPECT_EQ(continuations, 1);
}

} // namespace
