#pragma once
// The background export's shared state: the export tab starts a run and
// resets it, the delivery run and its writers fill it from the export
// thread, and the frame driver and the activity line read it every frame.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/GuardedText.h"
#include "platform/NativeThread.h"

constexpr size_t kExportFailureTextSize = 256;
constexpr size_t kExportStatusTextSize = 512;
constexpr size_t kExportShortLabelSize = 24;
constexpr size_t kExportThreadStackBytes = 8u << 20;  // the delivery run recurses deeply

struct BackgroundExportState {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    // An exception left the run: raised with its text by RunExportJobGuarded.
    std::atomic<bool> failed{false};
    GuardedText<kExportFailureTextSize> failureText;
    // The run ended failed: set by the run before done, or by the frame driver
    // when an exception ended it.
    bool finishedFailed = false;
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> finalStage{false};      // cancelling no longer applies
    std::atomic<bool> cancelled{false};       // the run stopped on cancel and removed its files
    bool tabRun = false;                      // the export tab's run is in progress
    std::atomic<int32_t> clipsDone{0};
    std::atomic<int32_t> clipTotal{0};
    GuardedText<kExportStatusTextSize> statusText;
    GuardedText<kExportShortLabelSize> shortLabel;
    std::atomic<float> progress{-1.0f};
    // Written by the run, read by the interface only once the thread has been
    // joined (the join orders them).
    std::string firstDeliveredFile;
    std::string runNotes;
    std::string ptxNote;
    Platform::NativeThread thread;
    std::function<void()> continuation;       // run on the interface thread after the export
    double doneSeenTime = 0.0;                // interface clock when done was first seen
};

BackgroundExportState& GetBackgroundExport();

// The run's text for one file of a delivery stage: "Clips 12 of 35: name".
void ShowDeliveryStep(const char* stage, int index, int total, const std::string& name);
