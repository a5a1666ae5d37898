// Working memory of the multichannel render and the interleaved entry, kept
// in the mixer so that a pass never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/SpeakerLayouts.h"

inline constexpr int kMaxPassChannels = 12;  // channels one pass renders
inline constexpr int kMaxRoutedRows = 30;    // source channels or stems of one voice
inline constexpr int kFoldLookAhead = 48;    // frames the fold-down limiter looks ahead
inline constexpr int kRouteGainVectors = 6;
inline constexpr int kRouteWideEntries = 32;

// The channel test's pink-noise generator: a 32-bit LCG and three filter memories.
struct TestNoiseState {
    uint32_t seed = 0x01234567u;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
};

// How one voice reaches the buses in one pass: a gain row per routed source
// (the plain voice's left and right, a discrete or ambisonic channel, or a
// stem) and the buses each row reaches; stem rows glide by a step per frame.
struct VoiceRoute {
    int32_t rows = 0;
    bool glide = false;
    std::array<float, kMaxRoutedRows * kMaxPassChannels> gain{};
    std::array<float, kMaxRoutedRows * kMaxPassChannels> step{};
    std::array<uint8_t, kMaxRoutedRows * kMaxPassChannels> buses{};
    std::array<uint8_t, kMaxRoutedRows> busCount{};
};

struct MultichannelScratch {
    std::array<std::vector<float>, kRouteGainVectors> gains;  // kMaxPassChannels each once prepared
    std::vector<float> wide;                                  // kRouteWideEntries
    std::vector<float> decoder;                               // W, Y, Z, X per layout channel
    VoiceRoute route;
    std::array<float, kMaxRoutedRows> samples{};
    std::array<float, kMaxRoutedRows + 2> heldNext{};  // a streamed voice's later frame, reused by the next
};
