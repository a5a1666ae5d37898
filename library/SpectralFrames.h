// The engine's spectral framer: per-channel sample buffers that are cut into
// overlapping frames as they fill. Thin for now: frames are counted and
// consumed; the spectra themselves come with the engine's voice analysis.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

struct SpectralFrames {
    bool active = false;
    int frameSize = 2048;
    int hop = 1024;
    std::vector<std::vector<float>> channels;  // buffered samples per channel
    int64_t total = 0;                         // samples appended per channel
    int64_t framesAnalysed = 0;

    // Analyses every complete frame of the buffered channels; with flush set a
    // last partial frame counts as well.
    void Advance(bool flush) {
        if (channels.empty() || frameSize < 1 || hop < 1) {
            return;
        }
        for (;;) {
            const size_t have = channels[0].size();
            if (have >= (size_t)frameSize || (flush && have > 0)) {
                ++framesAnalysed;
                const size_t drop = have < (size_t)hop ? have : (size_t)hop;
                for (auto& ch : channels) {
                    ch.erase(ch.begin(), ch.begin() + (std::ptrdiff_t)std::min(drop, ch.size()));
                }
                if (have < (size_t)frameSize) {
                    break;
                }
            } else {
                break;
            }
        }
    }
};
