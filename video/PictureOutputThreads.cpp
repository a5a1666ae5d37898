// The output's window thread, which draws the frame for each display
// refresh, and its clock thread, which follows the engine's counter.
#include <time.h>

#include <algorithm>
#include <chrono>

#include "video/PictureOutput.h"

namespace {

// Bounds how stale the published estimate can get, and how long the clock thread takes to notice a
// stop.
constexpr double kClockCycleSeconds = 0.001;
// A swap returning sooner than this share of a refresh was not paced by the display.
constexpr double kUnpacedSwapShare = 0.75;

// Splits the time because tv_nsec must stay below one second: 1.25 s becomes 1 s and 250000000 ns.
// A signal can end the sleep early, which the polling caller tolerates.
void SleepSeconds(double seconds) {
    if (seconds <= 0.0) return;
    timespec span{};
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

// A function-local static, so it is ready at first use whichever thread gets there first.
std::atomic<bool>& DisplayChangeFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// One refresh: works out the video time for the display time, picks its
// frame and draws it. The draw happens under the queue mutex, so the slot's
// textures cannot be replaced under it.
void DrawRefresh(PictureOutput& output, const PictureOutputWindowHooks& hooks, PictureFramePick& pick,
                 const PresentTiming& timing, double period, uint64_t& lastGeneration) {
    const double now = PictureClockNow();
    const double r = PredictDisplayTime(timing, now, period);
    PictureClock clock;
    bool clockPresent = false;
    {
        // The clock and the estimate are copied under separate short locks, each released before
        // the next is taken, so drawing never holds up their writers.
        std::lock_guard<std::mutex> lock(output.clockMutex);
        clock = output.clock;
        clockPresent = output.clockPresent;
    }
    AudioClockEstimate estimate;
    {
        std::lock_guard<std::mutex> lock(output.estimateMutex);
        estimate = output.estimate;
    }
    double x = 0.0;
    bool moving = false;
    bool choose = PictureMediaTime(clock, clockPresent, estimate, r, &x, &moving);
    // The media time is published even before a swap has been timed, while picking a frame waits
    // for that timing.
    if (choose) {
        output.mediaTime.store(x);
        output.moving.store(moving);
    }
    choose = choose && timing.available;
    // A new generation means a jump, so the picker forgets what it was following. This happens
    // even on refreshes that pick nothing.
    if (clockPresent && clock.generation != lastGeneration) {
        pick.Reset();
        lastGeneration = clock.generation;
    }
    int width = 0, height = 0;
    if (hooks.size) hooks.size(output.window, &width, &height);
    const double waitStart = PictureClockNow();
    std::lock_guard<std::mutex> lock(output.queueMutex);
    RaiseMax(output.longestQueueWaitMs, (PictureClockNow() - waitStart) * 1000.0);
    // The default block has an empty view and the black parameter set, so it is what gets drawn
    // when no frame is chosen or the picker returns a negative slot.
    PictureDrawBlock block;
    uint32_t textures[3] = {0, 0, 0};
    if (choose) {
        const int shown = pick.Pick(output.slots, output.framesReady, output.format, x, period, moving,
                                    output.lastShown);
        if (pick.missed) output.missed.fetch_add(1);
        if (shown >= 0) {
            block = ComputePictureBlock(output.format, width, height, clock.quality);
            for (int p = 0; p < 3; ++p) textures[p] = output.slots[static_cast<size_t>(shown)].textures[p];
        }
    }
    if (hooks.draw) hooks.draw(output.window, block, textures);
}

}  // namespace

// Monotonic time is unaffected by changes to the system date. Swap times, clock estimates and
// PictureClock::publishTime are compared with one another, so all must be on this clock.
double PictureClockNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void NotifyDisplayChange() { DisplayChangeFlag().store(true); }

// Reads and clears in one step, so several notifications before a take are reported once and one
// arriving just after is kept.
bool TakeDisplayChangeFlag() { return DisplayChangeFlag().exchange(false); }

// Only the pointer is kept: the counter must stay alive while the clock thread may read it. Null
// makes that thread skip its updates.
void SetPictureOutputClock(const std::atomic<int64_t>* counter) { GetPictureOutput().clockSource.store(counter); }

void StorePictureClock(const PictureClock& clock) {
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.clockMutex);
    // A change of quality asks for a decoder restart. The first clock has nothing to be compared
    // with, so it does not.
    if (output.clockPresent && output.clock.quality != clock.quality) output.decoderRestart.store(true);
    output.clock = clock;
    output.clockPresent = true;
}

bool IsPictureOnMainMonitor() {
    PictureOutput& output = GetPictureOutput();
    const auto& hooks = GetPictureOutputWindowHooks();
    return output.window && hooks.onMainDisplay && hooks.onMainDisplay(output.window);
}

// Makes the window's graphics context current on this thread, reports success or failure, then
// draws and swaps until told to quit or the device is reset. The context is released here as well,
// since it is bound to the thread that took it.
void PictureOutputWindowThread() {
    PictureOutput& output = GetPictureOutput();
    std::string error;
    const auto& hooks = GetPictureOutputWindowHooks();
    const bool current = hooks.makeCurrent && hooks.makeCurrent(output.window, error);
    if (!current) SetPictureOutputError(error.empty() ? "could not set up the output window" : error, 0);
    {
        // The flags change under the mutex so that a thread testing them before it waits cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(output.windowMutex);
        output.failed.store(!current);
        output.ready.store(current);
    }
    output.windowWake.notify_all();
    if (current) {
        const double period = RefreshPeriod(output.refreshRate);
        PictureFramePick pick;
        PresentTiming timing;
        // Differs from any ordinary generation, so the first clock seen, even generation 0, resets
        // the picker.
        uint64_t lastGeneration = ~0ull;
        while (!output.windowQuit.load()) {
            DrawRefresh(output, hooks, pick, timing, period, lastGeneration);
            const double before = PictureClockNow();
            if (hooks.swap) hooks.swap(output.window);
            // With display pacing the swap returns near the refresh, so this moment serves as the
            // time base for the next prediction.
            double synced = PictureClockNow();
            output.presented.fetch_add(1);
            // A lost device ends the thread; the interface stops the output and starts it again later.
            if (const unsigned long reset = hooks.resetStatus ? hooks.resetStatus(output.window) : 0) {
                SetPictureOutputError("the output display's graphics device was reset", static_cast<long>(reset));
                output.failed.store(true);
                break;
            }
            // Without display pacing (a virtual display) the loop paces itself.
            if (synced - before < period * kUnpacedSwapShare && timing.available) {
                // At 60 Hz a swap that returns within 12.5 ms counts as unpaced, and the loop then
                // waits until one period after the previous sync time.
                const double next = timing.syncTime + period;
                if (next > synced) {
                    std::unique_lock<std::mutex> lock(output.windowMutex);
                    // Waiting on the condition instead of sleeping lets a quit request end it at
                    // once, provided windowWake is notified.
                    output.windowWake.wait_for(lock, std::chrono::duration<double>(next - synced),
                                               [&] { return output.windowQuit.load(); });
                }
                // Takes the planned time rather than the actual wake-up, so small delays do not
                // add up; if the loop is already late, the later time stands.
                synced = std::max(next, synced);
            }
            ++timing.presents;
            // With both counts equal, PredictDisplayTime places the next swap exactly one period
            // after syncTime.
            timing.syncPresents = timing.presents;
            timing.syncTime = synced;
            timing.available = true;
        }
        if (hooks.releaseCurrent) hooks.releaseCurrent(output.window);
    }
    std::lock_guard<std::mutex> lock(output.windowMutex);
    // Set last, after the context is released, so whoever sees it knows the drawing is over.
    output.windowEnded = true;
    output.ready.store(false);
    output.windowWake.notify_all();
}

// Samples the engine's counter about every millisecond and publishes the follower's estimate for
// the window thread. The follower is local, so each run starts without history.
void PictureOutputClockThread() {
    PictureOutput& output = GetPictureOutput();
    AudioClockFollower follower;
    while (!output.clockStop.load()) {
        // Sleeping comes first so that the early continues below cannot turn into a busy loop.
        SleepSeconds(kClockCycleSeconds);
        PictureClock clock;
        {
            std::lock_guard<std::mutex> lock(output.clockMutex);
            if (!output.clockPresent) continue;
            clock = output.clock;
        }
        const std::atomic<int64_t>* source = output.clockSource.load();
        if (!source) continue;
        // The time is read right next to the counter, since the follower pairs the two; a gap
        // between them would show up as clock error.
        const double now = PictureClockNow();
        // Relaxed order is enough because only the number itself is used, not other data written
        // before it.
        const int64_t c = source->load(std::memory_order_relaxed);
        const AudioClockEstimate e = follower.Update(now, c, static_cast<int64_t>(clock.generation), clock.playing,
                                                     clock.sampleRate);
        std::lock_guard<std::mutex> lock(output.estimateMutex);
        output.estimate = e;
    }
}
