// links: tl_engine
// Renders 512-frame buffers at 48 kHz through the live stereo mix with 100
// playing in-memory voices (a quarter of them varispeed, half with an
// equaliser) and the reverb on, and prints the median time per buffer against
// its budget (a quarter of the buffer's 10.7 ms) beside a plain sum of the
// same voices' samples in the same process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/AudioMixerState.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 512;
constexpr int kVoices = 100;
constexpr int kBuffers = 2000;
constexpr float kVoiceSeconds = 30.0f;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, kVoices);
    engine->PrepareEffects(kRate);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    const int length = static_cast<int>(kVoiceSeconds * kRate);
    for (int i = 0; i < kVoices; ++i) {
        CachedAudio v;
        v.length = length;
        v.duration = kVoiceSeconds;
        v.placedStart = -0.01f * static_cast<float>(i);
        v.stereo = i % 2;
        v.samplesLeft.resize(static_cast<size_t>(length));
        for (float& x : v.samplesLeft) x = noise(rng);
        if (v.stereo) v.samplesRight = v.samplesLeft;
        v.group = i % 16;
        v.panX = static_cast<float>(i % 9) / 4.0f - 1.0f;
        v.gain = 0.1f;
        if (i % 4 == 0) {
            v.liveRate = true;
            v.pendingRate = 0.8f + 0.01f * static_cast<float>(i % 40);
        }
        if (i % 2 == 1) {
            v.eqStates.assign(kVoiceEqStates, EqChannelState{});
            v.eqTarget = DesignEQBiquads(ChannelEQ{120.0f, 9000.0f, 1, {EqBell{2000.0f, 4.0f, 1.0f}}}, kRate);
            v.eqSerial = 1;
        }
        engine->voices.push_back(std::move(v));
    }
    engine->voicesReady = true;
    engine->playing = true;

    std::vector<float> left(kFrames), right(kFrames);
    std::vector<double> mixTimes, sumTimes;
    float sink = 0.0f;
    for (int b = 0; b < kBuffers; ++b) {
        const auto a = Clock::now();
        engine->RenderStereo(left.data(), right.data(), kFrames);
        const auto m = Clock::now();
        // Reference: the same voices' samples summed with one gain each.
        const int64_t start = static_cast<int64_t>(b) * kFrames + kRate;
        std::fill(left.begin(), left.end(), 0.0f);
        for (const CachedAudio& v : engine->voices) {
            const float* s = v.samplesLeft.data() + (start % (length - kFrames));
            for (int i = 0; i < kFrames; ++i) left[i] += s[i] * v.gain;
        }
        const auto e = Clock::now();
        sink += left[kFrames / 2] + right[kFrames / 3];
        mixTimes.push_back(std::chrono::duration<double, std::milli>(m - a).count());
        sumTimes.push_back(std::chrono::duration<double, std::milli>(e - m).count());
    }
    volatile float keep = sink;
    (void)keep;
    const double budget = 0.25 * 1000.0 * kFrames / kRate;
    const double mix = Median(mixTimes), sum = Median(sumTimes);
    std::printf("512 frames at 48 kHz, %d voices, reverb on, median of %d buffers: RenderStereo %.3f ms "
                "(budget %.2f ms), plain sum %.3f ms, ratio %.1f\n",
                kVoices, kBuffers, mix, budget, sum, mix / sum);
    bench::Verdicts verdicts("RenderStereoBench");
    verdicts.Add("render", mix <= budget);
    verdicts.Print();
    return 0;
}
