/*
 * Fills the single busy-work slot and guards the job that runs in it. StartBusyWork only resets
 * the state and stores the wrapped job; it starts no thread. A job that succeeds sets done itself,
 * and the wrapper does so only after an exception. Hooks answer whether an export runs, so this
 * code needs no knowledge of the layers above.
 */
#include "core/BusyWork.h"

#include <string>

#include "core/FixedText.h"
#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "core/ThreadGuards.h"

namespace {

BusyWorkHooks g_hooks;

} // namespace

BusyWorkState& GetBusyWork() {
    static BusyWorkState state;
    return state;
}

void JoinBusyThread() {
    BusyWorkState& bw = GetBusyWork();
    // A thread cannot join itself; std::thread reports that as an error.
    if (bw.worker.joinable() && bw.worker.get_id() != std::this_thread::get_id()) bw.worker.join();
}

void SetBusyWorkHooks(const BusyWorkHooks& hooks) { g_hooks = hooks; }

bool IsExportRunning() { return g_hooks.exportRunning && g_hooks.exportRunning(); }

bool IsTraceAnalysisRunning() { return g_hooks.traceAnalysisRunning && g_hooks.traceAnalysisRunning(); }

void StartBusyWork(std::string_view text, std::function<void()> job, bool cancellable,
                   float startProgress) {
    BusyWorkState& bw = GetBusyWork();
    if (bw.busy.load() || IsExportRunning()) return;  // job dies unrun
    // Start from settled audio.
    if (g_hooks.flushPendingEventRenders) g_hooks.flushPendingEventRenders();

    // Cut on a character, so the card never shows half a character.
    SetFixedText(bw.busyText, CutUtf8(text, kBusyTextSize - 1));
    // Results of the previous job are cleared here; a leftover done would make the new job look
    // finished at once.
    bw.progress.store(startProgress);
    bw.done.store(false);
    bw.cancelRequested.store(false);
    bw.busy.exchange(true);
    bw.startTime = InterfaceClockNow();
    bw.cancellable = cancellable;
    bw.threadStarted = false;
    bw.snapshotPending = true;
    bw.failed = false;
    // Counts of an earlier build must not show on this job's card; a build sets its own.
    bw.eventsBuilt.store(0);
    bw.eventsToBuild = 0;
    bw.job = [job = std::move(job)]() { RunBusyJobGuarded(job); };
}

void RunBusyJobGuarded(const std::function<void()>& job) {
    std::string message;
    if (RunCatchingFailure(job, message)) return;  // the job set done itself
    BusyWorkState& bw = GetBusyWork();
    // The order matters: text and flag come before the release store of done, so a thread that
    // reads done with acquire sees both.
    SetFixedText(bw.failureText, message);
    bw.failed.store(true);
    bw.done.store(true, std::memory_order_release);
}

bool IsBusyOrExporting() { return GetBusyWork().busy.load() || IsExportRunning(); }

bool RefuseCommandWhileBusy() {
    if (!IsBusyOrExporting()) return false;
    StatusToast& toast = GetStatusToast();
    toast.text = "Wait for the current export or build to finish";
    toast.seconds = kRefusalToastSeconds;
    return true;
}
