// links: tl_library
// Reads a 10-minute 48 kHz stereo WAV whole with ReadSourceAudio and prints
// the peak resident memory the read reaches and what it leaves, beside a
// plain libsndfile decode of the same file into two channel buffers, as
// ratios to the decoded size (target: a peak of at most 1.1). Then two
// LoadNativeSource readers of the same section, which should share one buffer.
#include <malloc.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/NoiseWav.h"
#include "bench/PeakMemory.h"
#include "library/SourceAudio.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int64_t kSeconds = 600;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kTarget = 1.1;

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

// Peak and kept resident growth of one step, in bytes.
struct Growth {
    int64_t peak = 0;
    int64_t kept = 0;
};

template <class Step> Growth Measure(Step step) {
    malloc_trim(0);
    bench::ResetPeakResident();
    const int64_t before = bench::StatusKiB("VmRSS");
    Growth g;
    step([&] { g.kept = (bench::StatusKiB("VmRSS") - before) * 1024; });
    g.peak = (bench::StatusKiB("VmHWM") - before) * 1024;
    return g;
}

void Report(const char* what, const Growth& g, double decoded) {
    std::printf("%-32s peak +%6.1f MB (%.2fx), kept +%6.1f MB (%.2fx) for %.1f MB decoded\n", what, g.peak / kMiB,
                g.peak / decoded, g.kept / kMiB, g.kept / decoded, decoded / kMiB);
}

}  // namespace

int main() {
    char dir[] = "/tmp/source_memory_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/ten_minutes.wav";
    if (!bench::WriteNoiseWav(path, kRate, kSeconds, 2)) return 1;
    const double decoded = static_cast<double>(kSeconds * kRate * 2 * sizeof(float));
    if (bench::StatusKiB("VmHWM") < 0) {
        std::printf("no VmRSS/VmHWM in /proc/self/status: peak memory cannot be measured\n");
        return 1;
    }

    const Growth plain = Measure([&](auto keep) {
        std::vector<float> left, right;
        PlainDecode(path, left, right);
        keep();
    });
    bool ok = false;
    const Growth ours = Measure([&](auto keep) {
        std::vector<float> left, right;
        int32_t rate = 0;
        bool stereo = false;
        ok = ReadSourceAudio(path, 0.0f, static_cast<float>(kSeconds), kRate, true, left, right, rate, stereo);
        keep();
    });
    const Growth shared = Measure([&](auto keep) {
        auto first = LoadNativeSource(path, 0.0f, static_cast<float>(kSeconds), kRate, true);
        auto second = LoadNativeSource(path, 0.0f, static_cast<float>(kSeconds), kRate, true);
        keep();
        ok = ok && first && first == second;
    });
    std::remove(path.c_str());
    rmdir(dir);
    if (!ok) {
        std::printf("read failed\n");
        return 1;
    }

    Report("libsndfile decode (reference):", plain, decoded);
    Report("ReadSourceAudio:", ours, decoded);
    Report("LoadNativeSource, two readers:", shared, decoded);
    std::printf("ReadSourceAudio's peak to the decoded size: %.2f (target: at most %.1f); to the reference's: %.2f\n",
                ours.peak / decoded, kTarget, static_cast<double>(ours.peak) / static_cast<double>(plain.peak));
    bench::Verdicts verdicts("SourceAudioMemoryBench");
    verdicts.Add("memory", ours.peak / decoded <= kTarget);
    verdicts.Print();
    return 0;
}
