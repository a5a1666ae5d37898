/*
 * Holds the one analysis thread and the one trace block of the program, and controls how a run is
 * stopped, cleared and prepared. Stopping raises the cancel flag, waits for the running flag to
 * drop and then joins, so clearing afterwards can't collide with the thread's writes. A reset
 * comes before a new read and reserves the frame storage that the read fills.
 */
#include "conform/PictureTrace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "conform/trace/TraceFile.h"

namespace {
// An hour at 10 frames per second many times over; a wild duration reserves no more.
constexpr double kMaxReservedTraceFrames = 4.0e6;

void ClearTraceResults(PictureTraceAnalysis& analysis) {
    ResetTraceResults(analysis);
    analysis.numFrames = 0;
    analysis.framesDone.value.store(0);
}
}  // namespace

TraceAnalysisThread& GetTraceAnalysisThread() {
    static TraceAnalysisThread trace;
    return trace;
}

PictureTraceBlock& GetPictureTraceBlock() {
    static PictureTraceBlock block;
    return block;
}

void StopTraceAnalysis() {
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    if (trace.running.load()) {
        trace.cancelRequested.store(true);
        while (trace.running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (trace.thread.joinable()) trace.thread.join();
}

void StopTraceAnalysisAndClear(bool keepWhenIdle) {
    // Taken before the stop, which waits until the running flag is down and would hide that a run
    // was cut short.
    const bool wasRunning = TraceAnalysisRunning();
    StopTraceAnalysis();
    if (keepWhenIdle && !wasRunning) return;
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    const TraceParams params = analysis.params;  // the user's settings outlive the data
    analysis = PictureTraceAnalysis{};
    analysis.params = params;
}

void ResetTraceAccumulator(float duration, float rate) {
    ResetTraceAccumulator(GetPictureTraceBlock().analysis, duration, rate);
}

void ResetTraceAccumulator(PictureTraceAnalysis& analysis, float duration, float rate) {
    ClearTraceResults(analysis);
    analysis.previous = TracePreviousFrame{};
    analysis.duration = duration;
    analysis.fps = rate;
    // Computed in double and checked before the cast, as converting NaN or infinity to an integer
    // is undefined. 60 seconds at 10 frames per second reserve 602 frames; a zero, negative or
    // non-finite product reserves 2.
    const double expected = static_cast<double>(duration) * static_cast<double>(rate);
    const size_t room = std::isfinite(expected) && expected > 0.0
                            ? static_cast<size_t>(std::min(expected, kMaxReservedTraceFrames)) + 2
                            : 2;
    // A fresh vector, so its capacity is exactly the room (a cleared one may hold more).
    std::vector<TraceFrame> frames;
    frames.reserve(room);
    analysis.frames.swap(frames);
}

int32_t PublishedTraceFrames() {
    return GetPictureTraceBlock().analysis.framesDone.value.load(std::memory_order_acquire);
}

void ClearPictureTraceData() { ClearTraceResults(GetPictureTraceBlock().analysis); }

bool PictureTraceLoaded() { return !TraceAnalysisRunning() && GetPictureTraceBlock().analysis.present; }
