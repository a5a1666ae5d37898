// links: tl_engine
// How long the interface thread holds engineMutex, which the audio thread
// only try-locks and gives up on after min(1 ms, a quarter buffer): a full
// streaming-window pass over 5000 voices while playing (the playhead moves
// 0.3 s per pass, so voices are given up and refilled from a real file all
// along), and the swap of an 8-voice event's re-rendered voices while playing
// (in place, and with one voice more, which moves the event to the end).
//
// A watcher thread spins on try_lock as the audio thread does and times every
// stretch in which it found the mutex taken. Beside each figure, the
// reference: what the same watcher sees of an empty lock and unlock.
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/HoldWatcher.h"
#include "engine/AudioMixerState.h"
#include "engine/StreamLoader.h"

namespace {

constexpr int kRate = 48000;
constexpr int kVoices = 5000;
constexpr int kEventVoices = 8;
constexpr float kVoiceSeconds = 0.5f;
constexpr float kVoiceSpacing = 1.0f;  // seconds between voice starts
constexpr float kStartSeconds = 100.0f;
constexpr float kPassStep = 0.3f;      // beyond the 0.25 s jump that forces a full pass
constexpr int kWindowPasses = 1500;
constexpr int kSwaps = 1500;
constexpr double kTargetMs = 0.25;
constexpr double kGiveUpMs = 1.0;  // min(1 ms, a quarter of a 256-frame buffer at 48 kHz)

using bench::Clock;
using bench::HoldWatcher;

struct Figures {
    std::vector<double> heldMs;
    std::vector<double> callMs;
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Prints one row; true when its median hold keeps under the target.
bool Print(const char* name, const Figures& f, double referenceMs) {
    const double median = bench::Median(f.heldMs);
    std::printf("%-34s held median %.4f ms, p99 %.4f ms, max %.4f ms; call median %.4f ms; reference %.4f ms; %s\n",
                name, median, Percentile(f.heldMs, 0.99), Percentile(f.heldMs, 1.0), bench::Median(f.callMs),
                referenceMs, median < kTargetMs ? "under target" : "OVER TARGET");
    return median < kTargetMs;
}

// Runs step n times, each a timed call and the watcher's longest held stretch.
Figures Measure(HoldWatcher& watcher, int n, const std::function<void(int)>& prepare,
                const std::function<void(int)>& step) {
    Figures f;
    for (int i = 0; i < n; ++i) {
        prepare(i);
        watcher.TakeLongestMs();
        const auto a = Clock::now();
        step(i);
        const auto b = Clock::now();
        f.callMs.push_back(bench::Seconds(a, b) * 1e3);
        f.heldMs.push_back(watcher.TakeLongestMs());
    }
    return f;
}

std::string WriteSource() {
    const std::string path = (std::filesystem::temp_directory_path() / "tessaloom_lock_hold_bench.wav").string();
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> samples(static_cast<size_t>(kRate), 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * static_cast<float>((i * 7919) % 1000) / 1000.0f;
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return path;
}

CachedAudio VoiceOf(const ResultBlock& layer, int index, bool withAudio) {
    CachedAudio v;
    v.blockIndex = index;
    v.blockUid = layer.uid;
    v.eventIndex = layer.eventIdx;
    v.placedStart = v.startTime = layer.startTime;
    v.duration = layer.duration;
    v.length = static_cast<int32_t>(layer.duration * kRate);
    v.released = !withAudio;
    if (withAudio) v.samplesLeft.assign(static_cast<size_t>(v.length), 0.05f);
    v.eqStates.resize(kVoiceEqStates);
    return v;
}

}  // namespace

int main() {
    const std::string path = WriteSource();
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, kVoices + kEventVoices);
    engine->normalizeLoudness = false;

    std::vector<ResultBlock> layers(kVoices);
    for (int i = 0; i < kVoices; ++i) {
        ResultBlock& layer = layers[static_cast<size_t>(i)];
        layer.filepath = path;
        layer.eventIdx = i / kEventVoices;
        layer.startTime = static_cast<float>(i) * kVoiceSpacing;
        layer.duration = layer.sourceDuration = kVoiceSeconds;
    }
    const float wide = 1.5f * engine->lookAheadSeconds;
    for (int i = 0; i < kVoices; ++i) {
        const ResultBlock& layer = layers[static_cast<size_t>(i)];
        const bool near = layer.startTime + layer.duration > kStartSeconds - wide && layer.startTime < kStartSeconds + wide;
        engine->voices.push_back(VoiceOf(layer, i, near));
    }
    engine->voiceFadeIn.assign(engine->voices.size(), 0.04f);
    engine->voiceFadeOut.assign(engine->voices.size(), 0.05f);
    engine->voiceCount = static_cast<int32_t>(engine->voices.size());
    engine->voicesReady = true;
    engine->playing = true;

    HoldWatcher watcher(engine->engineMutex);
    const Figures reference =
        Measure(watcher, kSwaps, [](int) {}, [&](int) { std::lock_guard<std::mutex> lock(engine->engineMutex); });
    const double referenceMs = bench::Median(reference.heldMs);

    const Figures window = Measure(
        watcher, kWindowPasses,
        [&](int i) {
            engine->playPosition.store(static_cast<int64_t>((kStartSeconds + kPassStep * static_cast<float>(i)) * kRate));
        },
        [&](int) { engine->UpdateStreamingWindow(layers.data(), kVoices, false); });
    const int64_t restored = engine->restoredTotal.load();

    // The event under the playhead, its voices holding audio.
    const int event = static_cast<int>(kStartSeconds / kVoiceSpacing) / kEventVoices;
    const float eventStart = layers[static_cast<size_t>(event * kEventVoices)].startTime;
    std::vector<CachedAudio> fresh;
    std::vector<std::pair<float, float>> fades(kEventVoices + 1, {0.04f, 0.05f});
    auto reset = [&] {
        engine->playPosition.store(static_cast<int64_t>((eventStart + 0.1f) * kRate));
        std::lock_guard<std::mutex> lock(engine->engineMutex);
        for (CachedAudio& v : engine->voices)
            if (v.eventIndex == event && v.samplesLeft.empty()) {
                v.samplesLeft.assign(static_cast<size_t>(v.length), 0.05f);
                v.released = false;
            }
    };
    auto makeFresh = [&](int count) {
        fresh.clear();
        for (int k = 0; k < count; ++k) {
            const int index = event * kEventVoices + std::min(k, kEventVoices - 1);
            ResultBlock layer = layers[static_cast<size_t>(index)];
            if (k >= kEventVoices) layer.uid = 1000000 + k;  // a layer the event did not have
            fresh.push_back(VoiceOf(layer, index, true));
        }
    };
    reset();
    const Figures inPlace = Measure(
        watcher, kSwaps, [&](int) { makeFresh(kEventVoices); },
        [&](int) { engine->SwapEventVoices(event, fresh, fades); });
    const Figures moved = Measure(
        watcher, kSwaps, [&](int i) { makeFresh(i % 2 == 0 ? kEventVoices + 1 : kEventVoices); },
        [&](int) { engine->SwapEventVoices(event, fresh, fades); });

    std::printf("engineMutex hold, %d voices at %d Hz, target %.2f ms, audio thread gives up after %.2f ms\n", kVoices,
                kRate, kTargetMs, kGiveUpMs);
    bench::Verdicts verdicts("EngineLockHoldBench");
    verdicts.Add("streaming-window", Print("streaming window, full pass", window, referenceMs));
    verdicts.Add("swap-in-place", Print("SwapEventVoices 8, in place", inPlace, referenceMs));
    verdicts.Add("swap-rebuilt", Print("SwapEventVoices 8/9, rebuilt", moved, referenceMs));
    std::printf("(%lld voices refilled during the passes)\n", static_cast<long long>(restored));
    StopStreamLoader(*engine);
    std::filesystem::remove(path);
    verdicts.Print();
    return 0;
}
