// links: tl_ledger
// The sample hash of a delivered file over a 10-minute 48 kHz 24-bit stereo
// WAV, beside a bare libsndfile pass that reads the same file as 32-bit
// integers in the same chunks, in turns within one process on a warm page
// cache; prints the median times and their ratio (target: at most 5).
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "ledger/PrintIdentity.h"

namespace {
constexpr int kRate = 48000;
constexpr int64_t kSeconds = 10 * 60;
constexpr int kChannels = 2;
constexpr sf_count_t kChunkFrames = 65536 / kChannels + 1;
constexpr int kRounds = 5;
constexpr double kTargetRatio = 5.0;

// The reference: every sample read as int, one kept so the loop stays.
double BareRead(const std::string& path, int64_t* sink) {
    const auto t0 = bench::Clock::now();
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1.0;
    std::vector<int> chunk(static_cast<size_t>(kChunkFrames * info.channels));
    int64_t acc = 0;
    for (sf_count_t got; (got = sf_readf_int(f, chunk.data(), kChunkFrames)) > 0;) acc += chunk[0];
    sf_close(f);
    *sink += acc;
    return bench::Seconds(t0, bench::Clock::now());
}

double HashPass(const std::string& path, int64_t* sink) {
    const auto t0 = bench::Clock::now();
    const uint64_t h = PcmHash(path);
    if (h == 0) return -1.0;
    *sink += int64_t(h & 1);
    return bench::Seconds(t0, bench::Clock::now());
}
}  // namespace

int main() {
    const std::string path = "/tmp/tl_pcm_hash_bench_" + std::to_string(getpid()) + ".wav";
    if (!bench::WriteNoiseWav(path, kRate, kSeconds, kChannels, SF_FORMAT_WAV | SF_FORMAT_PCM_24)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    int64_t sink = 0;
    BareRead(path, &sink);  // both runs start from a warm page cache
    std::vector<double> bare, hash;
    for (int i = 0; i < kRounds; ++i) {
        bare.push_back(BareRead(path, &sink));
        hash.push_back(HashPass(path, &sink));
    }
    unlink(path.c_str());
    const double b = bench::Median(bare), h = bench::Median(hash);
    if (b <= 0.0 || h <= 0.0) return 1;
    std::printf("PcmHash %.3f s, bare sf_readf_int pass %.3f s, ratio %.2f (target <= %.0f)%s\n", h, b, h / b,
                kTargetRatio, sink == 12345 ? " " : "");
    bench::Verdicts verdicts("PcmHashBench");
    verdicts.Add("hash", h / b <= kTargetRatio);
    verdicts.Print();
    return 0;
}
