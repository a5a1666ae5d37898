// The output stream callback: pulls the engine at the project rate in blocks
// the engine accepts and, when the device runs at another rate, converts with
// a four-point Catmull-Rom interpolator whose position and history carry over
// from one device buffer to the next.
#include "engine/AudioOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_device/RtApi.h"
#include "core/FileUtil.h"
#include "library/Resampling.h"

namespace {

constexpr int kEngineBlockFrames = 4096;  // the most the engine renders per call
constexpr int kConverterMinFrames = 64;
constexpr int kConverterSpareFrames = 7;
constexpr int kResampleMarginFrames = 6;  // history, look-ahead and rounding room
constexpr double kMaxPassFrames = 1e9;

// The conversion buffers seen one way for both layouts: channel c's frame i
// lies at base[c] + i * stride.
struct ConvBuffers {
    float* left = nullptr;       // stereo: planar left, right
    float* right = nullptr;
    float* interleaved = nullptr;  // other counts: K interleaved channels
    int channels = 2;

    float* Channel(int c) const { return interleaved ? interleaved + c : (c == 0 ? left : right); }
    int Stride() const { return interleaved ? channels : 1; }
};

constexpr double kStartFadeSeconds = 0.02;

// Nothing beyond full scale, and nothing that is not a number, reaches the
// device. The converter overshoots on a hard edge, and a hot mix peaks
// there: such samples are held at full scale. A sample that is not a number
// is a fault (a broken render, what a returning device left in its buffers)
// with no sound to keep: its block is silenced whole and the sound comes back
// from silence, faded in as a new stream's first frames are.
void KeepWithinFullScale(AudioOutput& o, float* samples, int frames, int channels) {
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i])) continue;
        std::fill(samples, samples + count, 0.0f);
        o.startFadeDone = 0;
        return;
    }
    ClampSamples(samples, count);
    const int fade = o.startFadeFrames;
    for (int f = 0; f < frames && o.startFadeDone < fade; ++f, ++o.startFadeDone) {
        const float gain = static_cast<float>(o.startFadeDone) / static_cast<float>(fade);
        for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f) * channels + c] *= gain;
    }
}

bool IsSilent(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (samples[i] != 0.0f) return false;
    return true;
}

void WriteSilence(float* out, unsigned frames, int channels) {
    std::memset(out, 0, sizeof(float) * frames * static_cast<size_t>(std::max(channels, 1)));
}

// Renders frames engine frames into the buffers from frame offset on.
void RenderInto(AudioOutput& o, const ConvBuffers& b, int offset, int frames) {
    if (b.interleaved)
        o.renderInterleaved(b.interleaved + static_cast<size_t>(offset) * b.channels, b.channels, frames);
    else
        o.renderStereo(b.left + offset, b.right + offset, frames);
}

void CopyOut(const ConvBuffers& b, float* out, int frames) {
    if (b.interleaved) {
        std::memcpy(out, b.interleaved, sizeof(float) * static_cast<size_t>(frames) * b.channels);
        return;
    }
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = b.left[i];
        out[2 * i + 1] = b.right[i];
    }
}

void PassThrough(AudioOutput& o, const ConvBuffers& b, int capacity, float* out, int frames) {
    for (int f = 0; f < frames;) {
        int n = std::min({capacity, frames - f, kEngineBlockFrames});
        RenderInto(o, b, 0, n);
        CopyOut(b, out + static_cast<size_t>(f) * b.channels, n);
        f += n;
    }
}

void Resample(AudioOutput& o, const ConvBuffers& b, int capacity, float* out, int frames) {
    const double ratio = static_cast<double>(o.requestedRate) / o.streamRate;
    const int passLimit = MaxResampledFrames(capacity, ratio);
    if (passLimit < 1) {
        WriteSilence(out, frames, b.channels);
        return;
    }
    const int stride = b.Stride();
    int produced = 0;
    double p = o.converterPhase;
    for (;;) {
        p += 1.0;
        const int n = std::min(passLimit, frames - produced);
        const int needed = n == 0 ? 1
                                  : std::max(static_cast<int>(std::floor(p + (n - 1) * ratio)) + 3,
                                             static_cast<int>(std::floor(p + n * ratio)));
        if (o.converterFrames < needed) {
            int rendered = 0;
            for (int missing = needed - o.converterFrames; rendered < missing;) {
                const int block = std::min(kEngineBlockFrames, missing - rendered);
                RenderInto(o, b, o.converterFrames + rendered, block);
                rendered += block;
            }
            o.converterFrames = needed;
            o.engineFramesIn.fetch_add(rendered, std::memory_order_relaxed);
        }
        const int last = o.converterFrames - 1;
        float* frameOut = out + static_cast<size_t>(produced) * b.channels;
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(p);
            const float t = static_cast<float>(p - i);
            const size_t im1 = static_cast<size_t>(i - 1) * stride, i0 = static_cast<size_t>(i) * stride;
            const size_t i1 = static_cast<size_t>(std::min(last, i + 1)) * stride;
            const size_t i2 = static_cast<size_t>(std::min(last, i + 2)) * stride;
            for (int c = 0; c < b.channels; ++c) {
                const float* s = b.Channel(c);
                const float ym1 = s[im1], y0 = s[i0], y1 = s[i1], y2 = s[i2];
                frameOut[c] = CatmullRom(ym1, y0, y1, y2, t);
            }
            frameOut += b.channels;
            p += ratio;
        }
        o.outputFramesOut.fetch_add(n, std::memory_order_relaxed);
        const int m = static_cast<int>(p);
        if (m >= 2) {
            // Keep the frame before the read position as history.
            const int keep = std::max(0, o.converterFrames - (m - 1));
            if (b.interleaved) {
                std::memmove(b.interleaved, b.interleaved + static_cast<size_t>(m - 1) * b.channels,
                             sizeof(float) * static_cast<size_t>(keep) * b.channels);
            } else {
                std::memmove(b.left, b.left + (m - 1), sizeof(float) * keep);
                std::memmove(b.right, b.right + (m - 1), sizeof(float) * keep);
            }
            o.converterFrames = keep;
        }
        produced += n;
        p -= m;
        o.converterPhase = p;
        if (produced >= frames) break;
    }
}

}  // namespace

int MaxResampledFrames(int framesAvailable, double ratio) {
    if (ratio <= 0.0 || framesAvailable <= kResampleMarginFrames) return 0;
    return static_cast<int>(std::min(std::floor((framesAvailable - kResampleMarginFrames) / ratio), kMaxPassFrames));
}

void AudioOutput::PrepareConverter() {
    converterPhase = 0.0;
    converterFrames = 1;  // one frame of silence as the first history
    const double ratio = streamRate < 1 ? 1.0 : static_cast<double>(requestedRate) / streamRate;
    const double span = std::max(kEngineBlockFrames, 2 * bufferFrames) * std::max(1.0, ratio);
    const size_t frames = static_cast<size_t>(
        std::max(kConverterMinFrames, static_cast<int>(std::ceil(span)) + kConverterSpareFrames));
    convLeft.assign(frames, 0.0f);
    convRight.assign(frames, 0.0f);
    convInterleaved.assign(frames * static_cast<size_t>(std::max(1, streamChannels)), 0.0f);
    engineFramesIn.store(0);
    outputFramesOut.store(0);
    startFadeFrames = std::max(1, static_cast<int>(std::lround(kStartFadeSeconds * std::max(streamRate, 1))));
    startFadeDone = 0;
}

int AudioOutput::StreamCallback(void* outputBuffer, void*, unsigned int frames, double, unsigned int, void* userData) {
    AudioOutput& o = *static_cast<AudioOutput*>(userData);
    float* out = static_cast<float*>(outputBuffer);
    const int channels = o.streamChannels;
    ConvBuffers b;
    int capacity = 0;
    if (channels == 2) {
        if (!o.renderStereo) {
            WriteSilence(out, frames, 2);
            return 0;
        }
        b.left = o.convLeft.data();
        b.right = o.convRight.data();
        capacity = static_cast<int>(std::min(o.convLeft.size(), o.convRight.size()));
    } else {
        if (!o.renderInterleaved || channels < 1) {
            WriteSilence(out, frames, channels);
            return 0;
        }
        b.interleaved = o.convInterleaved.data();
        b.channels = channels;
        capacity = static_cast<int>(o.convInterleaved.size() / channels);
    }
    if (capacity == 0) {
        WriteSilence(out, frames, channels);
        return 0;
    }
    if (o.requestedRate == o.streamRate)
        PassThrough(o, b, capacity, out, static_cast<int>(frames));
    else
        Resample(o, b, capacity, out, static_cast<int>(frames));
    KeepWithinFullScale(o, out, static_cast<int>(frames), channels);
    // Silence from an engine at rest lets the device thread lie down until
    // WakeStream.
    if (o.engineAtRest && o.engineAtRest() && IsSilent(out, static_cast<size_t>(frames) * channels))
        return rt::audio::CallbackResting;
    return 0;
}

void AudioOutput::WakeStream() {
    if (rt::audio::RtApi* api = Api()) api->wakeStream();
}
