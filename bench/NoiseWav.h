/*
 * Generates pseudo-random samples and writes them through libsndfile block by block, so memory
 * stays at one block however long the file is. The seed restarts on each call, so equal arguments
 * give equal samples.
 */
#pragma once
// A long noise WAV (16-bit unless told) for the benchmarks that decode whole files.
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

inline bool WriteNoiseWav(const std::string& path, int32_t rate, int64_t seconds, int channels,
                          int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    constexpr sf_count_t kBlockFrames = 65536;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> block(static_cast<size_t>(kBlockFrames * channels));
    const int64_t frames = seconds * rate;
    uint32_t seed = 1;
    for (int64_t start = 0; start < frames; start += kBlockFrames) {
        // The last block may be short: 60 s at 48 kHz is 43 full blocks and 61,952 frames.
        const int64_t n = std::min<int64_t>(kBlockFrames, frames - start);
        for (int64_t i = 0; i < n * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and end up in [-0.25, 0.25), well below
            // clipping.
            block[static_cast<size_t>(i)] = 0.5f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        }
        sf_writef_float(f, block.data(), n);
    }
    sf_close(f);
    return true;
}

}  // namespace bench
