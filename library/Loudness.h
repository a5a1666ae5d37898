// Integrated loudness (BS.1770: K-weighted, gated, LUFS) and sample peak of
// one or two channels of float samples. Pure functions, safe on any thread.
#pragma once

#include <cstdint>

// Biquad coefficients with a0 normalised to 1.
struct BiquadCoefficients {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The loudness given when nothing can be measured or nothing passes the gates.
constexpr float kLoudnessNone = -100.0f;

// K-weighting for sample rate fs: the high shelf, then the high pass.
void KWeightingCoefficients(int sampleRate, BiquadCoefficients& shelf, BiquadCoefficients& highPass);

// second may be null for one channel.
float IntegratedLoudness(const float* first, const float* second, int64_t frames, int sampleRate);

// One channel of a measurement: every stride-th sample from samples (so an
// interleaved buffer is read in place), its power counted weight times.
struct LoudnessChannel {
    const float* samples = nullptr;
    int64_t stride = 1;
    double weight = 1.0;
};

// Loudness of any number of channels, their powers summed with their
// weights; -100 without channels, as for one or two.
float IntegratedLoudness(const LoudnessChannel* channels, int channelCount, int64_t frames, int sampleRate);

// Loudness as IntegratedLoudness; peak is the largest absolute sample value
// over the given channels (0 for no frames).
void LoudnessAndPeak(const float* first, const float* second, int64_t frames, int sampleRate,
                     float& loudness, float& peak);
