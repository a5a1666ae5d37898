// The algorithmic reverb of the live mix and the offline renders: an 8-line
// feedback delay network fed through a pre-delay, an input tone filter and
// three diffusion stages, with modulated line lengths, frequency-dependent
// loop damping and DC-blocked outputs. Every parameter change glides; nothing
// allocates after construction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/ReverbParams.h"

inline constexpr int kReverbLines = 8;
inline constexpr int kReverbLineFrames = 16384;
inline constexpr int kReverbDiffusionStages = 3;
inline constexpr int kReverbTaps = kReverbDiffusionStages * kReverbLines;
inline constexpr int kReverbDiffusionFrames = 8192;
inline constexpr int kReverbPreDelayFrames = 19200;
inline constexpr int kReverbMaxExtraOutputs = 8;

struct ReverbProcessor {
    // A value that follows its target sample by sample.
    struct Glide {
        float target = 0.0f;
        float now = 0.0f;
        void Set(float v) { target = now = v; }
    };

    int32_t sampleRate = 48000;

    // Feedback network.
    std::vector<float> lines;  // kReverbLineFrames frames of kReverbLines samples
    int32_t writeIndex = 0;
    std::array<float, kReverbLines> loopTargets{};
    std::array<float, kReverbLines> loopNow{};
    std::array<float, kReverbLines> dampA{}, dampB{}, lowBand{};

    // Diffusion.
    // Per stage, kReverbDiffusionFrames frames of kReverbLines samples.
    std::vector<float> diffusionLines;
    int32_t diffusionWrite = 0;
    std::array<int32_t, kReverbTaps> tapSigns{};
    std::array<float, kReverbTaps> tapTargets{};
    std::array<float, kReverbTaps> tapNow{};
    std::array<int32_t, kReverbTaps> tapInt{};
    std::array<float, kReverbTaps> tapFraction{};
    bool tapsSettled = false;

    // Pre-delay.
    std::vector<float> preLeft, preRight;  // kReverbPreDelayFrames each
    int32_t preWrite = 0;
    float preDelayTarget = 0.0f;
    float preDelayNow = 0.0f;
    int32_t preDelayInt = 0;
    float preDelayFraction = 0.0f;

    float toneLeft = 0.0f, toneRight = 0.0f;

    // Line-length modulators: two banks of rotating phasors.
    std::array<float, kReverbLines> sin1{}, cos1{}, stepSin1{}, stepCos1{};
    std::array<float, kReverbLines> sin2{}, cos2{}, stepSin2{}, stepCos2{};

    // Per-sample glides: output gain; loop damping (A) and input tone (B)
    // one-poles; feedback per pass through a line; diffused share of the
    // input; how much of the low band the loop keeps; modulation depth.
    Glide outputGain, dampCoefA, loopGain, diffusionCoef, dampCoefB, sizeGain, modDepth;

    float smoothCoef = 0.0f;    // 5 ms one-pole per sample
    float glideCoef = 0.0f;     // 50 ms one-pole per sample
    float lowBandCoef = 0.0f;   // 300 Hz one-pole

    // DC blockers: previous input and output of left, right and each extra output.
    float dcInLeft = 0.0f, dcOutLeft = 0.0f, dcInRight = 0.0f, dcOutRight = 0.0f;
    std::array<float, kReverbMaxExtraOutputs> dcInExtra{}, dcOutExtra{};

    ReverbProcessor();

    // Turns the user's settings into targets for the processor's rate.
    void SetParameters(const ReverbParams& params);
    // Moves the pre-delay, line lengths and taps one 32-sample step toward
    // their targets; settled taps read whole samples.
    void SmoothParameters();
    // Silences every line and filter; indexes, phasors and parameters stay.
    void Clear();
    // Writes (not adds) `frames` outputs; extra outputs, when given, take one
    // line each (count clamped to 8; null entries are skipped).
    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames,
                 float* const* extra, int32_t extraCount);
};

// Prepares a processor for a rate: coefficients, parameter values, cleared lines.
void PrepareReverb(ReverbProcessor& processor, int32_t sampleRate);

// One pass of summed sends through the processor, as the live mix and the
// offline renders run it: the sends are scaled in place into the network's
// headroom, and every output (left, right and the extra ones given) comes
// back with the make-up gain.
void ProcessReverbSendsThrough(ReverbProcessor& processor, float* sendLeft, float* sendRight, float* outLeft,
                               float* outRight, int32_t frames, float* const* extra, int32_t extraCount);
