/*
 * Plays a prepared script of frames into the shared trace on a background thread, at the script's
 * own pace. The start sets the running flag before the thread exists; the thread appends frames,
 * reports progress, installs the suggestions if it wasn't cancelled, and drops the flag last.
 * Whoever sees the flag down therefore finds the results already in place.
 */
#include "conform/TraceRunStandIn.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "conform/PictureTrace.h"
#include "core/StandInCalls.h"
#include "core/StatusToast.h"

namespace {
void RunScript(TraceRunScript script) {
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    const size_t total = script.frames.size();
    bool cancelled = false;
    for (size_t i = 0; i < total; ++i) {
        if (trace.cancelRequested.load()) {
            cancelled = true;
            break;
        }
        // A picture longer than it said ends the read at the room reserved for it.
        if (!AppendTraceFrame(script.frames[i])) break;
        trace.progress.store(static_cast<float>(i + 1) / static_cast<float>(total));
        if (script.frameDelayMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(script.frameDelayMicroseconds));
    }
    // The flag is read again because a cancel can arrive after the last frame. A cancelled run
    // keeps the frames it appended but never marks the trace as present; a run that ended for lack
    // of room still installs its results.
    if (!cancelled && !trace.cancelRequested.load()) {
        analysis.numFrames = static_cast<int32_t>(analysis.frames.size());
        analysis.maxCompositeEnergy = script.maxComposite;
        analysis.suggestions = std::move(script.suggestions);
        analysis.present = !analysis.frames.empty();
    }
}
}  // namespace

TraceRunScript& GetTraceRunScript() {
    static TraceRunScript script;
    return script;
}

void StartTraceAnalysis(float rate, const std::string& projectPath, const std::string& videoPath) {
    NoteStandInCall("StartTraceAnalysis");
    (void)rate;
    (void)projectPath;
    (void)videoPath;
    // Nothing scripted: the picture is not read, so say so rather than let the
    // empty result read as a picture without clear events.
    if (GetTraceRunScript().frames.empty()) ShowStatus("Picture trace is not available yet");
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    trace.progress.store(0.0f);
    trace.running.store(true);
    // The thread works on its own copy of the script, so later edits to the shared one don't reach
    // this run. The previous thread must be joined by now: assigning to a joinable std::thread
    // terminates the program.
    trace.thread = std::thread([script = GetTraceRunScript()]() mutable {
        try {
            RunScript(std::move(script));
        } catch (const std::exception& e) {
            std::printf("[Thread] %s failed: %s\n", "trace analysis", e.what());
        }
        GetTraceAnalysisThread().running.store(false);
    });
}
