// links: tl_ui
// The equaliser panel's live spectrum, one interface frame at a time: the
// analyser copies the newest window of both capture rings, transforms each
// and sums the third-octave bands. Beside it, two plain KISS FFT real
// transforms of the same size on the same data. The analyser's frame must
// take at most twice the two plain transforms (at 48 and 96 kHz).
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <kiss_fftr.h>

#include "bench/BenchTiming.h"
#include "engine/AudioMixerState.h"
#include "ui/events/EqPlotServices.h"

namespace {

constexpr int kFramesPerRun = 200;
constexpr int kRuns = 15;
constexpr int kNewSamples = 800;  // what 60 frames a second bring at 48 kHz
constexpr double kAllowedRatio = 2.0;

template <class F>
double MedianUsPerFrame(F&& run) {
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = bench::Clock::now();
        run();
        const auto b = bench::Clock::now();
        times.push_back(bench::Seconds(a, b) * 1e6 / kFramesPerRun);
    }
    return bench::Median(times);
}

bool Compare(int rate) {
    auto engine = std::make_unique<AudioMixerState>();
    engine->sampleRate = rate;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::vector<float>& ring : engine->captureRing)
        for (float& v : ring) v = noise(rng);
    engine->PublishCapture(kCaptureRingFrames);
    double now = 0.0;
    StepEqSpectrum(*engine, 0, now, 0.016f);  // takes up the event
    const int64_t before = GetEqSpectrumAnalyser().transforms;
    const double analyser = MedianUsPerFrame([&] {
        for (int i = 0; i < kFramesPerRun; ++i) {
            engine->PublishCapture(kNewSamples);  // the ring is noise throughout: every window is new sound
            now += 0.016;
            StepEqSpectrum(*engine, 0, now, 0.016f);
        }
    });
    const int64_t transforms = GetEqSpectrumAnalyser().transforms - before;

    const int n = GetEqSpectrumAnalyser().fftSize;
    kiss_fftr_cfg plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    std::vector<float> left(engine->captureRing[0].begin(), engine->captureRing[0].begin() + n);
    std::vector<float> right(engine->captureRing[1].begin(), engine->captureRing[1].begin() + n);
    std::vector<kiss_fft_cpx> bins(static_cast<size_t>(n / 2 + 1));
    float sink = 0.0f;
    const double plain = MedianUsPerFrame([&] {
        for (int i = 0; i < kFramesPerRun; ++i) {
            kiss_fftr(plan, left.data(), bins.data());
            sink += bins[1].r;
            kiss_fftr(plan, right.data(), bins.data());
            sink += bins[1].r;
        }
    });
    kiss_fftr_free(plan);

    const double ratio = analyser / plain;
    const bool ok = ratio <= kAllowedRatio && transforms == 2LL * kRuns * kFramesPerRun;
    std::printf("%6d Hz  N %5d  analyser %8.1f us/frame  two plain transforms %8.1f us  ratio %.2f (at most %.1f, %s)"
                "  transforms %lld  [%g]\n",
                rate, n, analyser, plain, ratio, kAllowedRatio, ok ? "ok" : "OVER",
                static_cast<long long>(transforms), static_cast<double>(sink != 0.0f));
    return ok;
}

}  // namespace

int main() {
    bench::Verdicts verdicts("EqSpectrumBench");
    const bool at48 = verdicts.Add("analyser-48k", Compare(48000));
    const bool at96 = verdicts.Add("analyser-96k", Compare(96000));
    verdicts.Print();
    return at48 && at96 ? 0 : 1;
}
