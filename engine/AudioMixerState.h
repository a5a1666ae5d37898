// The engine state. Thin for now: the preview player's slots, which the
// library's audition hand-over fills and the audio thread plays; the voices,
// transport and mixer come with the engine.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kPreviewSlots = 3;
constexpr int kPreviewMaxChannels = 16;

struct PreviewSlot {
    std::vector<float> samples;  // interleaved
    int32_t channels = 1;
    std::array<int32_t, kPreviewMaxChannels> roles{};
};

struct AudioMixerState {
    int32_t sampleRate = 48000;  // the engine's output rate

    // Preview player. The interface publishes into a slot the audio thread is
    // not reading; the audio thread plays previewCurrent while
    // previewPosition < previewLength.
    std::array<PreviewSlot, kPreviewSlots> previewSlots;
    std::atomic<int32_t> previewCurrent{0};
    std::atomic<int32_t> previewReading{-1};  // slot the audio thread reads, -1 none
    std::atomic<uint32_t> previewGeneration{0};
    std::atomic<int32_t> previewPosition{0};
    std::atomic<int32_t> previewLength{0};  // frames at sampleRate
    std::atomic<int32_t> previewRate{48000};
    float previewTargetLufs = -20.0f;

    // Copies an audition sound into a free slot, brings it to the preview
    // target loudness (raised by at most 12 dB, peak at most 0.891) and
    // publishes it. roles may be null.
    void LoadPreviewBuffer(const float* interleaved, size_t sampleCount, int rate, int channels,
                           const int32_t* roles);
    void LoadPreviewBufferMono(const float* samples, size_t sampleCount, int rate);
};
