// links: tl_library soxr
// Converts 60 s of stereo noise from 44,100 to 48,000 Hz with our polyphase
// filter (both channels in one pass, as sources are decoded) and with libsoxr
// given the same filter (our pass band, stop band and stop-band depth for the
// pair, in place of its high-quality ones), in turns within one process, and
// prints the median times and their ratio (target: at most 1),
// and the instruction set whose clone of the resampling loops ran. Then, for
// that pair and the other float-weight pairs (every phase tabulated), 10 s of
// stereo noise timed the same way (target: at most 1 for each) beside the
// figures that say what each resampler lets through: of a tone near the top
// of the passband, all but the tone (images, aliases, rounding), and when
// downsampling, all of a tone above the output's Nyquist frequency (the stop
// band).
// Both sides do the same work from the same state: our tables are built and
// libsoxr's filter designed (soxr_create) before the clock starts; the
// allocator keeps the memory libsoxr frees, so after an untimed first turn
// neither side's clock pays for faulting in fresh pages.
#include "library/Resampling.h"

#include <soxr.h>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/ToneResidual.h"

namespace {

constexpr int32_t kInRate = 44100;
constexpr int32_t kOutRate = 48000;
constexpr int64_t kSeconds = 60;
constexpr int kRuns = 7;
constexpr double kTargetRatio = 1.0;

using bench::Clock;
using bench::Median;
using bench::Seconds;

constexpr int64_t kPairSeconds = 10;
constexpr int kPairRuns = 5;
constexpr int64_t kToneSeconds = 2;
constexpr int64_t kToneSkip = 4000;  // output frames at either end where the filters start and stop
constexpr double kToneAmplitude = 0.5;
// Where the tones sit: the passband tone at this share of the lower rate's
// Nyquist frequency, the stop-band tone at this share of the way from the
// output's Nyquist frequency to the input's.
constexpr double kPassbandShare = 0.8;
constexpr double kStopbandShare = 0.5;

struct RatePair {
    int32_t in, out;
};
constexpr RatePair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 48000},
                               {88200, 48000}, {32000, 48000}, {44100, 96000}};

// libsoxr's filter made ours for the pair, so that the ratio compares equal
// work: the pass band to our pass edge and the stop band from our stop edge
// (shares of the lower rate's Nyquist frequency), and the precision whose
// attenuation, (bits + 1) x 6.02 dB in libsoxr, is our stop-band depth.
soxr_quality_spec_t MatchedQuality(int32_t in, int32_t out) {
    const PolyphaseFilter* filter = GetResamplerTables(in, out);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const double nyquist = 0.5 * std::min(in, out);
    quality.passband_end = filter->passEdgeHz / nyquist;
    quality.stopband_begin = filter->stopEdgeHz / nyquist;
    quality.precision = kPolyphaseStopBandDb / (20.0 * std::log10(2.0)) - 1.0;
    return quality;
}

// One channel through libsoxr; the output holds what it gave.
std::vector<float> SoxrMono(int32_t in, int32_t out, const std::vector<float>& input) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = MatchedQuality(in, out);
    std::vector<float> output(input.size() * (size_t)out / (size_t)in + 16);
    size_t done = 0;
    if (soxr_oneshot(in, out, 1, input.data(), input.size(), nullptr, output.data(), output.size(), &done, &io,
                     &quality, nullptr))
        done = 0;
    output.resize(done);
    return output;
}

// libsoxr over interleaved input into `output`, flushed to its end: the
// seconds its processing took, its filter designed beforehand. Negative when
// libsoxr fails.
double TimedSoxr(int32_t in, int32_t out, unsigned channels, const float* input, size_t frames, float* output,
                 size_t outFrames, size_t& done) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = MatchedQuality(in, out);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in, out, channels, &error, &io, &quality, nullptr);
    if (!soxr || error) {
        std::fprintf(stderr, "libsoxr: %s\n", error ? error : "no resampler");
        return -1.0;
    }
    const auto a = Clock::now();
    size_t more = 0;
    error = soxr_process(soxr, input, frames, nullptr, output, outFrames, &done);
    if (!error && done < outFrames)
        error = soxr_process(soxr, nullptr, 0, nullptr, output + done * channels, outFrames - done, &more);
    const auto b = Clock::now();
    soxr_delete(soxr);
    done += more;
    // Its time counts only for the whole output.
    if (!error && done + 2 < outFrames) {
        std::fprintf(stderr, "libsoxr gave %zu of %zu frames\n", done, outFrames);
        return -1.0;
    }
    return error ? -1.0 : Seconds(a, b);
}

std::vector<float> OursMono(const PolyphaseFilter& filter, int32_t in, int32_t out, const std::vector<float>& input) {
    const int64_t count = (int64_t)input.size();
    std::vector<float> output((size_t)((count * out + in - 1) / in));
    filter.ProcessSpan(input.data(), 0, count, 0, (int64_t)output.size(), output.data());
    return output;
}

std::vector<float> Tone(int32_t rate, double hz) {
    std::vector<float> tone((size_t)(kToneSeconds * rate));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float)(kToneAmplitude * std::sin(2.0 * 3.14159265358979323846 * hz / rate * (double)i));
    return tone;
}

// The speed of one pair on 10 s of stereo noise, turn by turn, and its figures.
double PairFigures(const RatePair& p) {
    const PolyphaseFilter* filter = GetResamplerTables(p.in, p.out);
    const int64_t inFrames = kPairSeconds * p.in;
    const int64_t outFrames = (inFrames * p.out + p.in - 1) / p.in;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> planar[2], interleaved((size_t)inFrames * 2);
    for (auto& ch : planar) ch.resize((size_t)inFrames);
    for (int64_t i = 0; i < inFrames; ++i)
        for (int c = 0; c < 2; ++c) planar[c][(size_t)i] = interleaved[(size_t)(i * 2 + c)] = noise(rng);
    std::vector<float> ours((size_t)outFrames), oursRight((size_t)outFrames), theirs((size_t)outFrames * 2);
    std::vector<double> ratios;
    for (int run = 0; run <= kPairRuns; ++run) {
        const auto a = Clock::now();
        filter->ProcessSpanStereo(planar[0].data(), planar[1].data(), 0, inFrames, 0, outFrames, ours.data(),
                                  oursRight.data());
        const auto b = Clock::now();
        size_t done = 0;
        const double soxr = TimedSoxr(p.in, p.out, 2, interleaved.data(), (size_t)inFrames, theirs.data(),
                                      (size_t)outFrames, done);
        if (run > 0 && soxr > 0.0) ratios.push_back(Seconds(a, b) / soxr);  // the first turn faults pages in
    }
    if (ratios.empty()) ratios.push_back(1e9);

    const double lowerNyquist = 0.5 * std::min(p.in, p.out);
    const double passHz = kPassbandShare * lowerNyquist;
    const std::vector<float> pass = Tone(p.in, passHz);
    const std::vector<float> oursPass = OursMono(*filter, p.in, p.out, pass), soxrPass = SoxrMono(p.in, p.out, pass);
    const double cycles = passHz / p.out;
    std::printf("%6d -> %6d Hz: ratio %.2f (median of %d turns, %d phases; target <= %.1f)  %5.0f Hz tone, all but the tone: "
                "ours %6.1f dB, libsoxr %6.1f dB",
                p.in, p.out, Median(ratios), kPairRuns, (int)filter->den, kTargetRatio, passHz,
                bench::ToneResidualDb(oursPass.data(), (int64_t)oursPass.size(), cycles, kToneSkip),
                bench::ToneResidualDb(soxrPass.data(), (int64_t)soxrPass.size(), cycles, kToneSkip));
    if (p.in > p.out) {
        const double stopHz = 0.5 * p.out + kStopbandShare * 0.5 * (p.in - p.out);
        const std::vector<float> stop = Tone(p.in, stopHz);
        const std::vector<float> oursStop = OursMono(*filter, p.in, p.out, stop),
                                 soxrStop = SoxrMono(p.in, p.out, stop);
        std::printf("; %5.0f Hz tone passes: ours %6.1f dB, libsoxr %6.1f dB", stopHz,
                    bench::PassedLevelDb(oursStop.data(), (int64_t)oursStop.size(), kToneAmplitude, kToneSkip),
                    bench::PassedLevelDb(soxrStop.data(), (int64_t)soxrStop.size(), kToneAmplitude, kToneSkip));
    }
    std::printf("\n");
    return Median(ratios);
}

}  // namespace

int main() {
    // Freed memory stays with the process, faulted in, as our buffers do.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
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
    std::vector<float> ours(static_cast<size_t>(outFrames)), oursRight(static_cast<size_t>(outFrames));
    std::vector<float> theirs(static_cast<size_t>(outFrames * 2));
    const PolyphaseFilter* filter = GetResamplerTables(kInRate, kOutRate);

    std::printf("resampler code: %s\n", ResamplerCodePath());
    std::vector<double> oursTimes, soxrTimes, ratios;
    float sink = 0.0f;
    for (int run = 0; run <= kRuns; ++run) {
        const auto a = Clock::now();
        filter->ProcessSpanStereo(planar[0].data(), planar[1].data(), 0, inFrames, 0, outFrames, ours.data(),
                                  oursRight.data());
        sink += ours[static_cast<size_t>(outFrames / 2)] + oursRight[static_cast<size_t>(outFrames / 3)];
        const auto b = Clock::now();
        size_t done = 0;
        const double soxr = TimedSoxr(kInRate, kOutRate, 2, interleaved.data(), static_cast<size_t>(inFrames),
                                      theirs.data(), static_cast<size_t>(outFrames), done);
        if (soxr < 0.0) {
            std::fprintf(stderr, "libsoxr failed\n");
            return 1;
        }
        sink += theirs[done / 2];
        if (run == 0) continue;  // faults the pages in on both sides
        oursTimes.push_back(Seconds(a, b));
        soxrTimes.push_back(soxr);
        ratios.push_back(oursTimes.back() / soxrTimes.back());
    }
    // On a shared machine a slow spell hits both runs of a turn: the median
    // of the turns' ratios is steadier than the ratio of medians.
    const double o = Median(oursTimes), s = Median(soxrTimes), ratio = Median(ratios);
    volatile float keep = sink;  // the outputs are used, so no run is optimised away
    (void)keep;
    bench::Verdicts verdicts("ResamplerBench");
    const soxr_quality_spec_t matched = MatchedQuality(kInRate, kOutRate);
    std::printf("60 s stereo 44100 -> 48000, median of %d: ours %.3f s, libsoxr with our filter (pass to %.3f, stop "
                "from %.3f of Nyquist, %.1f bits) %.3f s, ratio %.2f (target <= %.1f)\n",
                kRuns, o, matched.passband_end, matched.stopband_begin, matched.precision, s, ratio, kTargetRatio);
    std::printf("float-weight pairs, 10 s stereo, time ratio ours / libsoxr with our filter, and what each lets "
                "through:\n");
    verdicts.Add("speed", ratio <= kTargetRatio);
    for (const RatePair& p : kPairs) {
        if (!GetResamplerTables(p.in, p.out)->tabulated) continue;
        char target[40];
        std::snprintf(target, sizeof target, "speed-%d-%d", (int)p.in, (int)p.out);
        verdicts.Add(target, PairFigures(p) <= kTargetRatio);
    }
    verdicts.Print();
    return verdicts.Status();
}
