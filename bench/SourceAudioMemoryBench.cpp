// links: tl_library
// Reads a 10-minute 48 kHz stereo WAV whole with ReadSourceAudio and prints
// the resident memory it leaves, beside a plain libsndfile decode of the same
// file into two channel buffers, as a ratio to the decoded size (target: at
// most 1.1). Then two LoadNativeSource readers of the same section, which
// should share one buffer.
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "library/SourceAudio.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kSeconds = 600;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kTarget = 1.1;

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// What a decode of the whole file into left and right holds.
void PlainDecode(const std::string& path, std::vector<float>& left, std::vector<float>& right) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return;
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t n = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    left.resize(static_cast<size_t>(n));
    right.resize(static_cast<size_t>(n));
    for (sf_count_t i = 0; i < n; ++i) {
        left[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels)];
        right[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels + 1)];
    }
}

void Report(const char* what, int64_t grown, double decoded) {
    std::printf("%-34s resident +%6.1f MB for %.1f MB decoded: %.2fx\n", what, grown / kMiB, decoded / kMiB,
                grown / decoded);
}

}  // namespace

int main() {
    char dir[] = "/tmp/source_memory_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/ten_minutes.wav";
    if (!bench::WriteNoiseWav(path, kRate, kSeconds, 2)) return 1;
    const double decoded = static_cast<double>(kSeconds * kRate * 2 * sizeof(float));

    int64_t plainGrown = 0;
    {
        malloc_trim(0);
        const int64_t before = ResidentBytes();
        std::vector<float> left, right;
        PlainDecode(path, left, right);
        plainGrown = ResidentBytes() - before;
    }
    malloc_trim(0);

    int64_t ours = 0, sharedGrown = 0;
    bool ok = false;
    {
        const int64_t before = ResidentBytes();
        std::vector<float> left, right;
        int32_t rate = 0;
        bool stereo = false;
        ok = ReadSourceAudio(path, 0.0f, static_cast<float>(kSeconds), kRate, true, left, right, rate, stereo);
        ours = ResidentBytes() - before;
    }
    malloc_trim(0);
    {
        const int64_t before = ResidentBytes();
        auto first = LoadNativeSource(path, 0.0f, static_cast<float>(kSeconds), kRate, true);
        auto second = LoadNativeSource(path, 0.0f, static_cast<float>(kSeconds), kRate, true);
        sharedGrown = ResidentBytes() - before;
        ok = ok && first && first == second;
    }
    std::remove(path.c_str());
    rmdir(dir);
    if (!ok) {
        std::printf("read failed\n");
        return 1;
    }

    Report("libsndfile decode (reference):", plainGrown, decoded);
    Report("ReadSourceAudio:", ours, decoded);
    Report("LoadNativeSource, two readers:", sharedGrown, decoded);
    std::printf("ratio to the decoded size: %.2f (target: at most %.1f); to the reference: %.2f\n", ours / decoded,
                kTarget, static_cast<double>(ours) / static_cast<double>(plainGrown));
    bench::Verdicts verdicts("SourceAudioMemoryBench");
    verdicts.Add("memory", ours / decoded <= kTarget);
    verdicts.Print();
    return 0;
}
