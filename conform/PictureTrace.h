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
    std::atomic<float> progress{0.0f};          // 0..1 of the picture read
    std::atomic<bool> failed{false};            // the last run threw; set before running drops
    std::atomic<bool> waiting{false};           // the read waits for busy work to end
    std::thread thread;
};

TraceAnalysisThread& GetTraceAnalysisThread();

// True while a picture trace analysis runs.
inline bool TraceAnalysisRunning() { return GetTraceAnalysisThread().running.load(); }

// The project's picture trace analysis with its view settings.
struct PictureTraceBlock {
    PictureTraceAnalysis analysis;
    float detail = kDefaultOpticalDetail;   // the threshold, 0..1
    bool keepAbove = true;                  // items at or above it pass
};

PictureTraceBlock& GetPictureTraceBlock();

// Stops a running analysis (raising its cancel flag and waiting for it), joins
// its finished thread.
void StopTraceAnalysis();
// The same, then clears the project's trace data, unless keepWhenIdle is set
// and no analysis was running. A new project passes false.
void StopTraceAnalysisAndClear(bool keepWhenIdle);

// The analysis rate a new read uses, frames per second.
constexpr float kTraceAnalysisRate = 10.0f;

// Prepares the trace for a new read of a picture of duration seconds at rate
// frames per second: no data, display values 0, 1 and 1, and room for
// int(duration * rate) + 2 frames. That room is all a read gets: the frames
// never move while the interface reads them.
void ResetTraceAccumulator(float duration, float rate);
// The same for any trace record; the previous-frame memory goes too.
void ResetTraceAccumulator(PictureTraceAnalysis& analysis, float duration, float rate);
// The frames an interface reader may read while an analysis runs (framesDone).
int32_t PublishedTraceFrames();
// Forgets the picture trace: loaded flag, frames, traced events and the
// display values.
void ClearPictureTraceData();
// The trace is loaded: no analysis runs and the last one finished with data.
bool PictureTraceLoaded();
