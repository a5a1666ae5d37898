// links: tl_conform
// The waveform search at its largest: a ten-second query against a delivered
// file so long that query plus reference reach the correlation's cap of
// 268,435,456 samples. Prints the time and the peak memory beyond the cached
// samples (target: under 512 MiB), beside a bare pass that converts and sums
// the same reference once, and the memory a single transform over the whole
// reference would have needed.
#include <kiss_fft.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/PeakMemory.h"
#include "conform/reconform/AudioComparison.h"

namespace {

constexpr int64_t kQuery = 480000;
constexpr int64_t kCap = 268435456;
constexpr int64_t kDelivered = kCap - kQuery;
constexpr int64_t kCopyAt = 200000000;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kTargetMiB = 512.0;

// The reference: every delivered sample converted and summed with its square, as each block does.
double BarePass(const std::vector<int32_t>& delivered, double* sink) {
    const auto t0 = bench::Clock::now();
    double s1 = 0.0, s2 = 0.0;
    for (int32_t v : delivered) {
        const double f = float(v) * (1.0f / 2147483648.0f);
        s1 += f;
        s2 += f * f;
    }
    *sink = s1 + s2;
    return bench::Seconds(t0, bench::Clock::now());
}

}  // namespace

int main() {
    std::vector<int32_t> delivered(static_cast<size_t>(kDelivered));
    uint32_t x = 12345;
    for (int32_t& s : delivered) {
        x = x * 1664525u + 1013904223u;
        s = int32_t(x) | 1;
    }
    const std::vector<int32_t> returned(delivered.begin() + kCopyAt, delivered.begin() + kCopyAt + kQuery);

    double sink = 0.0;
    const double bare = BarePass(delivered, &sink);

    const bool peakReset = bench::ResetPeakResident();
    const int64_t residentBefore = bench::StatusKiB("VmRSS");
    const auto t0 = bench::Clock::now();
    const Reconform::WaveformMatch m =
        Reconform::LocateByWaveform(returned, 0, kQuery, delivered, 0, kDelivered);
    const double seconds = bench::Seconds(t0, bench::Clock::now());
    const int64_t peak = bench::StatusKiB("VmHWM");
    const double beyondMiB = double(peak - residentBefore) / 1024.0;

    // One transform over everything: two real buffers, two spectra, prefix sums and the list of values.
    const double n = double(kiss_fft_next_fast_size(int((kQuery + kDelivered + 1) / 2)) * 2);
    const double singleMiB = (2 * n * 4 + 2 * (n / 2 + 1) * 8 + 2 * double(kDelivered + 1) * 8 +
                              double(kDelivered - kQuery + 1) * 8) / kMiB;

    if (residentBefore < 0 || peak < 0) {
        std::printf("no VmRSS/VmHWM in /proc/self/status: peak memory cannot be measured\n");
        return 1;
    }
    if (!m.found || m.reversed || m.lag != kCopyAt) {
        std::printf("search failed: found %d reversed %d lag %lld\n", m.found, m.reversed, (long long)m.lag);
        return 1;
    }
    std::printf("cached samples: %.1f MiB (%lld samples), query %lld samples\n",
                double(kDelivered) * 4 / kMiB, (long long)kDelivered, (long long)kQuery);
    std::printf("bare convert-and-sum pass (reference): %.2f s (%g)\n", bare, sink > 0 ? 1.0 : 0.0);
    std::printf("LocateByWaveform, both passes:         %.2f s (%.1fx the reference), score %.4f\n", seconds,
                seconds / bare, m.score);
    std::printf("peak memory beyond the cached samples: %.1f MiB (target: under %.0f MiB)%s\n", beyondMiB,
                kTargetMiB, peakReset ? "" : " [peak could not be reset: includes earlier use]");
    std::printf("a single transform over the whole reference would hold about %.0f MiB\n", singleMiB);
    bench::Verdicts verdicts("WaveformLocateBench");
    verdicts.Add("memory", beyondMiB < kTargetMiB);
    verdicts.Print();
    return beyondMiB < kTargetMiB ? 0 : 1;
}
