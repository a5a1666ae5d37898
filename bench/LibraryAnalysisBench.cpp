// links: tl_library
// Library file analysis of 60 s stereo 16-bit files at 48 kHz, one worker's
// scratch reused for every file, beside a plain libsndfile decode of the same
// first 30 s. Figures are CPU time of the calling thread.
#include "bench/BenchTiming.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Writes a few synthetic WAV files, then in each round runs the analysis over all of them and
// after it the reference decode. A round's CPU time is divided by the number of files, and the
// lowest figure of the rounds is kept for each side. Only the analysis is held against a target;
// the decode shows what reading the audio costs by itself. Results flow into a sink that is
// printed as a checksum, so the work has a visible use.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kSeconds = 60;
constexpr int kFiles = 6;
constexpr int kRounds = 3;
constexpr double kTargetMsPerFile = 50.0;

// Time spent waiting or descheduled isn't counted, and neither is work done on other threads.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Noise bursts over a tone, different per file, so every measure has work to do.
bool WriteTestFile(const std::string& path, uint32_t seed) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Seeds 1 to 6 give tones from 220 to 770 Hz in steps of 110.
    const double hz = 110.0 * (1 + seed % 7);
    std::vector<float> block(size_t(kRate) * kChannels);
    bool ok = true;
    for (int s = 0; s < kSeconds; ++s) {
        for (int i = 0; i < kRate; ++i) {
            const double t = double(s) + double(i) / kRate;
            // The burst restarts every 1.5 s and has decayed to about 0.0025 by then. Tone and
            // noise each peak at 0.3, so their sum stays within 0.6 and can't clip. Noise is drawn
            // per channel, so the two channels differ.
            const float env = float(std::exp(-4.0 * std::fmod(t, 1.5)));
            const float tone = float(0.3 * std::sin(6.283185307179586 * hz * t));
            for (int c = 0; c < kChannels; ++c) block[size_t(i) * kChannels + c] = tone + 0.3f * env * noise(gen);
        }
        // A short write is remembered while the loop goes on, so the file is still closed below.
        ok &= sf_writef_float(f, block.data(), kRate) == kRate;
    }
    sf_close(f);
    return ok;
}

// Reads in blocks of up to 131072 frames. At 48 kHz the limit is 1440000 frames: ten full blocks
// and a last one of 129280. Returns 0.0 if the file can't be opened.
double DecodeFirst30s(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return 0.0;
    const sf_count_t limit = std::min<sf_count_t>(info.frames, sf_count_t(info.samplerate) * 30);
    std::vector<float> buf(size_t(131072) * size_t(info.channels));
    double sum = 0.0;
    for (sf_count_t done = 0; done < limit;) {
        const sf_count_t got = sf_readf_float(f, buf.data(), std::min<sf_count_t>(131072, limit - done));
        // Without this, a file that ends early would keep the loop running forever.
        if (got <= 0) break;
        sum += buf[0];
        done += got;
    }
    sf_close(f);
    return sum;
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tl_bench_analysis_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back((dir / ("Sound_" + std::to_string(i) + ".wav")).string());
        if (!WriteTestFile(paths.back(), uint32_t(i + 1))) {
            std::printf("could not write %s\n", paths.back().c_str());
            return 1;
        }
    }

    // Lives outside the rounds, so later rounds start with a scratch that has already been used.
    AnalysisScratch scratch;
    double bestAnalysis = 1e9, bestDecode = 1e9;
    double sink = 0.0;
    for (int round = 0; round < kRounds; ++round) {
        double t0 = ThreadCpuSeconds();
        for (const std::string& p : paths) {
            LibraryFile record;
            if (!AnalyseLibraryFile(p, record, &scratch)) {
                std::printf("analysis failed: %s\n", p.c_str());
                return 1;
            }
            sink += record.weight;
        }
        bestAnalysis = std::min(bestAnalysis, (ThreadCpuSeconds() - t0) / kFiles);
        t0 = ThreadCpuSeconds();
        for (const std::string& p : paths) sink += DecodeFirst30s(p);
        bestDecode = std::min(bestDecode, (ThreadCpuSeconds() - t0) / kFiles);
    }
    std::error_code ec;
    // The error_code form doesn't throw, so a failed cleanup can't lose the figures.
    std::filesystem::remove_all(dir, ec);

    std::printf("AnalyseLibraryFile, %d s stereo 16-bit 48 kHz files (best of %d rounds, CPU time of one core):\n",
                kSeconds, kRounds);
    std::printf("  analysis          %7.2f ms per file  %7.1f files/s   (target <= %.0f ms)\n", bestAnalysis * 1e3,
                1.0 / bestAnalysis, kTargetMsPerFile);
    std::printf("  libsndfile decode %7.2f ms per file  %7.1f files/s   (first 30 s only; reference)\n",
                bestDecode * 1e3, 1.0 / bestDecode);
    std::printf("  ratio analysis / decode: %.1f   [%s]   (checksum %.3f)\n", bestAnalysis / bestDecode,
                bestAnalysis * 1e3 <= kTargetMsPerFile ? "within target" : "ABOVE TARGET", sink);
    bench::Verdicts verdicts("LibraryAnalysisBench");
    verdicts.Add("analysis", bestAnalysis * 1e3 <= kTargetMsPerFile);
    verdicts.Print();
    return 0;
}
