#pragma once
// An output holder playing silence on the test's own Jack server.
#include "engine/AudioOutput.h"

#include <algorithm>

namespace enginetest {

// Gives the holder silent renders and opens Jack's default device at 48 kHz.
inline bool OpenSilentJackOutput(AudioOutput& out) {
    out.renderStereo = [](float* left, float* right, int frames) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    };
    out.renderInterleaved = [](float* samples, int channels, int frames) {
        std::fill_n(samples, channels * frames, 0.0f);
    };
    return out.SelectApi(kAudioApiJack) && out.OpenDefaultDevice(48000);
}

}  // namespace enginetest
