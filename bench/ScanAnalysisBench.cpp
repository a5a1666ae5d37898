// links: tl_library
// A cold library scan with analysis against a plain libsndfile decode of the
// same files, both on the same number of threads, taken in turns in this one
// process: the scan's throughput as a share of the decode's, against 0.5.
// Two libraries: 72 files that mix rates (44.1, 48, 96 kHz), channel counts
// (mono, stereo, 5.1 with a channel map), sample formats and lengths of 0.3 to
// 16 s; and 20,000 short files (0.15 to 0.5 s, mono and stereo, a few 5.1),
// as effects libraries hold them, where each file's fixed cost counts.
//
//   bench_ScanAnalysisBench [threads] [--scan-only] [--short-only]
// threads defaults to the hardware threads; --scan-only runs the scans alone
// (for a profiler); --short-only runs the short files alone.
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchTiming.h"
#include "bench/RunScan.h"
#include "library/LibraryCollection.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 72;
constexpr int kRates[3] = {44100, 48000, 96000};
constexpr int kChannelCounts[3] = {1, 2, 6};
constexpr double kSeconds[6] = {0.3, 1.0, 2.0, 4.0, 8.0, 16.0};
constexpr int kRuns = 7;
constexpr int kShortFiles = 20000;
constexpr int kShortRates[4] = {48000, 44100, 48000, 96000};
constexpr double kShortSeconds[8] = {0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5};
constexpr int kShortRuns = 3;
constexpr double kTargetRatio = 0.5;

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct FileShape {
    int rate, channels;
    int64_t frames;
};

FileShape MixedShape(int index) {
    const int rate = kRates[index % 3];
    return {rate, kChannelCounts[(index / 3) % 3], int64_t(kSeconds[(index / 9) % 6] * rate)};
}

// Mono and stereo in turn, every 25th file 5.1; the lengths cycle through 0.15 .. 0.5 s.
FileShape ShortShape(int index) {
    const int rate = kShortRates[index % 4];
    const int channels = index % 25 == 24 ? 6 : 1 + (index / 4) % 2;
    return {rate, channels, int64_t(kShortSeconds[(index / 8) % 8] * rate)};
}

// Noise bursts over a tone with a few overtones, different per file and channel.
bool WriteFile(const std::string& path, int index, const FileShape& shape) {
    const int rate = shape.rate;
    const int channels = shape.channels;
    const int64_t frames = shape.frames;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = channels == 6 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    info.format |= index % 2 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    if (channels == 6) {
        int map[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                      SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map, sizeof(map));
    }
    uint32_t seed = 12345u + uint32_t(index) * 7919u;
    const double tone = 60.0 + 37.0 * (index % 500);
    std::vector<float> buffer(size_t(4096) * size_t(channels));
    bool ok = true;
    for (int64_t start = 0; ok && start < frames; start += 4096) {
        const int64_t n = std::min<int64_t>(4096, frames - start);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t t = start + i;
            const double phase = 6.283185307179586 * tone * double(t) / rate;
            const float voiced = float(0.25 * std::sin(phase) + 0.1 * std::sin(2.0 * phase) + 0.05 * std::sin(3.0 * phase));
            const float burst = (t / (rate / 4)) % 3 == 0 ? 0.3f : 0.02f;
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1103515245u + 12345u;
                const float noise = float((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
                buffer[size_t(i) * channels + c] = voiced * (1.0f - 0.1f * c) + burst * noise;
            }
        }
        ok = sf_writef_float(f, buffer.data(), n) == n;
    }
    sf_close(f);
    return ok;
}

// The reference: the same files decoded to float by libsndfile on as many threads.
double PlainDecode(const std::vector<std::string>& paths, unsigned threads) {
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w)
        pool.emplace_back([&] {
            std::vector<float> buffer(262144);
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                SF_INFO info{};
                SNDFILE* f = sf_open(paths[i].c_str(), SFM_READ, &info);
                if (!f) continue;
                const sf_count_t chunk = sf_count_t(buffer.size()) / info.channels;
                while (sf_readf_float(f, buffer.data(), chunk) > 0) {
                }
                sf_close(f);
            }
        });
    for (std::thread& t : pool) t.join();
    return Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes count files shaped so into folder; their paths, or none when one fails.
std::vector<std::string> WriteLibrary(const fs::path& folder, int count, FileShape (*shape)(int)) {
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%05d.wav", i);
        paths.push_back((folder / name).string());
        if (!WriteFile(paths.back(), i, shape(i))) {
            printf("could not write %s\n", paths.back().c_str());
            return {};
        }
    }
    return paths;
}

// The scan against the plain decode in turns; adds the target's verdict.
// False when the scan did not analyse every file.
bool Figure(const char* title, const fs::path& folder, const std::vector<std::string>& paths, unsigned threads,
            int runs, bool scanOnly, bench::Verdicts& verdicts, const char* target) {
    const int files = static_cast<int>(paths.size());
    LibraryCollection c;  // no index folder: nothing stored, nothing reused
    RunScan(c, folder.string(), int(threads), true);  // warms the page cache
    if (!scanOnly) PlainDecode(paths, threads);
    std::vector<double> scans, decodes, ratios;
    for (int run = 0; run < runs; ++run) {
        scans.push_back(RunScan(c, folder.string(), int(threads), true));
        if (c.scanAnalysed.load() != files) {
            printf("the scan analysed %d of %d files\n", c.scanAnalysed.load(), files);
            verdicts.Add(target, false);
            return false;
        }
        if (scanOnly) continue;
        decodes.push_back(PlainDecode(paths, threads));
        ratios.push_back(decodes.back() / scans.back());
    }
    printf("%s\nscan with analysis: %7.1f files/s (median of %d)\n", title, files / Median(scans), runs);
    if (!scanOnly) {
        printf("plain decode:       %7.1f files/s\n", files / Median(decodes));
        const double ratio = Median(ratios);
        printf("scan / decode throughput: %.3f (median of the runs' ratios; target >= %.2f)  %s\n", ratio,
               kTargetRatio, ratio >= kTargetRatio ? "ok" : "BELOW");
        verdicts.Add(target, ratio >= kTargetRatio);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool scanOnly = false, shortOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scan-only")
            scanOnly = true;
        else if (a == "--short-only")
            shortOnly = true;
        else if (std::atoi(a.c_str()) > 0)
            threads = unsigned(std::atoi(a.c_str()));
    }
    const fs::path root = fs::temp_directory_path() / ("tl_scan_analysis_bench_" + std::to_string(::getpid()));
    bench::Verdicts verdicts("ScanAnalysisBench");
    printf("%u threads\n", threads);
    bool ok = true;
    if (!shortOnly) {
        const std::vector<std::string> paths = WriteLibrary(root / "Library", kFiles, MixedShape);
        ok = !paths.empty();
        bench::PrintMachineLoad("a scan timed in wall time on every core");
        ok = ok && Figure("72 files of 0.3 to 16 s:", root / "Library", paths, threads, kRuns, scanOnly, verdicts,
                          "scan-vs-decode");
    }
    if (ok) {
        const std::vector<std::string> paths = WriteLibrary(root / "Short", kShortFiles, ShortShape);
        ok = !paths.empty();
        bench::PrintMachineLoad("a scan timed in wall time on every core");
        ok = ok && Figure("20,000 files of 0.15 to 0.5 s:", root / "Short", paths, threads, kShortRuns, scanOnly,
                          verdicts, "short-files");
    }
    if (!scanOnly) verdicts.Print();
    std::error_code ec;
    fs::remove_all(root, ec);
    return ok ? verdicts.Status() : 1;
}
