/*
 * Checks the single slot for background work and the helpers around it: refusals, status toasts,
 * exception guards and shutdown. StartBusyWork fills the slot with a wrapped job but does not run
 * it, so the tests call the job themselves in place of the frame driver. Whether work or edits are
 * refused depends on the busy flag and on hooks that report an export or trace analysis. The slot,
 * the toast, the hooks and the shutdown steps are shared by the whole process, so tests reset what
 * they touch.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/InterfaceClock.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/ThreadGuards.h"
#include "core/WorkerShutdown.h"

namespace {

// These live at namespace scope so that the hooks can read them without capturing anything.
bool g_exporting = false;
bool g_tracing = false;
int g_flushes = 0;

class BusyWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_exporting = g_tracing = false;
        g_flushes = 0;
        BusyWorkHooks hooks;
        hooks.exportRunning = [] { return g_exporting; };
        hooks.traceAnalysisRunning = [] { return g_tracing; };
        hooks.flushPendingEventRenders = [] { ++g_flushes; };
        SetBusyWorkHooks(hooks);
        // Refusals write to the shared toast, so it starts blank and a text found later must come
        // from the test itself.
        GetStatusToast() = StatusToast{};
    }
    void TearDown() override {
        BusyWorkState& bw = GetBusyWork();
        // Join comes first: a worker still running could write to the fields being cleared, and
        // destroying or overwriting a joinable std::thread ends the process.
        if (bw.worker.joinable()) bw.worker.join();
        bw.busy = false;
        bw.done = false;
        bw.failed = false;
        // The stored job can hold references to locals of the finished test, so it must not stay
        // in the slot.
        bw.job = nullptr;
        bw.continuation = nullptr;
        SetBusyWorkHooks({});
    }
};

TEST_F(BusyWorkTest, StartFillsTheSlotAndCutsTheText) {
    bool ran = false;
    // The 100 characters are cut to 63, and the pending event renders are flushed once as part of
    // a successful start.
    StartBusyWork(std::string(100, 'x'), [&] { ran = true; }, true, 0.0f);
    BusyWorkState& bw = GetBusyWork();
    EXPECT_TRUE(bw.busy);
    EXPECT_EQ(std::string(bw.busyText), std::string(63, 'x'));
    EXPECT_TRUE(bw.cancellable);
    EXPECT_FLOAT_EQ(bw.progress, 0.0f);
    EXPECT_TRUE(bw.snapshotPending);
    EXPECT_FALSE(bw.threadStarted);
    EXPECT_EQ(g_flushes, 1);
    EXPECT_FALSE(ran);  // the frame driver starts it
    bw.job();
    EXPECT_TRUE(ran);
}

TEST_F(BusyWorkTest, RefusedWhileBusyOrExporting) {
    // The third case has trace analysis on top of busy work; there is no case here with trace
    // analysis alone.
    struct Case {
        bool busy, exporting, tracing;
    } cases[] = {{true, false, false}, {false, true, false}, {true, false, true}};
    for (const Case& c : cases) {
        BusyWorkState& bw = GetBusyWork();
        bw.busy = c.busy;
        // The marker text shows that a refused start does not overwrite the label of the work
        // already running.
        SetFixedText(bw.busyText, "running");
        g_exporting = c.exporting;
        g_tracing = c.tracing;
        bool ran = false;
        StartBusyWork("second", [&] { ran = true; }, false, -1.0f);
        EXPECT_EQ(std::string(bw.busyText), "running");
        EXPECT_EQ(bw.busy.load(), c.busy);
        EXPECT_FALSE(bw.job);
        EXPECT_FALSE(ran);
        // The refusal comes before the flush, so a rejected start has no side effect on pending
        // renders.
        EXPECT_EQ(g_flushes, 0);
        bw.busy = false;
    }
}

TEST_F(BusyWorkTest, ThrowingJobSetsFailedAndDone) {
    StartBusyWork("Building…", [] { throw std::runtime_error("bad_alloc happened"); }, false, -1.0f);
    BusyWorkState& bw = GetBusyWork();
    // The wrapper catches what the job throws, so this call returns normally. On a real thread an
    // escaping exception would end the process.
    bw.job();
    EXPECT_TRUE(bw.failed);
    EXPECT_TRUE(bw.done);
    EXPECT_STREQ(bw.failureText, "bad_alloc happened");

    StartBusyWork("again", [] { throw 42; }, false, -1.0f);  // refused: still busy
    // The job sets done and failed but leaves busy on, so the slot has to be released by hand
    // before the next start is accepted.
    bw.busy = false;
    StartBusyWork("again", [] { throw 42; }, false, -1.0f);
    // An accepted start clears the failure of the previous run; otherwise the new job would look
    // failed before it ran.
    EXPECT_FALSE(bw.failed);
    bw.job();
    EXPECT_TRUE(bw.failed);
    // A thrown int carries no message, so the fixed text is used.
    EXPECT_STREQ(bw.failureText, "unexpected internal error");
}

TEST_F(BusyWorkTest, CommandRefusalIgnoresTraceAnalysis) {
    // Trace analysis alone neither blocks a command nor shows a toast; an export does both.
    g_tracing = true;
    EXPECT_FALSE(RefuseCommandWhileBusy());
    EXPECT_TRUE(GetStatusToast().text.empty());
    g_exporting = true;
    EXPECT_TRUE(RefuseCommandWhileBusy());
    EXPECT_EQ(GetStatusToast().text, "Wait for the current export or build to finish");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
}

TEST_F(BusyWorkTest, EditGateNamesTheExportFirst) {
    EXPECT_FALSE(RefuseEditWhileBusy());
    GetBusyWork().busy = true;
    EXPECT_TRUE(RefuseEditWhileBusy());
    EXPECT_EQ(GetStatusToast().text, "Busy - try again in a moment");
    // Busy is still set here, so both reasons hold at once and the export text has to win.
    g_exporting = true;
    EXPECT_TRUE(RefuseEditWhileBusy());
    EXPECT_EQ(GetStatusToast().text, "Export in progress - edits wait until it finishes");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 3.0f);
    // Refusals go to the toast only and leave no note text behind.
    EXPECT_TRUE(GetStatusToast().lastNote.empty());
}

TEST(StatusToastTest, NoteKeepsTheDisplayTimeAndTwoToastsKeepTheSecond) {
    GetStatusToast() = StatusToast{};
    ShowStatus("first");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    EXPECT_EQ(GetStatusToast().lastNotice, "first");
    // Five seconds is more than the four just set, so the display time has run out.
    // ShowStatusAndNote then replaces the text without starting that time again.
    StepStatusToast(5.0f);
    ShowStatusAndNote("Opened - 3 events");
    EXPECT_EQ(GetStatusToast().text, "Opened - 3 events");
    EXPECT_LE(GetStatusToast().seconds, 0.0f);
    EXPECT_EQ(GetStatusToast().lastNote, "Opened - 3 events");
    // The text is split at " - ", so the note's title is only the part before it.
    EXPECT_EQ(GetActivityNotes().front().title, "Opened");
    EXPECT_EQ(GetActivityNotes().front().kind, 1);
}

TEST(StatusToastTest, NoFlashLeavesTheFlashAlone) {
    GetStatusToast() = StatusToast{};
    // 7.5 is a marker that must survive ShowStatusNoFlash unchanged.
    GetStatusToast().flashUntil = 7.5;
    ShowStatusNoFlash("Auto-saved (backup)");
    EXPECT_EQ(GetStatusToast().text, "Auto-saved (backup)");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    EXPECT_EQ(GetStatusToast().lastNotice, "Auto-saved (backup)");
    EXPECT_EQ(GetStatusToast().flashUntil, 7.5);
    // With the clock fixed at 100.0, ShowStatus sets the end of the flash 1.4 s later.
    SetInterfaceClock([] { return 100.0; });
    ShowStatus("Exported");
    EXPECT_DOUBLE_EQ(GetStatusToast().flashUntil, 101.4);
    // Removes the fixed clock so that it does not carry over into other tests.
    SetInterfaceClock(nullptr);
}

TEST(ThreadGuardsTest, AnalysisWorkerCount) {
    // The expected values fit half of the cores left over by render workers, held between 1 and 4:
    // 8 cores with 3 render workers give 5 / 2 = 2, and 16 cores stop at 4. With 3 cores and 5
    // render workers the difference must not wrap around as unsigned; the result is 1.
    struct Case {
        unsigned cores;
        int renderWorkers;
        int expected;
    } cases[] = {{2, 0, 1}, {8, 0, 4}, {8, 3, 2}, {16, 0, 4}, {1, 0, 1}, {3, 5, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(AnalysisWorkerCountFor(c.cores, c.renderWorkers), c.expected)
            << c.cores << " cores, " << c.renderWorkers << " render workers";
    int before = AnalysisWorkerCount();
    {
        // Each scope object counts as one render worker while it lives, so leaving the block must
        // bring the count back.
        RenderWorkerScope a, b, c;
        EXPECT_EQ(g_renderWorkersRunning.load(), 3);
    }
    EXPECT_EQ(AnalysisWorkerCount(), before);
}

TEST(ThreadGuardsTest, GuardsSwallowAndReport) {
    EXPECT_TRUE(RunThreadGuarded("update check", [] {}));
    EXPECT_FALSE(RunThreadGuarded("update check", [] { throw std::runtime_error("x"); }));
    EXPECT_FALSE(RunThreadGuarded("update check", [] { throw 1; }));
    bool next = false;
    // A failing step must not stop the start-up sequence, so the step after it still runs.
    RunInitStep("prefs", [] { throw std::runtime_error("unreadable"); });
    RunInitStep("recovery", [&] { next = true; });
    EXPECT_TRUE(next);
    std::string message;
    // An exception with an empty message is reported with the fixed text, so the user never gets a
    // blank reason.
    EXPECT_FALSE(RunCatchingFailure([] { throw std::runtime_error(""); }, message));
    EXPECT_EQ(message, "unexpected internal error");
}

TEST(WorkerShutdownTest, NothingStartedReturnsAtOnce) {
    // Clears every step first, so the call below has neither callbacks nor threads to wait for.
    for (int i = 0; i < static_cast<int>(WorkerShutdownStep::Count); ++i)
        SetWorkerShutdownStep(static_cast<WorkerShutdownStep>(i), nullptr);
    JoinAllWorkers();
    Platform::NativeThread empty;
    JoinWin32Thread(empty);
    EXPECT_FALSE(empty.active);
    GetBusyWork().cancelRequested = false;
}

TEST(WorkerShutdownTest, StepsRunInOrderWithBusyWorkNinth) {
    std::vector<int> order;
    const int count = static_cast<int>(WorkerShutdownStep::Count);
    // Registering from last to first shows that the run order follows the enum and not the order
    // of registration.
    for (int i = count - 1; i >= 0; --i)
        SetWorkerShutdownStep(static_cast<WorkerShutdownStep>(i), [&order, i] { order.push_back(i); });
    BusyWorkState& bw = GetBusyWork();
    bw.cancelRequested = false;
    // The worker spins until it is cancelled, so the shutdown must raise the flag before it joins
    // or it would wait forever. The worker's own push supplies the BusyWork entry; if the callback
    // in that slot ran too, the list would be one longer than count.
    bw.worker = std::thread([&bw, &order] {
        while (!bw.cancelRequested) std::this_thread::yield();
        order.push_back(static_cast<int>(WorkerShutdownStep::BusyWork));
    });
    JoinAllWorkers();
    ASSERT_EQ(order.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(bw.worker.joinable());
    // The callbacks hold a reference to the local vector, so they must be removed before it goes
    // out of scope.
    for (int i = 0; i < count; ++i) SetWorkerShutdownStep(static_cast<WorkerShutdownStep>(i), nullptr);
    bw.cancelRequested = false;
}

TEST(WorkerShutdownTest, NativeThreadWithDeepStackIsJoined) {
    Platform::NativeThread holder;
    std::atomic<bool> ran{false};
    // The stack is 8 MiB and the array takes 6 MiB of it. Writing to both ends of a volatile array
    // makes the thread really touch that depth.
    ASSERT_TRUE(Platform::StartNativeThread(holder, 8u << 20, [&] {
        volatile char big[6 << 20];  // needs the large stack
        big[0] = 1;
        big[sizeof(big) - 1] = big[0];
        ran = true;
    }));
    EXPECT_TRUE(holder.active);
    // The thread writes to a local through a reference, so it has to be joined before the test
    // returns.
    JoinWin32Thread(holder);
    EXPECT_FALSE(holder.active);
    EXPECT_TRUE(ran);
}

} // namespace
