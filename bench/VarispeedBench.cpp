// links: tl_engine PkgConfig::FFMPEG
// Resamples 10 s of stereo noise at 48 kHz with the varispeed resampler at
// ratios 0.5, 1, 1.5, 4 and a semitone down and up beside libswresample with
// a comparable Kaiser filter (40 taps, 1024 phases, linear interpolation
// between them) on the same input, and prints the median time per output
// frame of each and the median of their ratios turn by turn (target: at most
// 1 at every ratio). Both sides do the same work from the same state: the
// ratio's table is prepared first, as voice set-up does, and libswresample's
// context made before its clock starts; the allocator keeps the memory either
// side frees, and an untimed first turn faults it in, so neither clock pays
// for fresh pages. libswresample copies
// at equal rates, so its ratio 1 runs 48000 -> 48001. At a semitone down and
// up a 20 kHz tone is resampled by both and the level of everything but the
// resampled tone is printed beside it (target: -90 dB or below). A second
// figure walks a stereo voice on decoded buffers frame by frame through its
// segments (target: under 20 ns).
extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/ToneResidual.h"
#include "engine/CachedAudio.h"
#include "library/Resampling.h"
#include "library/SourceAudioCaches.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kFrames = 10 * kRate;
constexpr int kRuns = 9;
constexpr size_t kWarmHeapBytes = size_t{256} << 20;

using bench::Clock;
using bench::Median;
using bench::Seconds;

SwrContext* MakeSwr(int64_t inRate, int64_t outRate) {
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLTP, (int)outRate, &stereo, AV_SAMPLE_FMT_FLTP,
                            (int)inRate, 0, nullptr) < 0)
        return nullptr;
    av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
    av_opt_set_int(swr, "filter_size", 40, 0);
    av_opt_set_int(swr, "phase_shift", 10, 0);
    av_opt_set_int(swr, "linear_interp", 1, 0);
    av_opt_set_double(swr, "kaiser_beta", 10.06126, 0);
    if (swr_init(swr) < 0) swr_free(&swr);
    return swr;
}

constexpr double kTargetRatio = 1.0;
constexpr double kToneHz = 20000.0;
constexpr double kImageLimitDb = -90.0;
constexpr int64_t kToneFrames = 4 * kRate;
constexpr int64_t kToneSkip = 2000;  // frames at either end where the filters start and stop

double ResidualDb(const float* out, int64_t frames, double cycles) {
    return bench::ToneResidualDb(out, frames, cycles, kToneSkip);
}

// The residual of a 20 kHz tone resampled by ours at `ratio` and by
// libswresample at swrIn -> swrOut; false when libswresample would not open.
bool ToneImages(double ratio, int64_t swrIn, int64_t swrOut, double& ours, double& theirs) {
    std::vector<float> tone(kToneFrames);
    for (int64_t i = 0; i < kToneFrames; ++i)
        tone[i] = 0.5f * (float)std::sin(2.0 * 3.14159265358979323846 * kToneHz / kRate * (double)i);
    const int64_t outFrames = (int64_t)(kToneFrames / ratio);
    std::vector<float> out(outFrames);
    ResampleWindowedSinc(ratio, kToneFrames, tone.data(), nullptr, 0, kToneFrames, 0, outFrames, out.data(), nullptr);
    ours = ResidualDb(out.data(), outFrames, kToneHz / kRate * ratio);
    SwrContext* swr = MakeSwr(swrIn, swrOut);
    if (!swr) return false;
    const int64_t cap = kToneFrames * swrOut / swrIn + 256;
    std::vector<float> swrOutL(cap), swrOutR(cap);
    const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(tone.data()), reinterpret_cast<const uint8_t*>(tone.data())};
    uint8_t* o[2] = {reinterpret_cast<uint8_t*>(swrOutL.data()), reinterpret_cast<uint8_t*>(swrOutR.data())};
    const int got = swr_convert(swr, o, (int)cap, in, (int)kToneFrames);
    swr_free(&swr);
    theirs = ResidualDb(swrOutL.data(), std::max(got, 0), kToneHz / kRate * (double)swrIn / (double)swrOut);
    return true;
}

}  // namespace

int main() {
    // Freed memory stays with the process, faulted in, as our buffers do.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // And the heap is faulted in up front: where a side's blocks land then
    // never decides whether its clock pays for fresh pages (libswresample's
    // buffers met them on some layouts every turn, several times its time).
    { std::vector<char> warm(kWarmHeapBytes, 1); }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> left(kFrames), right(kFrames);
    for (int64_t i = 0; i < kFrames; ++i) left[i] = noise(rng), right[i] = noise(rng);
    float sink = 0.0f;
    bench::Verdicts verdicts("VarispeedBench");
    struct Case {
        double ratio;
        int64_t swrIn, swrOut;
    };
    // The last two, a semitone down and up, never come back to the same
    // position between source frames: every output computes its weights.
    const Case cases[] = {{0.5, 24000, 48000},           {1.0, 48000, 48001},
                          {1.5, 72000, 48000},           {4.0, 192000, 48000},
                          {0.9438743126816935, 45305, 48000}, {1.0594630943592953, 50854, 48000}};
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        PrepareVarispeedTable(c.ratio);
        const int64_t outFrames = (int64_t)(kFrames / c.ratio);
        std::vector<float> outL(outFrames), outR(outFrames);
        const int64_t swrCap = kFrames * c.swrOut / c.swrIn + 256;
        std::vector<float> swrL(swrCap), swrR(swrCap);
        std::vector<double> ours, theirs, ratios;
        int64_t swrFrames = 0;
        for (int run = -1; run < kRuns; ++run) {  // run -1 faults both sides' pages in and is not counted
            const auto a = Clock::now();
            ResampleWindowedSinc(c.ratio, kFrames, left.data(), right.data(), 0, kFrames, 0, outFrames, outL.data(),
                                 outR.data());
            const auto b = Clock::now();
            sink += outL[outFrames / 2] + outR[outFrames / 3];
            SwrContext* swr = MakeSwr(c.swrIn, c.swrOut);
            if (!swr) {
                std::fprintf(stderr, "libswresample would not open\n");
                return 1;
            }
            const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left.data()),
                                    reinterpret_cast<const uint8_t*>(right.data())};
            uint8_t* out[2] = {reinterpret_cast<uint8_t*>(swrL.data()), reinterpret_cast<uint8_t*>(swrR.data())};
            const auto d = Clock::now();
            const int got = swr_convert(swr, out, (int)swrCap, in, (int)kFrames);
            uint8_t* rest[2] = {out[0] + got * 4, out[1] + got * 4};
            const int tail = swr_convert(swr, rest, (int)swrCap - got, nullptr, 0);
            const auto e = Clock::now();
            swr_free(&swr);
            swrFrames = got + std::max(tail, 0);
            sink += swrL[swrFrames / 2];
            if (run < 0) continue;
            ours.push_back(Seconds(a, b) / (double)outFrames);
            theirs.push_back(Seconds(d, e) / (double)swrFrames);
            ratios.push_back(ours.back() / theirs.back());
        }
        // On a shared machine a slow spell hits both runs of a turn: the
        // median of the turns' ratios is steadier than the ratio of medians.
        const double o = Median(ours) * 1e9, t = Median(theirs) * 1e9, ratio = Median(ratios);
        char target[32];
        std::snprintf(target, sizeof target, "speed-%.4f", c.ratio);
        // libswresample gave the whole output: its time per frame covers all of it.
        const int64_t expected = kFrames * c.swrOut / c.swrIn;
        const bool whole = std::llabs(swrFrames - expected) <= 64;
        if (!whole)
            std::printf("libswresample gave %lld frames of %lld\n", static_cast<long long>(swrFrames),
                        static_cast<long long>(expected));
        verdicts.Add(target, ratio <= kTargetRatio && whole);
        std::printf("ratio %.4f: ours %.1f ns per output frame, libswresample %.1f ns, ratio %.2f (target <= %.1f)\n",
                    c.ratio, o, t, ratio, kTargetRatio);
        if (n >= 4) {
            double ours = 0.0, theirs = 0.0;
            if (!ToneImages(c.ratio, c.swrIn, c.swrOut, ours, theirs)) {
                std::fprintf(stderr, "libswresample would not open\n");
                return 1;
            }
            std::snprintf(target, sizeof target, "images-%.4f", c.ratio);
            verdicts.Add(target, ours <= kImageLimitDb);
            std::printf("  20 kHz tone at ratio %.4f: all but the tone at %.1f dB, libswresample %.1f dB (target <= %.0f)\n",
                        c.ratio, ours, theirs, kImageLimitDb);
        }
    }

    // A voice of 60 s in 1 s segments with 10 ms crossfades, read in order.
    const int64_t sourceFrames = 60 * kRate;
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left.resize(sourceFrames);
    entry->right.resize(sourceFrames);
    for (int64_t i = 0; i < sourceFrames; ++i) entry->left[i] = noise(rng), entry->right[i] = noise(rng);
    entry->frames = (int32_t)sourceFrames;
    entry->stereo = true;
    CachedAudio voice;
    voice.stereo = 1;
    voice.nativeEntry = entry;
    const int32_t crossfade = kRate / 100;
    for (int32_t s = 0; s < 60; ++s) voice.streamSegments.push_back({s * kRate, kRate + crossfade, s ? crossfade : 0});
    voice.BuildSegmentOffsets();
    voice.sourceFrames = sourceFrames;
    std::vector<double> walks;
    for (int run = 0; run < kRuns; ++run) {
        int32_t cursor = 0;
        float sumL = 0.0f, sumR = 0.0f;
        const auto a = Clock::now();
        for (int64_t t = 0; t < sourceFrames; ++t) {
            float l, r;
            voice.ReadFrameAt(t, l, r, cursor);
            sumL += l;
            sumR += r;
        }
        const auto b = Clock::now();
        sink += sumL + sumR;
        walks.push_back(Seconds(a, b) / (double)sourceFrames);
    }
    const double walk = Median(walks) * 1e9;
    verdicts.Add("voice-walk", walk < 20.0);
    std::printf("stereo voice walk through 60 segments: %.1f ns per frame (target < 20)\n", walk);
    volatile float keep = sink;  // the outputs are used, so no run is optimised away
    (void)keep;
    verdicts.Print();
    return verdicts.Status();
}
