// Integrated loudness (BS.1770: K-weighted, gated, LUFS) and sample peak of
// one or two channels of float samples. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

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

// The block form of IntegratedLoudness for a known number of frames: the
// same measurement, fed in blocks of any size, with the same result.
struct LoudnessMeter {
    struct Channel {
        double weight = 1.0;
        double s1 = 0, s2 = 0, h1 = 0, h2 = 0;  // filter state
        double acc = 0;                         // squares of the current step so far
        int64_t position = 0;                   // frames fed
    };
    BiquadCoefficients shelf, highPass;
    int64_t frames = 0;
    int64_t used = 0;   // frames the blocks reach; later ones are not counted
    int64_t block = 1;  // frames of one gating block
    int64_t step = 1;
    int64_t head = 0;
    int64_t blocks = 0;  // 0: shorter than one block, measured as one
    std::vector<double> stepSums, headSums;
    std::vector<Channel> channels;
};

// channelWeights: one weight per channel (1 for every channel of a pair).
void BeginLoudness(LoudnessMeter& meter, int64_t frames, int sampleRate, const std::vector<double>& channelWeights);
// Feeds the next count frames of channel c (samples read every stride-th).
void AddLoudness(LoudnessMeter& meter, int c, const float* samples, int64_t stride, int64_t count);
float FinishLoudness(const LoudnessMeter& meter);

// Loudness as IntegratedLoudness; peak is the largest absolute sample value
// over the given channels (0 for no frames).
void LoudnessAndPeak(const float* first, const float* second, int64_t frames, int sampleRate,
                     float& loudness, float& peak);
