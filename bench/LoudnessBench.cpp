// links: tl_library ebur128
// IntegratedLoudness over 10 minutes of 48 kHz stereo, beside libebur128
// measuring the same samples in the same process. Prints both loudness values
// and times (best of several runs) and their ratio.
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "library/Loudness.h"

namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = (int64_t)kRate * 600;
constexpr int kRuns = 5;

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main() {
    // Programme-like material: filtered noise and a tone under a slow level
    // envelope with quiet passages, so that both gates take part.
    std::vector<float> left((size_t)kFrames), right((size_t)kFrames), interleaved((size_t)kFrames * 2);
    uint32_t seed = 12345;
    float lowL = 0, lowR = 0;
    for (int64_t i = 0; i < kFrames; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float n1 = (float)((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        seed = seed * 1103515245u + 12345u;
        const float n2 = (float)((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
        lowL += 0.05f * (n1 - lowL);
        lowR += 0.05f * (n2 - lowR);
        const double t = (double)i / kRate;
        const double env = 0.5 + 0.45 * std::sin(2 * std::numbers::pi * t / 37.0);
        const double gate = std::fmod(t, 60.0) < 8.0 ? 0.003 : 1.0;
        const double tone = 0.2 * std::sin(2 * std::numbers::pi * 220.0 * t);
        left[(size_t)i] = (float)(env * gate * (0.6 * lowL + 0.1 * n1 + tone));
        right[(size_t)i] = (float)(env * gate * (0.6 * lowR + 0.1 * n2 + 0.5 * tone));
        interleaved[(size_t)i * 2] = left[(size_t)i];
        interleaved[(size_t)i * 2 + 1] = right[(size_t)i];
    }

    double ours = 1e9, theirs = 1e9;
    float oursLufs = 0;
    double theirLufs = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        oursLufs = IntegratedLoudness(left.data(), right.data(), kFrames, kRate);
        ours = std::min(ours, Seconds(start));

        start = std::chrono::steady_clock::now();
        ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
        ebur128_add_frames_float(st, interleaved.data(), (size_t)kFrames);
        ebur128_loudness_global(st, &theirLufs);
        ebur128_destroy(&st);
        theirs = std::min(theirs, Seconds(start));
    }
    std::printf("IntegratedLoudness  %8.3f LUFS  %8.1f ms\n", oursLufs, ours * 1000);
    std::printf("libebur128          %8.3f LUFS  %8.1f ms\n", theirLufs, theirs * 1000);
    std::printf("difference %.4f LU (limit 0.1), time ratio ours/libebur128 %.2f (limit 1.0)\n",
                std::fabs(oursLufs - theirLufs), ours / theirs);
    return 0;
}
