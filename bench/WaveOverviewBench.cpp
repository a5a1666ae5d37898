// links: tl_library
// The material preview's overview pass over a 30-minute 48 kHz stereo WAV,
// beside a plain libsndfile loop that reads the same file as float in
// 32768-frame blocks, in turns within one process; prints the median times
// and their ratio (target: at most 1.2).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "library/WaveformOverview.h"

namespace {
constexpr int kRate = 48000;
constexpr int64_t kSeconds = 30 * 60;
constexpr int kChannels = 2;
constexpr sf_count_t kBlockFrames = 32768;
constexpr int kRounds = 5;
constexpr double kTargetRatio = 1.2;

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The reference: every sample read as float, summed so the loop is kept.
double PlainRead(const std::string& path, float* sink) {
    const auto t0 = std::chrono::steady_clock::now();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1.0;
    std::vector<float> block(static_cast<size_t>(kBlockFrames * info.channels));
    float acc = 0.0f;
    for (sf_count_t got; (got = sf_readf_float(f, block.data(), kBlockFrames)) > 0;) acc += block[0];
    sf_close(f);
    *sink += acc;
    return Seconds(t0);
}

double OverviewPass(const std::string& path, float* sink) {
    const auto t0 = std::chrono::steady_clock::now();
    WaveJob job;
    job.path = path;
    if (!RunWaveOverviewPass(job)) return -1.0;
    *sink += job.overview[0];
    return Seconds(t0);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main() {
    const std::string path = "/tmp/tl_wave_overview_bench_" + std::to_string(getpid()) + ".wav";
    if (!bench::WriteNoiseWav(path, kRate, kSeconds, kChannels)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    float sink = 0.0f;
    PlainRead(path, &sink);  // both runs start from a warm page cache
    std::vector<double> plain, pass;
    for (int i = 0; i < kRounds; ++i) {
        plain.push_back(PlainRead(path, &sink));
        pass.push_back(OverviewPass(path, &sink));
    }
    unlink(path.c_str());
    const double p = Median(plain), o = Median(pass);
    if (p <= 0.0 || o <= 0.0) return 1;
    std::printf("overview pass %.3f s, plain libsndfile read %.3f s, ratio %.2f (target <= %.1f)%s\n", o, p, o / p,
                kTargetRatio, sink == 12345.0f ? " " : "");
    bench::Verdicts verdicts("WaveOverviewBench");
    verdicts.Add("overview", o / p <= kTargetRatio);
    verdicts.Print();
    return 0;
}
