/*
 * Paces the interface loop: a pass waits for input, hands it on, decides whether to draw and runs
 * at most one frame. The window is reached through the host's callbacks, while FramePacing carries
 * the last input, the last frame and the trailing frames from pass to pass. Quitting is one shared
 * flag, checked on entry, after each dispatch and on return. Separately, frame timings gather in
 * FrameStats until they are printed, which starts a new window.
 */
#include "app/FrameLoop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"

namespace {

bool gQuit = false;

// Hands the queued events on; false on quit.
bool Dispatch(FramePacing& pacing, const FrameLoopHost& host, bool* dispatched) {
    DispatchResult result = host.dispatch();
    if (result.input) pacing.lastInput = InterfaceClockNow();
    if (dispatched) *dispatched = result.dispatched;
    // gQuit is read after the dispatch, because a handler may have called PostQuit.
    return !result.quit && !gQuit;
}

// Whole milliseconds, at least one, that cover the time left.
int WaitMs(double seconds) { return std::max(1, static_cast<int>(std::ceil(seconds * 1000.0 - 1e-6))); }

double RefreshSeconds(const FrameLoopHost& host) {
    const double seconds = host.refreshSeconds ? host.refreshSeconds() : 0.0;
    // A 144 Hz display's 0.0069 s is kept; 0 from an unset callback, or 0.002, becomes 1/60. The
    // upper bound keeps the full rate from being slower than the active rate.
    return seconds >= kShortestRefreshSeconds && seconds <= kActiveFrameSeconds ? seconds : kDefaultRefreshSeconds;
}

}  // namespace

FramePacing& GetFramePacing() {
    static FramePacing pacing;
    return pacing;
}

void PostQuit() { gQuit = true; }
bool QuitPosted() { return gQuit; }
void ClearQuitForTests() { gQuit = false; }

bool RunLoopPass(FramePacing& pacing, const FrameLoopHost& host) {
    if (gQuit) return false;
    double now = InterfaceClockNow();
    // Without this the first pass would measure its time since the last frame from clock zero.
    if (!pacing.started) {
        pacing.started = true;
        pacing.lastFrame = now;
    }

    // Hidden or minimised: nothing to draw, so only look for input now and then.
    if (host.occluded() && !host.deviceLost()) {
        // A lost device does not take this branch, since recovering it is part of the host's
        // frame.
        if (host.waitForInput(kOccludedWaitMs) && !Dispatch(pacing, host, nullptr)) return false;
        // Done here because the frame, which otherwise saves requested preferences, is not reached
        // while hidden.
        host.savePrefsWhenRequested();
        host.backgroundTick();
        return !gQuit;
    }

    LoopSignals signals = host.signals();
    // A held button sends no new events, so each pass renews the input time and a long drag stays
    // at full rate.
    if (signals.holdsInput) pacing.lastInput = now;
    bool busy = signals.active || signals.toolkitBusy;
    bool dispatched = false;
    const double refresh = RefreshSeconds(host);
    if (busy) {
        // Full rate is the display's refresh, waited for here: a swap that
        // does not wait for the display (a virtual one, or vsync refused)
        // would otherwise draw as fast as the processor goes.
        const bool fullRate = now - pacing.lastInput < kFullRateAfterInputSeconds;
        const double spacing = fullRate ? refresh : kActiveFrameSeconds;
        const double sinceFrame = now - pacing.lastFrame;
        // At 0.033333 s spacing, 10 ms after the last frame leaves 23.3 ms, rounded up to a 24 ms
        // wait. The wait's result is not needed, as the queue is dispatched either way.
        if (sinceFrame < spacing - kWaitSlackSeconds) host.waitForInput(WaitMs(spacing - sinceFrame));
        if (!Dispatch(pacing, host, nullptr)) return false;
    } else {
        int ms = pacing.framesToDraw > 0 ? kTrailingWaitMs : kIdleWaitMs;
        if (host.waitForInput(ms) && !Dispatch(pacing, host, &dispatched)) return false;
    }

    // Taken after the waits, so a request another thread made meanwhile counts in this pass.
    bool crossThread = TakeCrossThreadRedraw();
    bool draw = false;
    if (busy || dispatched || crossThread) {
        // Every reason to draw refills the count, so four more frames follow the last one before
        // the loop goes idle.
        pacing.framesToDraw = kTrailingFrames;
        draw = true;
    } else if (pacing.framesToDraw > 0) {
        --pacing.framesToDraw;
        draw = true;
    } else {
        double since = InterfaceClockNow() - pacing.lastFrame;
        draw = since > (signals.textEditing ? kCaretFrameSeconds : kIdleFrameSeconds) ||
               host.prefsSaveRequested() || host.deviceLost();
    }
    // No two frames closer than a refresh: input arriving faster waits,
    // taken meanwhile, for the next one.
    for (double since = InterfaceClockNow() - pacing.lastFrame; draw && since < refresh;
         since = InterfaceClockNow() - pacing.lastFrame) {
        // Input can end a wait early, so the loop measures again. At 60 Hz, 5 ms after a frame, it
        // waits 12 ms.
        if (host.waitForInput(WaitMs(refresh - since)) && !Dispatch(pacing, host, nullptr)) return false;
    }
    if (!draw) {
        host.backgroundTick();
        return !gQuit;
    }
    // Stamped before drawing, so spacing runs from start to start and the drawing time counts
    // towards it.
    pacing.lastFrame = InterfaceClockNow();
    host.frame();
    return !gQuit;
}

FrameStats& GetFrameStats() {
    static FrameStats stats;
    return stats;
}

void AddFrameStat(FrameStats& stats, int category, double ms) {
    // Both arrays are indexed by category and must keep the order of FrameStatCategory; the range
    // check comes before either is read.
    double* sums[] = {&stats.preSum, &stats.evictSum, &stats.panelsSum, &stats.tlSum};
    double* maxima[] = {&stats.preMax, &stats.evictMax, &stats.panelsMax, &stats.tlMax};
    if (category < FrameStatPre || category > FrameStatTimeline) return;
    *sums[category] += ms;
    *maxima[category] = std::max(*maxima[category], ms);
}

void NoteFrameWork(FrameStats& stats, double start, double end) {
    double work = (end - start) * 1000.0;
    stats.workSum += work;
    stats.workMax = std::max(stats.workMax, work);
    // A gap runs from start to start, so the first frame has none and opens the window instead.
    if (stats.lastStart >= 0.0)
        stats.gapMax = std::max(stats.gapMax, (start - stats.lastStart) * 1000.0);
    else
        stats.windowStart = start;
    stats.lastStart = start;
    ++stats.count;
}

void FormatFrameStats(FrameStats& s, char* buffer, size_t size) {
    // With no buffer to print into, the statistics keep running and are not reset.
    if (!buffer || size == 0) return;
    double span = s.lastStart - s.windowStart;
    // A rate needs two frames and a positive span; the check also keeps the divisions below from
    // dividing by zero.
    if (s.count < 2 || span <= 0.0) {
        std::snprintf(buffer, size, "ui[fps=n/a]");
    } else {
        double n = s.count;
        std::snprintf(buffer, size,
                      "ui[fps=%.1f work=%.1f/%.1fms gap=%.0fms pre=%.1f/%.1f evict=%.1f/%.1f panels=%.1f/%.1f "
                      "tl=%.1f/%.1f]",
                      (s.count - 1) / span, s.workSum / n, s.workMax, s.gapMax, s.preSum / n, s.preMax,
                      s.evictSum / n, s.evictMax, s.panelsSum / n, s.panelsMax, s.tlSum / n, s.tlMax);
    }
    double lastStart = s.lastStart;
    s = FrameStats{};
    // Keeping the last start lets the next window measure the gap across the reset. Before any
    // frame it stays negative, so the next frame still counts as the first.
    s.windowStart = lastStart;
    s.lastStart = lastStart;
}

void FormatFrameStats(char* buffer, size_t size) { FormatFrameStats(GetFrameStats(), buffer, size); }
