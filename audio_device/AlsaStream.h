#pragma once
// The stream thread's parts that need no device: the ring buffer between the
// callback and the PCM, the rate converter and the wait time-out rule.
#include "audio_device/RtApi.h"

#include <cstdint>
#include <memory>

struct SwrContext;

namespace rt::audio {

// Samples in the device's format. Equal indexes mean empty, so a ring of
// `size` samples holds at most size - 1.
class AlsaRingBuffer {
public:
    // Drops the contents: zeroed storage for `samples` of `bytesPerSample`.
    void resize(uint32_t samples, uint32_t bytesPerSample);
    // All or nothing: false when the samples do not fit (or n is 0).
    bool push(const char* source, uint32_t samples);
    // All or nothing: false when fewer samples are queued.
    bool pull(char* target, uint32_t samples);
    void clear() { inIndex = outIndex = 0; }
    uint32_t size() const { return capacity; }
    // Samples a push could take now.
    uint32_t space() const { return capacity ? capacity - 1 - queued() : 0; }
    uint32_t queued() const { return capacity ? (inIndex + capacity - outIndex) % capacity : 0; }

private:
    std::unique_ptr<char[]> storage;
    uint32_t capacity = 0;
    uint32_t sampleBytes = 0;
    uint32_t inIndex = 0;
    uint32_t outIndex = 0;
};

// Interleaved frames from one rate to another; it may hold frames back and
// give fewer (even 0) than a block's share until more input arrives.
class AlsaResampler {
public:
    AlsaResampler(SampleFormat format, uint32_t channels, uint32_t inRate, uint32_t outRate);
    ~AlsaResampler();
    AlsaResampler(const AlsaResampler&) = delete;
    AlsaResampler& operator=(const AlsaResampler&) = delete;

    // False when the converter could not be set up for this format.
    bool valid() const { return ratio == 1.0f || context != nullptr; }
    // Converts inFrames from source into target; maxOutFrames < 0 means the
    // block's share plus one frame. A ratio of exactly 1 copies.
    void convert(char* target, const char* source, uint32_t inFrames, uint32_t& outFrames, int maxOutFrames = -1);
    float rate() const { return ratio; }

private:
    SampleFormat format;
    uint32_t channels;
    uint32_t sampleBytes;
    float ratio;
    SwrContext* context = nullptr;
    std::unique_ptr<int32_t[]> widened;  // Int24 slots lifted to full 32-bit
    uint32_t widenedSamples = 0;
};

// The render wait's limit in ms: ten device-buffer periods in whole ms, kept
// between 500 and 1000; 500 while the device's rate is unknown (0).
uint32_t AlsaWaitTimeout(uint32_t deviceBufferFrames, uint32_t mixRate);

}  // namespace rt::audio
