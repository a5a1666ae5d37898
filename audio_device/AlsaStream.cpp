/*
 * Holds the pieces that sit between audio buffers and an ALSA device: a ring buffer counted in
 * samples, a rate converter on libswresample and the time limit for a device wait. The ring moves
 * a request whole or not at all. The converter instead reports how many frames it produced, which
 * can differ from call to call because libswresample holds some input back.
 */
#include "audio_device/AlsaStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace rt::audio {

namespace {

// Int24 slots are resampled as 32-bit integers lifted by a byte.
AVSampleFormat ResamplerFormat(SampleFormat format) {
    switch (format) {
        case Int16: return AV_SAMPLE_FMT_S16;
        case Int24:
        case Int32: return AV_SAMPLE_FMT_S32;
        case Float32: return AV_SAMPLE_FMT_FLT;
        case Float64: return AV_SAMPLE_FMT_DBL;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

constexpr uint32_t kMinWaitMs = 500;
constexpr uint32_t kMaxWaitMs = 1000;
constexpr uint32_t kWaitPeriods = 10;

}  // namespace

// The new storage starts zeroed, and whatever was still queued is dropped.
void AlsaRingBuffer::resize(uint32_t samples, uint32_t bytesPerSample) {
    storage.reset(new char[size_t(samples) * bytesPerSample]());
    capacity = samples;
    sampleBytes = bytesPerSample;
    inIndex = outIndex = 0;
}

bool AlsaRingBuffer::push(const char* source, uint32_t samples) {
    // The push may start at outIndex but never end on it: a full ring would read as empty.
    if (!source || samples == 0 || samples > space()) return false;
    // A push across the end is split: with capacity 8 and inIndex 6, 4 samples go 2 to the end and
    // 2 to the start, and inIndex becomes 2. Without a wrap the second copy has length 0.
    uint32_t first = std::min(samples, capacity - inIndex);
    std::memcpy(storage.get() + size_t(inIndex) * sampleBytes, source, size_t(first) * sampleBytes);
    std::memcpy(storage.get(), source + size_t(first) * sampleBytes, size_t(samples - first) * sampleBytes);
    inIndex = (inIndex + samples) % capacity;
    return true;
}

bool AlsaRingBuffer::pull(char* target, uint32_t samples) {
    // Asking for more than is queued fails and leaves the target and outIndex untouched.
    if (!target || samples == 0 || samples > queued()) return false;
    uint32_t first = std::min(samples, capacity - outIndex);
    std::memcpy(target, storage.get() + size_t(outIndex) * sampleBytes, size_t(first) * sampleBytes);
    std::memcpy(target + size_t(first) * sampleBytes, storage.get(), size_t(samples - first) * sampleBytes);
    outIndex = (outIndex + samples) % capacity;
    return true;
}

AlsaResampler::AlsaResampler(SampleFormat format, uint32_t channels, uint32_t inRate, uint32_t outRate)
    : format(format), channels(channels), sampleBytes(SampleFormatBytes(format)),
      ratio(inRate ? float(outRate) / float(inRate) : 1.0f) {
    // Equal rates, or an input rate of 0, need no context, as convert then just copies. If the
    // set-up below fails, the context stays null and convert yields 0 frames.
    if (ratio == 1.0f) return;
    AVSampleFormat avFormat = ResamplerFormat(format);
    if (avFormat == AV_SAMPLE_FMT_NONE || channels == 0) return;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, static_cast<int>(channels));
    if (swr_alloc_set_opts2(&context, &layout, avFormat, static_cast<int>(outRate), &layout, avFormat,
                            static_cast<int>(inRate), 0, nullptr) < 0 ||
        swr_init(context) < 0)
        swr_free(&context);
    av_channel_layout_uninit(&layout);
}

AlsaResampler::~AlsaResampler() { swr_free(&context); }

void AlsaResampler::convert(char* target, const char* source, uint32_t inFrames, uint32_t& outFrames,
                            int maxOutFrames) {
    const size_t inSamples = size_t(inFrames) * channels;
    // The copy ignores maxOutFrames, so the target must hold all of inFrames.
    if (ratio == 1.0f) {
        std::memcpy(target, source, inSamples * sampleBytes);
        outFrames = inFrames;
        return;
    }
    outFrames = 0;
    if (!context) return;
    // A negative limit means the target has room for the rounded-up result plus one frame: 481
    // frames at ratio 0.5 give 241 + 1 = 242.
    int capacity = maxOutFrames >= 0 ? maxOutFrames : int(std::ceil(double(inFrames) * ratio)) + 1;
    if (format == Int24) {
        // The scratch buffer only grows and is reused by later calls.
        if (widenedSamples < inSamples) {
            widened.reset(new int32_t[inSamples]);
            widenedSamples = static_cast<uint32_t>(inSamples);
        }
        for (size_t i = 0; i < inSamples; ++i) {
            uint32_t slot;
            std::memcpy(&slot, source + i * 4, 4);
            // Lifting by a byte puts the 24-bit sign into bit 31: 0x00FFFFFF, which is -1, becomes
            // -256. Unshifted, it would be resampled as a large positive value.
            widened[i] = static_cast<int32_t>(slot << 8);
        }
        source = reinterpret_cast<const char*>(widened.get());
    }
    auto* out = reinterpret_cast<uint8_t*>(target);
    auto* in = reinterpret_cast<const uint8_t*>(source);
    int produced = swr_convert(context, &out, capacity, &in, static_cast<int>(inFrames));
    // 0 means the input is still held inside the resampler, a negative value an error; outFrames
    // stays 0 for both.
    if (produced <= 0) return;
    outFrames = static_cast<uint32_t>(produced);
    if (format == Int24) {
        for (size_t i = 0; i < size_t(produced) * channels; ++i) {
            int32_t value;
            std::memcpy(&value, target + i * 4, 4);
            // Shifting back keeps the sign, so -256 is -1 again.
            value >>= 8;
            std::memcpy(target + i * 4, &value, 4);
        }
    }
}

uint32_t AlsaWaitTimeout(uint32_t deviceBufferFrames, uint32_t mixRate) {
    if (mixRate == 0) return kMinWaitMs;
    // The period here is the whole device buffer: 4096 frames at 48000 last 85 ms, giving 850 ms.
    // 480 frames give 100, raised to 500, and 8192 give 1700, cut to 1000.
    uint64_t periodMs = uint64_t(deviceBufferFrames) * 1000 / mixRate;
    return static_cast<uint32_t>(std::clamp<uint64_t>(kWaitPeriods * periodMs, kMinWaitMs, kMaxWaitMs));
}

}  // namespace rt::audio
