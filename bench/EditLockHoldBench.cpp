// links: tl_app
// How long the edits that touch long voices hold engineMutex, beside
// bench_EngineLockHoldBench: a full rebalance that has to measure voices
// first, copying and pasting an event with a long voice, and swapping an
// event's re-rendered voices (in place, and with one voice more). The voices
// are 120 and 300 s of stereo at 48 kHz.
//
// Each edit runs under two watchers in turn: one spins on try_lock and times
// every stretch it found the mutex taken; the other plays like the audio
// thread, 512-frame buffers one after the other, and counts the buffers the
// engine gave up for want of the lock. Holds are wall time: on a loaded
// machine a preempted holder shows as a long hold.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/AppState.h"
#include "app/EditCommands.h"
#include "bench/BenchTiming.h"
#include "bench/HoldWatcher.h"
#include "core/EventOps.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 512;
constexpr float kShortSeconds = 120.0f;
constexpr float kLongSeconds = 300.0f;
constexpr int kRuns = 4;
constexpr double kTargetMs = 0.25;
constexpr int32_t kExtraUid = 1000000;  // the voice the rebuilt swap adds

using bench::Clock;
using bench::HoldWatcher;

// Plays buffer after buffer at a fixed position inside the voices.
class PlayProbe {
public:
    explicit PlayProbe(AudioMixerState& engine) : engine_(engine), thread_([this] { Run(); }) {}
    ~PlayProbe() {
        stop_.store(true);
        thread_.join();
    }
    int64_t Buffers() const { return buffers_.load(); }

private:
    void Run() {
        std::vector<float> left(kFrames), right(kFrames);
        while (!stop_.load()) {
            engine_.playPosition.store(static_cast<int64_t>(60.0 * kRate));
            engine_.RenderStereo(left.data(), right.data(), kFrames);
            buffers_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    AudioMixerState& engine_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> buffers_{0};
    std::thread thread_;
};

struct Figures {
    double longestHeldMs = 0.0;
    double medianHeldMs = 0.0;  // of each run's longest hold
    double callMs = 0.0;        // median
    int64_t dropped = 0;
    int64_t buffers = 0;
};

// kRuns runs with only the hold watcher, then kRuns with only the player,
// so the player's own holds do not count as the edit's.
Figures Measure(AudioMixerState& engine, const std::function<void()>& prepare, const std::function<void()>& step) {
    Figures f;
    std::vector<double> calls, holds;
    {
        HoldWatcher watcher(engine.engineMutex);
        for (int i = 0; i < kRuns; ++i) {
            prepare();
            watcher.TakeLongestMs();
            const auto a = Clock::now();
            step();
            const auto b = Clock::now();
            calls.push_back(bench::Seconds(a, b) * 1e3);
            holds.push_back(watcher.TakeLongestMs());
        }
    }
    {
        PlayProbe probe(engine);
        for (int i = 0; i < kRuns; ++i) {
            prepare();
            const int64_t dropped = engine.renderDropouts.load();
            const int64_t buffers = probe.Buffers();
            step();
            f.dropped += engine.renderDropouts.load() - dropped;
            f.buffers += probe.Buffers() - buffers;
        }
    }
    f.longestHeldMs = *std::max_element(holds.begin(), holds.end());
    f.medianHeldMs = bench::Median(holds);
    f.callMs = bench::Median(calls);
    return f;
}

// Prints one row; true when it keeps under the target.
bool Print(const char* name, const Figures& f) {
    const bool met = f.longestHeldMs <= kTargetMs && f.dropped == 0;
    std::printf("%-30s hold longest %.4f ms, median %.4f ms; call median %.1f ms; dropped %lld of %lld buffers; %s\n",
                name, f.longestHeldMs, f.medianHeldMs, f.callMs, static_cast<long long>(f.dropped),
                static_cast<long long>(f.buffers),
                met ? "under target" : "OVER TARGET");
    return met;
}

CachedAudio LongVoice(const ResultBlock& layer, int index, float seconds) {
    CachedAudio v;
    v.blockIndex = index;
    v.blockUid = layer.uid;
    v.eventIndex = layer.eventIdx;
    v.placedStart = v.startTime = layer.startTime;
    v.duration = seconds;
    v.length = static_cast<int32_t>(seconds * kRate);
    v.stereo = 1;
    v.samplesLeft.resize(static_cast<size_t>(v.length));
    for (size_t i = 0; i < v.samplesLeft.size(); ++i)
        v.samplesLeft[i] = 0.1f * std::sin(0.01f * static_cast<float>(i % 62832));
    v.samplesRight = v.samplesLeft;
    v.eqStates.resize(kVoiceEqStates);
    return v;
}

}  // namespace

int main() {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    AudioMixerState& engine = TestProject().mixer;
    engine.Reset(kRate, 16);
    engine.reverb.enabled = false;
    model.totalDuration = 600.0f;

    // Two events, each one layer and one voice: 120 s and 300 s.
    const float lengths[] = {kShortSeconds, kLongSeconds};
    for (int k = 0; k < 2; ++k) {
        model.events.push_back(MakeShapeEvent(0.0f, ShapeSpot, 0.5f));
        model.events.back().duration = lengths[k];
        ResultBlock layer;
        layer.eventIdx = k;
        layer.startTime = 0.0f;
        layer.duration = lengths[k];
        layer.filepath = "/bench/long.wav";
        model.blocks.push_back(layer);
        engine.voices.push_back(LongVoice(model.blocks.back(), k, lengths[k]));
    }
    engine.voiceFadeIn.assign(engine.voices.size(), 0.04f);
    engine.voiceFadeOut.assign(engine.voices.size(), 0.05f);
    engine.voiceCount.store(static_cast<int32_t>(engine.voices.size()));
    engine.voicesReady.store(true);
    engine.playing.store(true);
    const size_t events = model.events.size(), layers = model.blocks.size(), voices = engine.voices.size();

    const Figures rebalance = Measure(
        engine,
        [&] {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            for (CachedAudio& v : engine.voices) {
                v.loudness = kVoiceNotMeasuredLufs;
                v.peak = -1.0f;
            }
        },
        [&] { engine.RebalanceVoices(true); });

    const Figures copy = Measure(
        engine, [&] { ui.selectedEvents = {1}; }, [&] { CopySelectedEvents(TestProject()); });

    // Each paste is taken back before the next one (outside the timing).
    auto dropPasted = [&] {
        std::vector<CachedAudio> gone;
        {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            for (size_t i = voices; i < engine.voices.size(); ++i) gone.push_back(std::move(engine.voices[i]));
            engine.voices.resize(voices);
            engine.voiceFadeIn.resize(voices);
            engine.voiceFadeOut.resize(voices);
            engine.voiceCount.store(static_cast<int32_t>(voices));
            model.events.resize(events);
            engine.ClearVoiceEventLinks();
        }
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.blocks.resize(layers);
        model.publishedBlockCount.store(static_cast<uint32_t>(layers));
    };
    const Figures paste = Measure(
        engine, [&] { dropPasted(); ui.playheadTime = 10.0f; }, [&] { PasteCommand(TestProject()); });
    dropPasted();

    std::vector<CachedAudio> fresh;
    std::vector<std::pair<float, float>> fades(2, {0.04f, 0.05f});
    const Figures inPlace = Measure(
        engine,
        [&] {
            fresh.clear();
            fresh.push_back(LongVoice(model.blocks[1], 1, kLongSeconds));
        },
        [&] { engine.SwapEventVoices(1, fresh, fades); });
    // Each run starts from the event's one voice, so every run takes the
    // rebuild path; the voice it added is taken out outside the timing.
    const Figures rebuilt = Measure(
        engine,
        [&] {
            std::vector<CachedAudio> gone;  // freed after unlocking
            {
                std::lock_guard<std::mutex> lock(engine.engineMutex);
                RemoveVoicesLocked(
                    engine, [](CachedAudio& v) { return v.blockUid != kExtraUid; },
                    [&gone](CachedAudio&& v, int32_t, int32_t) { gone.push_back(std::move(v)); });
                engine.voiceCount.store(static_cast<int32_t>(engine.voices.size()));
            }
            fresh.clear();
            fresh.push_back(LongVoice(model.blocks[1], 1, kLongSeconds));
            ResultBlock extra = model.blocks[1];
            extra.uid = kExtraUid;
            fresh.push_back(LongVoice(extra, 1, kShortSeconds));
        },
        [&] { engine.SwapEventVoices(1, fresh, fades); });

    std::printf("engineMutex hold with voices of %.0f and %.0f s stereo at %d Hz, target %.2f ms, %d runs each\n",
                kShortSeconds, kLongSeconds, kRate, kTargetMs, kRuns);
    bench::Verdicts verdicts("EditLockHoldBench");
    verdicts.Add("rebalance", Print("rebalance, measuring 2 voices", rebalance));
    verdicts.Add("copy", Print("copy of the 300 s event", copy));
    verdicts.Add("paste", Print("paste of the 300 s event", paste));
    verdicts.Add("swap-in-place", Print("swap, in place", inPlace));
    verdicts.Add("swap-rebuilt", Print("swap, one voice more", rebuilt));
    verdicts.Print();
    return 0;
}
