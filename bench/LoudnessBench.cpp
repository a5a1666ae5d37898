// links: tl_engine ebur128
// IntegratedLoudness over 10 minutes of 48 kHz stereo, beside libebur128
// measuring the same samples in the same process. Prints both loudness values
// and times (best of several runs) and their ratio (target: at most 0.3). Then audition previews of
// 30 s of the same material in mono, stereo and 5.1, each measured after
// normalisation by libebur128 against the preview target.
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "bench/BenchTiming.h"
#include "engine/AudioMixerState.h"
#include "library/Loudness.h"

namespace {

constexpr int kRate = 48000;
constexpr int64_t kFrames = (int64_t)kRate * 600;
constexpr int kRuns = 5;
constexpr int64_t kPreviewFrames = (int64_t)kRate * 30;
constexpr float kPreviewScale = 0.3f;  // keeps the peak ceiling out of the way
constexpr double kPreviewLimitLu = 0.1;
constexpr double kTimeLimit = 0.3;  // of libebur128's time

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// libebur128's integrated loudness of interleaved frames in its default
// channel order (L R C LFE Ls Rs for six).
double ReferenceLoudness(const std::vector<float>& interleaved, int channels) {
    double lufs = 0;
    ebur128_state* st = ebur128_init((unsigned)channels, kRate, EBUR128_MODE_I);
    ebur128_add_frames_float(st, interleaved.data(), interleaved.size() / (size_t)channels);
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// A preview of the first 30 s: mono from the left channel, stereo as it is,
// 5.1 with the left and right in front, their mean in the centre, quieter
// copies in the surrounds and a low tone in the LFE.
// True when the preview lands within the limit of its target (5.1 has none).
bool MeasurePreview(const std::vector<float>& left, const std::vector<float>& right, int channels) {
    static const int32_t kRoles51[6] = {0, 1, 2, 3, 4, 5};
    std::vector<float> in((size_t)kPreviewFrames * channels);
    for (int64_t i = 0; i < kPreviewFrames; ++i) {
        const float l = kPreviewScale * left[(size_t)i], r = kPreviewScale * right[(size_t)i];
        float* frame = &in[(size_t)i * channels];
        if (channels == 1) {
            frame[0] = l;
        } else if (channels == 2) {
            frame[0] = l, frame[1] = r;
        } else {
            const float lfe = 0.2f * (float)std::sin(2 * std::numbers::pi * 40.0 * (double)i / kRate);
            frame[0] = l, frame[1] = r, frame[2] = 0.5f * (l + r), frame[3] = lfe, frame[4] = 0.5f * r,
            frame[5] = 0.5f * l;
        }
    }
    AudioMixerState engine;
    engine.sampleRate = kRate;
    engine.LoadPreviewBuffer(in.data(), in.size(), kRate, channels, channels == 6 ? kRoles51 : nullptr);
    const std::vector<float>& out = engine.previewSlots[engine.previewCurrent.load()].samples;
    const double before = ReferenceLoudness(in, channels), after = ReferenceLoudness(out, channels);
    const double miss = after - engine.previewTargetLufs;
    std::printf("preview, %d channel%s: %7.2f LUFS -> %7.2f LUFS by libebur128, %+.3f LU from the target %.1f%s\n",
                channels, channels == 1 ? " " : "s", before, after, miss, engine.previewTargetLufs,
                channels == 6 ? "" : std::fabs(miss) <= kPreviewLimitLu ? "  ok" : "  OFF");
    return channels == 6 || std::fabs(miss) <= kPreviewLimitLu;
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
    std::printf("difference %.4f LU (limit 0.1), time ratio ours/libebur128 %.2f (limit %.1f)\n",
                std::fabs(oursLufs - theirLufs), ours / theirs, kTimeLimit);

    bench::Verdicts verdicts("LoudnessBench");
    verdicts.Add("loudness", std::fabs(oursLufs - theirLufs) <= 0.1);
    verdicts.Add("speed", ours / theirs <= kTimeLimit);
    bool previews = true;
    for (int channels : {1, 2, 6}) previews = MeasurePreview(left, right, channels) && previews;
    verdicts.Add("preview", previews);
    verdicts.Print();
    return 0;
}
