// links: tl_engine ebur128
// CachedAudio::PrepareFromSource on a 10-minute stereo 48 kHz voice held in
// decoded buffers, beside libebur128's integrated loudness of the same
// samples in the same process. Prints both loudness values, the best of
// several timed runs and their ratio (limit 1.5; within 0.1 LU).
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/CachedAudio.h"
#include "library/SourceAudioCaches.h"

namespace {

// Both loudness measurers are given this rate, so their figures describe the same signal.
constexpr int kRate = 48000;
// The multiplication is done in 64 bits. The result, 28,800,000 frames, also fits in 32 bits,
// which the casts to int32_t below rely on.
constexpr int64_t kFrames = int64_t(kRate) * 600;
constexpr int kRuns = 5;

}  // namespace

int main() {
    // Programme-like: filtered noise and a tone under a slow envelope with quiet passages.
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left.resize(kFrames);
    entry->right.resize(kFrames);
    entry->stereo = true;
    entry->rate = kRate;
    entry->frames = static_cast<int32_t>(kFrames);
    std::vector<float> interleaved(static_cast<size_t>(kFrames) * 2);
    // A fixed seed gives the same signal on every start, so loudness figures from separate runs
    // can be compared.
    uint32_t seed = 12345;
    float lowL = 0, lowR = 0;
    for (int64_t i = 0; i < kFrames; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Sixteen bits of the seed, 0 to 65535, become a value from -1 to just under 1.
        const float n1 = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        seed = seed * 1103515245u + 12345u;
        const float n2 = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        // Each step moves 5% of the way towards the new noise value, which takes the edge off the
        // high frequencies.
        lowL += 0.05f * (n1 - lowL);
        lowR += 0.05f * (n2 - lowR);
        const double t = static_cast<double>(i) / kRate;
        // Swings between 0.05 and 0.95 once every 37 seconds, so it never reaches silence by
        // itself.
        const double env = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * t / 37.0);
        // The first 8 seconds of each minute drop by about 50 dB, leaving passages far quieter
        // than the rest.
        const double gate = std::fmod(t, 60.0) < 8.0 ? 0.003 : 1.0;
        const double tone = 0.2 * std::sin(2 * std::numbers::pi * 220.0 * t);
        entry->left[i] = static_cast<float>(env * gate * (0.6 * lowL + 0.1 * n1 + tone));
        entry->right[i] = static_cast<float>(env * gate * (0.6 * lowR + 0.1 * n2 + 0.5 * tone));
        // Copied from the stored floats, not from the double expression, so both sides measure
        // identical values.
        interleaved[2 * i] = entry->left[i];
        interleaved[2 * i + 1] = entry->right[i];
    }

    CachedAudio voice;
    voice.stereo = 1;
    voice.nativeEntry = entry;
    voice.streamed = true;
    voice.streamSegments = {{0, static_cast<int32_t>(kFrames), 0}};
    voice.BuildSegmentOffsets();
    voice.sourceFrames = kFrames;

    // The best times start far above a real run, so the first run replaces them.
    double ours = 1e9, theirs = 1e9, theirLufs = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = bench::Clock::now();
        voice.PrepareFromSource(kFrames, kRate, nullptr);
        ours = std::min(ours, bench::Seconds(start, bench::Clock::now()));

        start = bench::Clock::now();
        // A fresh state for each run keeps earlier passes out of the integrated loudness. Creating
        // and destroying it counts towards the library's time.
        ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
        ebur128_add_frames_float(st, interleaved.data(), static_cast<size_t>(kFrames));
        ebur128_loudness_global(st, &theirLufs);
        ebur128_destroy(&st);
        theirs = std::min(theirs, bench::Seconds(start, bench::Clock::now()));
    }
    const double difference = std::fabs(voice.loudness - theirLufs);
    std::printf("PrepareFromSource  %8.3f LUFS  %8.1f ms (envelope, overview, peak, checkpoints too)\n",
                voice.loudness, ours * 1000);
    std::printf("libebur128         %8.3f LUFS  %8.1f ms\n", theirLufs, theirs * 1000);
    std::printf("difference %.4f LU (limit 0.1)%s, time ratio ours/libebur128 %.2f (limit 1.5)%s\n", difference,
                difference <= 0.1 ? "" : "  OFF", ours / theirs, ours / theirs <= 1.5 ? "" : "  OFF");
    bench::Verdicts verdicts("VoiceAnalysisBench");
    verdicts.Add("loudness", difference <= 0.1);
    // The limit is inclusive: 300 ms against 200 ms gives 1.5 and still passes.
    verdicts.Add("speed", ours / theirs <= 1.5);
    verdicts.Print();
    return 0;
}
