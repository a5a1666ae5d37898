#include "app/BusyDriver.h"

#include "core/FrameRequests.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/BuildJob.h"
#include "app/UIState.h"
#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/FrameRequests.h"
#include "core/StatusToast.h"
#include "core/WorkerShutdown.h"
#include "ui/export/BackgroundExport.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {

void ReportBusyFailure(BusyWorkState& bw) {
    const char* head = std::strstr(bw.failureText, "alloc") ? "Out of memory" : "That didn't finish";
    std::string text = std::string(head) + " - your project is still open; save it before retrying";
    ShowStatusAndNote(text);
    GetStatusToast().seconds = kBusyFailureToastSeconds;
    printf("[Busy] worker failed: %s\n", bw.failureText);
    fflush(stdout);
    // Reported once, although a determinate job stays up a while longer.
    bw.failed = false;
}

void ResetToolkitPress() {
    if (!ImGui::GetCurrentContext()) return;
    ImGui::ClearActiveID();
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.MouseDown) down = false;
}

void WindUp(BusyWorkState& bw) {
    UIState& ui = GetUIState();
    BuildJobState& build = GetBuildJob();
    bw.busy.exchange(false);
    bw.threadStarted = false;
    bw.doneTime = 0.0;
    bw.job = nullptr;
    bw.cancelRequested.store(false);
    if (bw.background) {
        bw.background = false;
        build.followUp = false;
    } else {
        bw.cancellable = false;
        ui.busyBackdropCaptured = false;
    }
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
}

} // namespace

void DriveBusyWork(double now, bool escapePressed) {
    BusyWorkState& bw = GetBusyWork();
    if (bw.busy.load()) {
        bool done = bw.done.load(std::memory_order_acquire);
        if (bw.cancellable && !done && escapePressed) bw.cancelRequested.store(true);

        if (done && bw.threadStarted) {
            if (bw.worker.joinable()) bw.worker.join();
            if (bw.failed) ReportBusyFailure(bw);
            bool windUp = bw.background;
            if (!windUp) {
                float progress = bw.progress.load();
                if (progress >= 0.0f) {
                    bw.progress.store(1.0f);
                    if (bw.doneTime <= 0.0) bw.doneTime = now;
                    windUp = now >= bw.doneTime + kBusyDoneHoldSeconds;
                } else {
                    windUp = true;
                }
            }
            if (windUp) WindUp(bw);
        } else if (!bw.threadStarted && (bw.background || !bw.snapshotPending)) {
            if (bw.worker.joinable()) bw.worker.join();
            bw.threadStarted = true;
            bw.worker = std::thread(bw.job);
        }
    }
    if (!bw.busy.load() && !TraceAnalysisRunning() && bw.worker.joinable()) bw.worker.join();
}

void NoteFramePresented() {
    BusyWorkState& bw = GetBusyWork();
    if (!bw.snapshotPending) return;
    GetUIState().busyBackdropCaptured = true;
    bw.snapshotPending = false;
}

void DriveBackgroundExport(double now) {
    BackgroundExportState& ex = GetBackgroundExport();
    if (!ex.running.load()) return;
    if (!ex.done.load() && ex.failed.load(std::memory_order_acquire)) {
        ex.failed.store(false);
        std::string text = std::string("Export failed - ") +
                           (ex.failureText[0] ? ex.failureText : "internal error");
        SetFixedText(ex.statusText, text);
        printf("[BgTask] %s\n", ex.statusText);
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
}
