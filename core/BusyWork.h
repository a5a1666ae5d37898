#pragma once
// The one busy-work slot: a long job on a worker thread with a status text,
// progress, an optional cancel request and a continuation that runs on the
// interface thread once the frame driver has wound the work up.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>

constexpr size_t kBusyTextSize = 64;
constexpr size_t kBusyFailureTextSize = 256;

struct BusyWorkState {
    std::atomic<bool> busy{false};        // set only by StartBusyWork, cleared only by the driver
    char busyText[kBusyTextSize] = {};
    bool cancellable = false;
    std::atomic<bool> done{false};        // stored by the job last (release)
    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> failed{false};      // written before done
    char failureText[kBusyFailureTextSize] = {};
    std::atomic<float> progress{-1.0f};   // -1 indeterminate, else 0..1
    double startTime = 0.0;
    double doneAt = 0.0;                  // 0 until the driver first sees done
    std::function<void()> job;            // wrapped in RunBusyJobGuarded
    std::thread worker;
    bool threadStarted = false;
    bool snapshotPending = false;         // the overlay's background is still to be captured
    void* snapshotTexture = nullptr;      // the frozen frame the overlay draws (a toolkit texture)
    bool buildJob = false;                // set by the caller: a build, drawn under the live overlay
    bool listRebuild = false;             // the build rebuilds a list of events
    std::function<void()> continuation;   // set by the caller; run once after wind-up

    // What the card shows of a build.
    std::atomic<int32_t> eventsBuilt{0};
    int32_t eventsToBuild = 0;            // 0 = unknown

    // The card's own state across frames.
    bool cardFadeOutPending = false;
    double cardFadeOutStart = -1.0;       // -1 = not started
    double cardFlashStart = -1.0e9;
    float cardWidth = 0.0f;
    double cardWidthJob = -1.0;           // the startTime the width belongs to
};

BusyWorkState& GetBusyWork();

// Joins the worker when it is joinable, never from the worker itself.
void JoinBusyThread();

// What busy work asks of the layers above core. The app installs them at
// start; an absent hook counts as "not running" or does nothing.
struct BusyWorkHooks {
    bool (*exportRunning)() = nullptr;
    bool (*traceAnalysisRunning)() = nullptr;
    std::function<void()> flushPendingEventRenders;  // of the open project
};
void SetBusyWorkHooks(const BusyWorkHooks& hooks);
bool IsExportRunning();
bool IsTraceAnalysisRunning();

// Starts busy work, or refuses silently (the job is destroyed unrun) while
// busy work or a background export runs. A picture trace read runs beside
// it and waits while it runs. The frame driver starts the worker. startProgress is -1 for an indeterminate job.
void StartBusyWork(std::string_view text, std::function<void()> job, bool cancellable,
                   float startProgress);

// What the worker runs: an exception becomes failureText, failed and done.
void RunBusyJobGuarded(const std::function<void()>& job);

bool IsBusyOrExporting();

// For commands that replace the project: a 3 s toast and true while busy
// work or an export runs.
bool RefuseCommandWhileBusy();
