// links: tl_library soxr
// Converts 60 s of stereo noise from 44,100 to 48,000 Hz with our polyphase
// filter and with libsoxr at its high-quality setting, in turns within one
// process, and prints the median times and their ratio (target: at most 1),
// and the instruction set whose clone of the resampling loops ran.
#include "library/Resampling.h"

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"

namespace {

constexpr int32_t kInRate = 44100;
constexpr int32_t kOutRate = 48000;
constexpr int64_t kSeconds = 60;
constexpr int kRuns = 7;
constexpr double kTargetRatio = 1.0;

using bench::Clock;
using bench::Median;
using bench::Seconds;

}  // namespace

int main() {
    const int64_t inFrames = kSeconds * kInRate;
    const int64_t outFrames = (inFrames * kOutRate + kInRate - 1) / kInRate;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> planar[2];
    std::vector<float> interleaved(static_cast<size_t>(inFrames * 2));
    for (auto& ch : planar) ch.resize(static_cast<size_t>(inFrames));
    for (int64_t i = 0; i < inFrames; ++i)
        for (int c = 0; c < 2; ++c) {
            const float s = noise(rng);
            planar[c][static_cast<size_t>(i)] = s;
            interleaved[static_cast<size_t>(i * 2 + c)] = s;
        }
    std::vector<float> ours(static_cast<size_t>(outFrames));
    std::vector<float> theirs(static_cast<size_t>(outFrames * 2));
    const PolyphaseFilter* filter = GetResamplerTables(kInRate, kOutRate);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);

    std::printf("resampler code: %s\n", ResamplerCodePath());
    std::vector<double> oursTimes, soxrTimes, ratios;
    float sink = 0.0f;
    for (int run = 0; run < kRuns; ++run) {
        const auto a = Clock::now();
        for (const auto& ch : planar) {
            filter->ProcessSpan(ch.data(), 0, inFrames, 0, outFrames, ours.data());
            sink += ours[static_cast<size_t>(outFrames / 2)];
        }
        const auto b = Clock::now();
        size_t done = 0;
        const soxr_error_t error = soxr_oneshot(kInRate, kOutRate, 2, interleaved.data(), static_cast<size_t>(inFrames),
                                                nullptr, theirs.data(), static_cast<size_t>(outFrames), &done, &io,
                                                &quality, nullptr);
        const auto c = Clock::now();
        if (error) {
            std::fprintf(stderr, "libsoxr: %s\n", error);
            return 1;
        }
        sink += theirs[done];
        oursTimes.push_back(Seconds(a, b));
        soxrTimes.push_back(Seconds(b, c));
        ratios.push_back(oursTimes.back() / soxrTimes.back());
    }
    // On a shared machine a slow spell hits both runs of a turn: the median
    // of the turns' ratios is steadier than the ratio of medians.
    const double o = Median(oursTimes), s = Median(soxrTimes), ratio = Median(ratios);
    volatile float keep = sink;  // the outputs are used, so no run is optimised away
    (void)keep;
    bench::Verdicts verdicts("ResamplerBench");
    std::printf("60 s stereo 44100 -> 48000, median of %d: ours %.3f s, libsoxr HQ %.3f s, ratio %.2f (target <= %.1f)\n",
                kRuns, o, s, ratio, kTargetRatio);
    verdicts.Add("speed", ratio <= kTargetRatio);
    verdicts.Print();
    return 0;
}
