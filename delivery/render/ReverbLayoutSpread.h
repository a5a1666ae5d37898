// Room sound for multichannel deliveries. The reverb sends gathered from the
// dry voices become a diffuse, decorrelated feed in every speaker (or a wide
// ambisonic image): high-passed, then through short allpass diffusers, no
// reverb. The reverb return's eight directional channels are placed at their
// fixed directions. Both add into outputs the caller has cleared and sized.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/SpeakerLayouts.h"

inline constexpr int32_t kDiffuserStages = 4;

// Four Schroeder allpass stages in series.
struct Diffuser {
    struct Stage {
        std::vector<float> line;
        int32_t write = 0;
    };
    std::array<Stage, kDiffuserStages> stages;
};

// The diffuser seed of output channel n; channels never share one.
uint32_t ReverbDiffuserSeed(uint32_t n);
// Delay lengths from the seed (not from the rate); lines zeroed.
void ResetDiffuser(Diffuser& diffuser, uint32_t seed);
float DiffuseSample(Diffuser& diffuser, float x);

// The state the spreading carries from block to block.
struct ReverbSpreadState {
    bool ready = false;
    bool ambisonic = false;
    std::vector<int32_t> roles;  // the layout's
    float feedShare = 1.0f;      // per speaker, so the feeds sum to the sends' power
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;  // the low-pass the high-pass removes
    std::array<float, 2> z1{}, z2{};                             // its state per send
    std::vector<Diffuser> diffusers;  // one per layout channel; left and right for AmbiX
};

void BeginReverbSpread(ReverbSpreadState& state, int32_t sampleRate, const SpeakerLayout& layout);
// Spreads the next count samples: the sends are high-passed in place and the
// feeds added to outputs[0 .. layout channels).
void SpreadReverbSendsBlock(ReverbSpreadState& state, float* leftSend, float* rightSend, int64_t count,
                            float* const* outputs);
// The whole range at once; nothing happens for count <= 0 or without outputs.
void SpreadReverbSends(float* leftSend, float* rightSend, int64_t count, int32_t sampleRate,
                       const SpeakerLayout& layout, float* const* outputs);

// Adds the first min(8, returnCount) return channels, count samples each, at
// √(2 / returnCount). Stateless, so any block of the range can go alone.
void MixReverbReturnToLayout(const float* const* returns, int32_t returnCount, int64_t count,
                             const SpeakerLayout& layout, float* const* outputs);
// The same for whole buffers: each channel over at most count samples and its own length.
void MixReverbReturnToLayout(const std::vector<std::vector<float>>& returns, int64_t count,
                             const SpeakerLayout& layout, float* const* outputs);
