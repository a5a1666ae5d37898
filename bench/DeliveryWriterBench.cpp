// links: tl_delivery
// Writes a 12-channel 48 kHz delivery (10 minutes, or the minutes given as
// the first argument) with WriteBWFMulti beside libsndfile writing the same
// frames as 24-bit WAV, then brings the file to a lower gain in place beside
// one libsndfile pass that reads the file and writes it anew. Prints median
// times and the ratios.
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "delivery/BroadcastWav.h"
#include "delivery/NeverClipGain.h"

namespace {

// Fills twelve channels with noise in memory once, then repeats a round of four timed steps: the
// two writers, the gain change and the read-and-write pass. The last two work on the files the
// writers have just left, so the writers must run first in each round. Each step keeps one time
// per round, and the printed figures come from the medians.
constexpr int kRate = 48000;
constexpr int kChannels = 12;
constexpr int kRuns = 5;
constexpr sf_count_t kBlockFrames = 8192;

// The first channel's size sets the frame count, so the other channels must be at least as long.
void LibsndfileWrite(const std::string& path, const std::vector<std::vector<float>>& channels) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const sf_count_t frames = sf_count_t(channels[0].size());
    std::vector<float> block(size_t(kBlockFrames) * kChannels);
    for (sf_count_t at = 0; at < frames; at += kBlockFrames) {
        // The last block is usually short: 28,800,000 frames leave 5,120 after 3,515 full blocks.
        const sf_count_t n = std::min(kBlockFrames, frames - at);
        // Interleaves the separate channels as libsndfile expects; channel 3 of frame 2 lands at
        // index 2 * 12 + 3 = 27.
        for (sf_count_t f = 0; f < n; ++f)
            for (int c = 0; c < kChannels; ++c) block[size_t(f * kChannels + c)] = channels[size_t(c)][size_t(at + f)];
        sf_writef_float(file, block.data(), n);
    }
    sf_close(file);
}

void LibsndfileReadWrite(const std::string& from, const std::string& to) {
    SF_INFO info{};
    SNDFILE* in = sf_open(from.c_str(), SFM_READ, &info);
    // Opening for reading filled in info, so the copy takes the same rate, channel count and
    // format.
    SF_INFO outInfo = info;
    SNDFILE* out = sf_open(to.c_str(), SFM_WRITE, &outInfo);
    std::vector<float> block(size_t(kBlockFrames) * size_t(info.channels));
    sf_count_t n;
    while ((n = sf_readf_float(in, block.data(), kBlockFrames)) > 0) sf_writef_float(out, block.data(), n);
    sf_close(in);
    sf_close(out);
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
    // Ten minutes give 28,800,000 frames per channel, all held in memory as floats. An argument
    // that is not a number reads as 0 minutes.
    const size_t frames = size_t(minutes * 60.0 * kRate);
    const std::string folder = (std::filesystem::temp_directory_path() / ("tl_bwf_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    // The fixed seed gives the same samples on each launch, which keeps timings comparable.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> channels(kChannels, std::vector<float>(frames));
    for (auto& channel : channels)
        for (float& s : channel) s = noise(rng);

    const std::string ours = folder + "/ours.wav", theirs = folder + "/libsndfile.wav", copy = folder + "/copy.wav";
    std::vector<double> writeOurs, writeTheirs, gainOurs, passTheirs;
    for (int run = 0; run < kRuns; ++run) {
        // Alternate which writer goes first, so neither always meets the
        // other's write-back.
        std::filesystem::remove(ours);
        // With both outputs gone, each writer creates a new file rather than overwriting one.
        std::filesystem::remove(theirs);
        double oursSeconds = 0.0, theirsSeconds = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds start with WriteBWFMulti and odd rounds with libsndfile; either way each
            // writer gets exactly one turn.
            const bool oursNow = (turn == 0) == (run % 2 == 0);
            const auto start = bench::Clock::now();
            if (oursNow)
                WriteBWFMulti(ours, channels, 0, kRate, 0.0, "bench", false, false, "");
            else
                LibsndfileWrite(theirs, channels);
            (oursNow ? oursSeconds : theirsSeconds) = bench::Seconds(start, bench::Clock::now());
        }
        const auto t2 = bench::Clock::now();
        // The file was written anew in this round, so the gain does not build up from round to
        // round.
        BringFileToGain(ours, 0.9f);
        auto t3 = bench::Clock::now();
        LibsndfileReadWrite(theirs, copy);
        auto t4 = bench::Clock::now();
        writeOurs.push_back(oursSeconds);
        writeTheirs.push_back(theirsSeconds);
        gainOurs.push_back(bench::Seconds(t2, t3));
        passTheirs.push_back(bench::Seconds(t3, t4));
    }
    // Three bytes per 24-bit sample, headers left out: ten minutes come to 1,036.8 MB.
    const double bytes = double(frames) * kChannels * 3;
    const double wo = bench::Median(writeOurs), wt = bench::Median(writeTheirs);
    const double go = bench::Median(gainOurs), pt = bench::Median(passTheirs);
    std::printf("%.1f min x %d ch, %.0f MB of samples, median of %d\n", minutes, kChannels, bytes / 1e6, kRuns);
    std::printf("WriteBWFMulti        %.3f s  %.0f MB/s\n", wo, bytes / wo / 1e6);
    std::printf("libsndfile 24-bit    %.3f s  %.0f MB/s\n", wt, bytes / wt / 1e6);
    // Both writers handle the same bytes, so the inverted time ratio is the throughput ratio: 0.5
    // s against 1.0 s prints 2.00x.
    std::printf("throughput ratio     %.2fx (ours / libsndfile)\n", wt / wo);
    std::printf("BringFileToGain      %.3f s\n", go);
    std::printf("libsndfile read+write %.3f s\n", pt);
    // This one is a plain time ratio, so here a value below 1 favours the in-place change.
    std::printf("time ratio           %.2f (gain / read+write)\n", go / pt);
    std::filesystem::remove_all(folder);
    bench::Verdicts("DeliveryWriterBench").Print();
    return 0;
}
