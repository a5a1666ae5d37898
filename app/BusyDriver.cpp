/*
 * Moves busy work and the background export along by polling them from the frame. DriveBusyWork
 * starts the worker, watches its done flag, joins the thread and hands over to WindUp, which
 * resets the shared record before it runs the continuation and the follow-up steps. A failure is
 * remembered in gJobFailed between the join and the wind-up, as the hold time can put frames
 * between them. DriveBackgroundExport takes the export through a similar join, hold and
 * continuation on its own state.
 */
#include "app/BusyDriver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/BuildJob.h"
#include "app/ShellState.h"
#include "ui/UIState.h"
#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/FrameRequests.h"
#include "core/StatusToast.h"
#include "core/WorkerShutdown.h"
#include "engine/AudioMixerState.h"
#include "ui/export/BackgroundExport.h"
#include "edits/ProjectContext.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {

// The running job threw; kept until its wind-up, which may come frames later.
bool gJobFailed = false;

void ReportBusyFailure(BusyWorkState& bw) {
    // Both "bad_alloc" and "bad allocation" contain "alloc", so a failed allocation gets its own
    // wording.
    const char* head = std::strstr(bw.failureText, "alloc") ? "Out of memory" : "That didn't finish";
    std::string text = std::string(head) + " - your project is still open; save it before retrying";
    ShowStatusAndNote(text);
    GetStatusToast().seconds = kBusyFailureToastSeconds;
    printf("[Busy] worker failed: %s\n", bw.failureText);
    fflush(stdout);
}

void ResetToolkitPress() {
    if (!ImGui::GetCurrentContext()) return;
    // A press held while the overlay showed must not act on the interface beneath.
    ImGui::ClearActiveID();
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.MouseDown) down = false;
    io.ClearInputKeys();
}

// Busy work owns the project's audio while it runs.
void StopPlaybackForBusyWork(ProjectContext& ctx) {
    ctx.mixer.playing.store(false);
    GetUIState().playing = false;
}

void StartWorker(ProjectContext& ctx, BusyWorkState& bw) {
    // Assigning over a std::thread that is still joinable ends the program, so the previous worker
    // is joined first. Playback stops before the new thread exists, so the job doesn't start
    // alongside it.
    JoinBusyThread();
    StopPlaybackForBusyWork(ctx);
    bw.threadStarted = true;
    bw.worker = std::thread(bw.job);
}

void WindUp(ProjectContext& ctx, BusyWorkState& bw) {
    UIState& ui = GetUIState();
    BuildJobState& build = GetBuildJob();
    bw.busy.exchange(false);
    if (bw.buildJob) {
        bw.buildJob = false;
        bw.listRebuild = false;
    } else {
        bw.cancellable = false;
        ui.busyBackdropCaptured = false;
        bw.snapshotTexture = nullptr;
    }
    bw.threadStarted = false;
    bw.doneAt = 0.0;
    bw.job = nullptr;
    bw.cancelRequested.store(false);
    const bool endedWell = !gJobFailed && !build.stoppedEarly.exchange(false);
    gJobFailed = false;
    // The continuation is moved out and its field cleared before the call. With the record already
    // reset, a continuation can start new busy work without this function wiping that work's job
    // or continuation afterwards.
    std::function<void()> continuation = std::move(bw.continuation);
    bw.continuation = nullptr;
    if (continuation) continuation();
    // What the work changed shows even when the loop has gone idle.
    RequestRedraw();
    ResetToolkitPress();
    if (build.postBuildNotes) {
        std::function<void()> post = std::move(build.postBuildNotes);
        build.postBuildNotes = nullptr;
        post();
    }
    if (build.redisplayAllAfter) {
        build.redisplayAllAfter = false;
        ui.redisplayAllEvents = true;
    }
    // Locking comes last, so the continuation and the notes run before this step changes any
    // event.
    ApplyLockAfterBuild(ctx, endedWell);
}

} // namespace

bool DriveBusyWork(ProjectContext& ctx, double now, bool escapePressed) {
    BusyWorkState& bw = GetBusyWork();
    if (!bw.busy.load()) return false;
    bool done = bw.done.load(std::memory_order_acquire);
    // Escape just raises a flag; the work is polled as before until the worker sets done.
    if (bw.cancellable && !done && escapePressed) bw.cancelRequested.store(true);

    if (done) {
        JoinBusyThread();
        // The done branch runs on every frame of the hold, so the exchange makes sure the failure
        // is reported once.
        if (bw.failed.exchange(false)) {
            gJobFailed = true;
            ReportBusyFailure(bw);
        }
        bool finish = bw.buildJob;
        if (!finish) {
            if (bw.progress.load() >= 0.0f) {
                // The card shows the job complete for a moment before it goes.
                bw.progress.store(1.0f);
                // With done first seen at 10.0 s, the work winds up on the first frame at or after
                // 10.8 s. Negative progress skips this hold.
                if (bw.doneAt <= 0.0) bw.doneAt = now;
                finish = now >= bw.doneAt + kBusyDoneHoldSeconds;
            } else {
                finish = true;
            }
        }
        if (finish) {
            WindUp(ctx, bw);
            return false;
        }
    }
    // A build returns false even while it runs, so the interface goes on being drawn beneath its
    // card.
    if (bw.buildJob) {
        if (!bw.threadStarted && bw.job) StartWorker(ctx, bw);
        return false;
    }
    if (bw.snapshotPending) return false;
    if (!bw.threadStarted && bw.job) StartWorker(ctx, bw);
    return true;
}

void JoinFinishedBusyThread() {
    // Joining a thread still at work would block the frame until it ended, so both checks come
    // first.
    if (!GetBusyWork().busy.load() && !TraceAnalysisRunning()) JoinBusyThread();
}

void PublishFrameSnapshot(void* texture) {
    BusyWorkState& bw = GetBusyWork();
    if (!bw.snapshotPending || !texture) return;
    bw.snapshotTexture = texture;
    GetUIState().busyBackdropCaptured = true;
    bw.snapshotPending = false;
}

void DriveBackgroundExport(double now) {
    BackgroundExportState& ex = GetBackgroundExport();
    if (!ex.running.load()) return;
    // A failure is turned into a finished export, so the join, the hold and the continuation below
    // apply to it as well.
    if (!ex.done.load() && ex.failed.load(std::memory_order_acquire)) {
        ex.failed.store(false);
        std::string reason = GuardedTextCopy(ex.failureText);
        std::string text = "Export failed - " + (reason.empty() ? std::string("internal error") : reason);
        SetGuardedText(ex.statusText, text);
        printf("[BgTask] %s\n", GuardedTextCopy(ex.statusText).c_str());
        fflush(stdout);
        ex.finishedFailed = true;
        ex.done.store(true);
    }
    if (!ex.done.load()) return;
    JoinWin32Thread(ex.thread);
    if (ex.progress.load() >= 0.0f) ex.progress.store(1.0f);
    if (ex.doneSeenTime <= 0.0) ex.doneSeenTime = now;
    if (now < ex.doneSeenTime + kBusyDoneHoldSeconds) return;
    ex.running.store(false);
    ex.done.store(false);
    ex.doneSeenTime = 0.0;
    std::function<void()> continuation = std::move(ex.continuation);
    ex.continuation = nullptr;
    if (continuation) continuation();
    UIState& ui = GetUIState();
    if (ui.quitAfterExport) {
        // The wish to quit is cleared after a failure too, so a later export doesn't close the
        // program unasked.
        ui.quitAfterExport = false;
        // A failed export keeps the program open, so the user sees why.
        if (!ex.finishedFailed) GetShellState().closeRequested = true;
    }
}
