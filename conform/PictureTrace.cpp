#include "conform/PictureTrace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// An hour at 10 frames per second many times over; a wild duration reserves no more.
constexpr double kMaxReservedTraceFrames = 4.0e6;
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
    const bool wasRunning = TraceAnalysisRunning();
    StopTraceAnalysis();
    if (keepWhenIdle && !wasRunning) return;
    GetPictureTraceBlock().analysis = PictureTraceAnalysis{};
    GetTraceAnalysisThread().publishedFrames.store(0);
}

void ResetTraceAccumulator(float duration, float rate) {
    ClearPictureTraceData();
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    analysis.duration = duration;
    analysis.fps = rate;
    const double expected = static_cast<double>(duration) * static_cast<double>(rate);
    const size_t room = std::isfinite(expected) && expected > 0.0
                            ? static_cast<size_t>(std::min(expected, kMaxReservedTraceFrames)) + 2
                            : 2;
    // A fresh vector, so its capacity is exactly the room (a cleared one may hold more).
    std::vector<TraceFrame> frames;
    frames.reserve(room);
    analysis.frames.swap(frames);
}

bool AppendTraceFrame(const TraceFrame& frame) {
    std::vector<TraceFrame>& frames = GetPictureTraceBlock().analysis.frames;
    if (frames.size() >= frames.capacity()) return false;
    frames.push_back(frame);
    GetTraceAnalysisThread().publishedFrames.store(static_cast<int32_t>(frames.size()), std::memory_order_release);
    return true;
}

int32_t PublishedTraceFrames() { return GetTraceAnalysisThread().publishedFrames.load(std::memory_order_acquire); }

void ClearPictureTraceData() {
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    analysis.present = false;
    analysis.frames.clear();
    analysis.suggestions.clear();
    analysis.numFrames = 0;
    analysis.maxCompositeEnergy = 0.0f;
    analysis.spareA = 1.0f;
    analysis.spareB = 1.0f;
    GetTraceAnalysisThread().publishedFrames.store(0);
}

bool PictureTraceLoaded() { return !TraceAnalysisRunning() && GetPictureTraceBlock().analysis.present; }
