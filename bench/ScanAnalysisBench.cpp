// links: tl_library
// A cold library scan with analysis against a plain libsndfile decode of the
// same files, both on the same number of threads, taken in turns in this one
// process: the scan's throughput as a share of the decode's, against 0.5.
// The generated library mixes rates (44.1, 48, 96 kHz), channel counts (mono,
// stereo, 5.1 with a channel map), sample formats and lengths.
//
//   bench_ScanAnalysisBench [threads] [--scan-only]
// threads defaults to the hardware threads; --scan-only runs the scans alone
// (for a profiler).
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
constexpr double kTargetRatio = 0.5;

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Noise bursts over a tone with a few overtones, different per file and channel.
bool WriteFile(const std::string& path, int index) {
    const int rate = kRates[index % 3];
    const int channels = kChannelCounts[(index / 3) % 3];
    const int64_t frames = int64_t(kSeconds[(index / 9) % 6] * rate);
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
    const double tone = 60.0 + 37.0 * index;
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

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    bool scanOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--scan-only")
            scanOnly = true;
        else if (std::atoi(a.c_str()) > 0)
            threads = unsigned(std::atoi(a.c_str()));
    }
    const fs::path root = fs::temp_directory_path() / ("tl_scan_analysis_bench_" + std::to_string(::getpid()));
    const fs::path folder = root / "Library";
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "f%03d.wav", i);
        paths.push_back((folder / name).string());
        if (!WriteFile(paths.back(), i)) {
            printf("could not write %s\n", paths.back().c_str());
            return 1;
        }
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) printf("load average %.2f; %u threads\n", load[0], threads);

    LibraryCollection c;  // no index folder: nothing stored, nothing reused
    RunScan(c, folder.string(), int(threads), true);  // warms the page cache
    PlainDecode(paths, threads);
    std::vector<double> scans, decodes, ratios;
    for (int run = 0; run < kRuns; ++run) {
        scans.push_back(RunScan(c, folder.string(), int(threads), true));
        if (c.scanAnalysed.load() != kFiles) {
            printf("the scan analysed %d of %d files\n", c.scanAnalysed.load(), kFiles);
            return 1;
        }
        if (scanOnly) continue;
        decodes.push_back(PlainDecode(paths, threads));
        ratios.push_back(decodes.back() / scans.back());
    }
    printf("scan with analysis: %7.1f files/s (median of %d)\n", kFiles / Median(scans), kRuns);
    if (!scanOnly) {
        printf("plain decode:       %7.1f files/s\n", kFiles / Median(decodes));
        const double ratio = Median(ratios);
        printf("scan / decode throughput: %.3f (median of the runs' ratios; target >= %.2f)  %s\n", ratio,
               kTargetRatio, ratio >= kTargetRatio ? "ok" : "BELOW");
        bench::Verdicts verdicts("ScanAnalysisBench");
        verdicts.Add("scan-vs-decode", ratio >= kTargetRatio);
        verdicts.Print();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
