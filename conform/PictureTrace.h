#pragma once
// The picture trace analysis thread as busy work, the open and shutdown see
// it. Thin for now: the analysis itself comes with conform; its records, and
// what a trace taken from a sound hands to an event, are in core/TraceRecords.h.
#include <atomic>
#include <thread>

#include "core/TraceRecords.h"
#include "project/PictureAnalysis.h"

struct TraceAnalysisThread {
    std::atomic<bool> running{false};
    std::atomic<bool> cancelRequested{false};
    std::thread thread;
};

TraceAnalysisThread& GetTraceAnalysisThread();

// True while a picture trace analysis runs.
inline bool TraceAnalysisRunning() { return GetTraceAnalysisThread().running.load(); }

// The project's picture trace analysis with its view settings.
struct PictureTraceBlock {
    PictureTraceAnalysis analysis;
    float detail = kDefaultOpticalDetail;
    bool keepAbove = true;
};

PictureTraceBlock& GetPictureTraceBlock();

// Stops a running analysis (raising its cancel flag and waiting for it), joins
// its finished thread.
void StopTraceAnalysis();
// The same, then clears the project's trace data, unless keepWhenIdle is set
// and no analysis was running. A new project passes false.
void StopTraceAnalysisAndClear(bool keepWhenIdle);
