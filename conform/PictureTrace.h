#pragma once
// The picture trace analysis thread as busy work, the open and shutdown see
// it, and what a trace taken from a sound hands to an event. Thin for now:
// the analysis itself comes with conform.
#include <atomic>
#include <thread>

#include "core/SyncEvent.h"

struct TraceAnalysisThread {
    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};
    std::thread thread;
};

TraceAnalysisThread& GetTraceAnalysisThread();

// True while a picture trace analysis runs.
inline bool TraceAnalysisRunning() { return GetTraceAnalysisThread().running.load(); }

struct TraceFromSoundResult {
    bool valid = false;
    float duration = 0.0f;      // seconds
    float syncOffset = 0.0f;    // seconds
    EventCurve weight{};
    EventCurve intensity{};
};
