// links: tl_delivery
// Reads whole 10-minute stereo WAVs with ReadSourceStereoPair at 48 kHz
// beside libsndfile's sf_readf_float of the same frames, in alternating
// turns, and prints the throughput of each and their ratio (target: at least
// 0.8 of the reference at 48 kHz). The 44.1 to 48 kHz read is reported
// beside it.
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "delivery/render/SourceRegionRead.h"

namespace {

constexpr int64_t kRegionSeconds = 600;
constexpr int32_t kDeliveryRate = 48000;
constexpr int kTurns = 3;
constexpr double kTargetRatio = 0.8;

// Frames read by a plain whole-file read, 0 on failure.
int64_t ReferenceRead(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0;
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t n = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    return n;
}

int64_t RegionRead(const std::string& path) {
    std::vector<float> left, right;
    int head = 0;
    bool multi = false;
    if (!ReadSourceStereoPair(path, 0.0f, static_cast<float>(kRegionSeconds), 0.0f, 0.0f, kDeliveryRate, left, right,
                              head, multi)) {
        return 0;
    }
    return multi ? static_cast<int64_t>(left.size()) : 0;
}

// Median seconds of a read over the turns; 0 when one failed.
double TimeRead(int64_t (*read)(const std::string&), const std::string& path) {
    std::vector<double> times;
    for (int t = 0; t < kTurns; ++t) {
        const bench::Clock::time_point a = bench::Clock::now();
        if (read(path) <= 0) return 0.0;
        times.push_back(bench::Seconds(a, bench::Clock::now()));
    }
    return bench::Median(times);
}

}  // namespace

int main() {
    char dir[] = "/tmp/source_region_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string at48 = std::string(dir) + "/ten_minutes_48k.wav";
    const std::string at44 = std::string(dir) + "/ten_minutes_44k1.wav";
    const bool written = bench::WriteNoiseWav(at48, kDeliveryRate, kRegionSeconds, 2) &&
                         bench::WriteNoiseWav(at44, 44100, kRegionSeconds, 2);
    double reference = 0.0, ours = 0.0, reference44 = 0.0, converted = 0.0;
    if (written) {
        ReferenceRead(at48);  // warm the page cache
        ReferenceRead(at44);
        reference = TimeRead(ReferenceRead, at48);
        ours = TimeRead(RegionRead, at48);
        reference44 = TimeRead(ReferenceRead, at44);
        converted = TimeRead(RegionRead, at44);
    }
    std::remove(at48.c_str());
    std::remove(at44.c_str());
    rmdir(dir);
    if (!(reference > 0.0 && ours > 0.0 && reference44 > 0.0 && converted > 0.0)) {
        std::printf("read failed\n");
        return 1;
    }
    const double seconds = static_cast<double>(kRegionSeconds);
    std::printf("sf_readf_float, 48 kHz (reference):    %7.3f s  %7.0fx real time\n", reference, seconds / reference);
    std::printf("ReadSourceStereoPair, 48 kHz:          %7.3f s  %7.0fx real time\n", ours, seconds / ours);
    std::printf("sf_readf_float, 44.1 kHz:              %7.3f s  %7.0fx real time\n", reference44,
                seconds / reference44);
    std::printf("ReadSourceStereoPair, 44.1 -> 48 kHz:  %7.3f s  %7.0fx real time\n", converted, seconds / converted);
    std::printf("throughput ratio at 48 kHz: %.2f (target: at least %.1f); 44.1 -> 48 kHz: %.2f of its reference\n",
                reference / ours, kTargetRatio, reference44 / converted);
    bench::Verdicts verdicts("SourceRegionReadBench");
    verdicts.Add("read", reference / ours >= kTargetRatio);
    verdicts.Print();
    return 0;
}
