// links: tl_engine
// Renders 512-frame passes at 48 kHz of 100 streamed stereo voices with
// settled equalisers into 7.1.4 through the multichannel render, and prints
// the median time per pass against its budget (40% of the pass's 10.7 ms)
// beside the live stereo mix of the same voices in the same process, then
// the headphone fold-down's own stages (fold, room, limiter) against 0.5 ms.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerLayouts.h"
#include "tests/engine/PagedFixture.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 512;
constexpr int kVoices = 100;
constexpr int kPasses = 1000;
constexpr int kSourceSeconds = 40;

}  // namespace

// The three renders run back to back within each pass, so a slow spell on the machine tends to
// fall on all of them, and each is judged by its own median.
int main() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, kVoices);
    engine->PrepareEffects(kRate);
    PrepareMixerDsp(*engine);
    PrepareHeadphoneMonitoring(*engine, kRate);
    // A stereo source whose pages are all resident, as after the page loader ran.
    std::mt19937 rng(5);
    // With the fixed seed, each run of the same build renders the same noise.
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<size_t>(kSourceSeconds) * kRate));
    for (std::vector<float>& c : channels)
        for (float& x : c) x = noise(rng);
    // All the voices share this one source and differ only in where they start reading it.
    const std::shared_ptr<Paged::Source> source = pagedtest::MemorySourceChannels(channels, kRate);
    const int32_t frames = static_cast<int32_t>(source->outputFrames);
    for (int i = 0; i < kVoices; ++i) {
        CachedAudio v;
        v.streamed = true;
        v.stereo = 1;
        v.pagedSource = source;
        // Spreads the read positions over the first quarter of the source: with 1,920,000 output
        // frames, voice 99 starts at 475,299, under the limit of 480,000. At least three quarters
        // of the source is left to each voice.
        const int32_t offset = (i * 4801) % (frames / 4);
        v.streamSegments = {{offset, frames - offset, 0}};
        v.BuildSegmentOffsets();
        // These counts must agree with the single segment above, which runs from the offset to the
        // end of the source.
        v.sourceFrames = v.frames = v.length = frames - offset;
        v.duration = static_cast<float>(v.length) / kRate;
        // Starts step back from 0 to -0.99 s, so no voice is placed after time zero.
        v.placedStart = -0.01f * static_cast<float>(i);
        v.group = i % 16;
        // Nine pan positions from -1 to 1 in steps of 0.25; voice 4 lands at 0.
        v.panX = static_cast<float>(i % 9) / 4.0f - 1.0f;
        v.gain = 0.1f;
        v.eqStates.assign(kVoiceEqStates, EqChannelState{});
        v.eqTarget = DesignEQBiquads(ChannelEQ{120.0f, 9000.0f, 1, {EqBell{2000.0f, 4.0f, 1.0f}}}, kRate);
        v.eqSerial = 1;
        engine->voices.push_back(std::move(v));
    }
    engine->voicesReady = true;
    engine->playing = true;
    engine->stopFade = 1.0f;
    engine->monitorLayout = kLayoutCode714;

    std::vector<float> bed(static_cast<size_t>(12) * kFrames), left(kFrames), right(kFrames);
    // Eight untimed passes are 4,096 frames, about 85 ms of audio.
    for (int i = 0; i < 8; ++i) engine->RenderMultichannel(bed.data(), 12, kFrames);  // equalisers settle
    std::vector<double> multi, stereo, fold;
    float sink = 0.0f;
    for (int p = 0; p < kPasses; ++p) {
        const auto a = bench::Clock::now();
        engine->RenderMultichannel(bed.data(), 12, kFrames);
        const auto b = bench::Clock::now();
        engine->RenderStereo(left.data(), right.data(), kFrames);
        const auto c = bench::Clock::now();
        // Switched on for the fold-down alone, so the next pass's multichannel and stereo renders
        // run without it.
        engine->monitorBinaural = true;
        engine->RenderFoldDown(left.data(), right.data(), kFrames);
        engine->monitorBinaural = false;
        const auto d = bench::Clock::now();
        multi.push_back(bench::Seconds(a, b) * 1000.0);
        stereo.push_back(bench::Seconds(b, c) * 1000.0);
        fold.push_back(bench::Seconds(c, d) * 1000.0);
        sink += bed[kFrames / 2] + left[kFrames / 3];
    }
    volatile float keep = sink;
    (void)keep;
    // 0.4 x 1000 x 512 / 48000 gives about 4.27 ms.
    const double budget = 0.4 * 1000.0 * kFrames / kRate;
    const double m = bench::Median(multi), s = bench::Median(stereo), f = bench::Median(fold);
    std::printf("512 frames at 48 kHz, %d streamed stereo voices, settled equalisers, median of %d passes: "
                "RenderMultichannel 7.1.4 %.3f ms (budget %.2f ms), RenderStereo %.3f ms, ratio %.2f\n",
                kVoices, kPasses, m, budget, s, m / s);
    // The fold-down's time includes rendering its bed, so the multichannel median is subtracted:
    // 2.1 ms less 1.8 ms leaves 0.3 ms. Timing noise can push the difference below zero, hence the
    // clamp.
    std::printf("fold-down stages (RenderFoldDown less its bed) %.3f ms (budget 0.50 ms)\n", std::max(f - m, 0.0));
    bench::Verdicts verdicts("RenderMultichannelBench");
    verdicts.Add("render", m <= budget);
    verdicts.Add("fold-down", std::max(f - m, 0.0) <= 0.5);
    verdicts.Print();
    return 0;
}
