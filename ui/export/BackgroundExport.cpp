/*
 * Runs one export job at a time on its own thread and turns an exception from it into shared
 * state. StartBackgroundExport resets that state, then hands the job to the installed starter or,
 * with none set, to the platform's thread call. RunExportJobGuarded is what the new thread
 * executes. The resets come before the start, or they could wipe what the job has already
 * reported.
 */
#include "ui/export/BackgroundExport.h"

#include <string>
#include <utility>

#include "core/ThreadGuards.h"

namespace {
ExportThreadStarter& ExportThreadStarterSlot() {
    static ExportThreadStarter starter;
    return starter;
}
} // namespace

void SetExportThreadStarter(ExportThreadStarter starter) { ExportThreadStarterSlot() = std::move(starter); }

void RunExportJobGuarded(std::unique_ptr<std::function<void()>> job) {
    std::string message;
    bool ok = RunCatchingFailure([&job] {
        (*job)();
        job.reset();  // a throwing destructor of what the job captured is caught too
    }, message);
    if (ok) return;
    BackgroundExportState& ex = GetBackgroundExport();
    SetGuardedText(ex.failureText, message);
    // Stored after the text, so a reader that acquires the flag finds the message already written.
    ex.failed.store(true, std::memory_order_release);
}

bool StartBackgroundExport(std::function<void()> job, bool tabRun) {
    BackgroundExportState& ex = GetBackgroundExport();
    if (ex.running.load() || ex.thread.active) return false;
    ex.done = false;
    ex.failed = false;
    SetGuardedText(ex.failureText, "");
    ex.finishedFailed = false;
    ex.cancelRequested = false;
    ex.finalStage = false;
    ex.tabRun = tabRun;
    ex.clipsDone = 0;
    ex.clipTotal = 0;
    ex.cancelled = false;
    SetGuardedText(ex.statusText, "Exporting…");
    SetGuardedText(ex.shortLabel, "Export");
    ex.firstDeliveredFile.clear();
    ex.progress = -1.0f;
    ex.doneSeenTime = 0.0;
    ex.running = true;
    // The thread frees the job's holder itself.
    auto* holder = new std::function<void()>(std::move(job));
    // A raw pointer keeps the lambda copyable. Run it at most once, since each run takes ownership
    // of the same holder.
    auto body = [holder] { RunExportJobGuarded(std::unique_ptr<std::function<void()>>(holder)); };
    const ExportThreadStarter& starter = ExportThreadStarterSlot();
    bool started = starter ? starter(ex.thread, kExportThreadStackBytes, body)
                           : Platform::StartNativeThread(ex.thread, kExportThreadStackBytes, body);
    if (!started) {
        // The body has not run, so the holder still belongs to this function.
        delete holder;
        ex.running = false;
    }
    return started;
}
