#pragma once
// The background export thread's shared state. Thin for now: the export tab
// and the delivery run that fill it come later; the thread, its guard and
// the frame driver's reading of it are here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/NativeThread.h"

constexpr size_t kExportFailureTextSize = 256;
constexpr size_t kExportStatusTextSize = 512;
constexpr size_t kExportShortLabelSize = 24;
constexpr size_t kExportThreadStackBytes = 8u << 20;  // the delivery run recurses deeply

struct BackgroundExportState {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};          // raised by RunExportJobGuarded
    char failureText[kExportFailureTextSize] = {};
    bool finishedFailed = false;              // the driver reported the failure
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finalStage{false};      // cancelling no longer applies
    bool tabRun = false;                      // the export tab's run is in progress
    std::atomic<int32_t> clipsDone{0};
    std::atomic<int32_t> clipTotal{0};
    char statusText[kExportStatusTextSize] = {};
    char shortLabel[kExportShortLabelSize] = {};
    std::atomic<float> progress{-1.0f};
    Platform::NativeThread thread;
    std::function<void()> continuation;       // run on the interface thread after the export
    double doneSeenTime = 0.0;                // interface clock when done was first seen
};

BackgroundExportState& GetBackgroundExport();

// Body of the export thread: runs the job and destroys it inside the failure
// guard; an exception becomes the failure text and the failed flag. The
// export's own code sets done.
void RunExportJobGuarded(std::unique_ptr<std::function<void()>> job);

// Resets the state for a new run and starts the job on an 8 MiB-stack thread
// (a tab run when tabRun). False, with nothing running, when one already runs
// or the thread cannot start.
bool StartBackgroundExport(std::function<void()> job, bool tabRun);
