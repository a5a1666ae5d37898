#include "conform/PictureTrace.h"

#include <chrono>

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
    const bool wasRunning = TraceAnalysisRunning();
    StopTraceAnalysis();
    if (keepWhenIdle && !wasRunning) return;
    GetPictureTraceBlock().analysis = PictureTraceAnalysis{};
}
