#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"
#include "library/Loudness.h"

namespace {

constexpr float kPreviewPeakCeiling = 0.891f;
constexpr float kPreviewMaxRaiseDb = 12.0f;
constexpr float kPreviewSilentPeak = 0.000001f;
constexpr float kPreviewGateFloorLufs = -70.0f;
constexpr float kPreviewGainTolerance = 0.0001f;


// The gain that brings a mono analysis signal to the target loudness without
// raising it by more than 12 dB or letting its peak pass 0.891.
float PreviewGain(const std::vector<float>& signal, int rate, float target) {
    if (signal.empty() || rate < 1) {
        return 1.0f;
    }
    float loudness = 0, peak = 0;
    LoudnessAndPeak(signal.data(), nullptr, (int64_t)signal.size(), rate, loudness, peak);
    if (peak < kPreviewSilentPeak) {
        return 1.0f;
    }
    if (loudness <= kPreviewGateFloorLufs) {
        // Everything lies below the gate: judge the plain mean square instead.
        double sum = 0;
        for (float v : signal) {
            sum += (double)v * v;
        }
        loudness = (float)(10.0 * std::log10(std::max(sum / (double)signal.size(), 1e-12)) - 0.7);
    }
    const float raise = std::pow(10.0f, std::min(target - loudness, kPreviewMaxRaiseDb) / 20.0f);
    return std::min(kPreviewPeakCeiling / peak, raise);
}

}  // namespace

void AudioMixerState::LoadPreviewBuffer(const float* interleaved, size_t sampleCount, int rate, int channels,
                                        const int32_t* roles) {
    previewLength.store(0);
    const int ch = std::clamp(channels, 1, kPreviewMaxChannels);
    if (!interleaved || sampleCount < (size_t)ch) {
        return;
    }
    const int current = previewCurrent.load();
    const int reading = previewReading.load();
    int slotIndex = 0;
    while (slotIndex == current || slotIndex == reading) {
        ++slotIndex;
    }
    PreviewSlot& slot = previewSlots[slotIndex];
    const size_t frames = sampleCount / (size_t)ch;
    slot.samples.assign(interleaved, interleaved + frames * ch);
    slot.channels = ch;
    for (int c = 0; c < kPreviewMaxChannels; ++c) {
        if (roles) {
            slot.roles[c] = c < ch ? roles[c] : kRoleNone;
        } else if (ch == 1) {
            slot.roles[c] = c == 0 ? kRoleC : kRoleNone;
        } else {
            slot.roles[c] = c == 0 ? kRoleL : c == 1 ? kRoleR : kRoleNone;
        }
    }

    // Mono analysis signal; the LFE says little about how loud a sound seems.
    std::vector<float> analysis;
    std::vector<int> used;
    for (int c = 0; c < ch; ++c) {
        if (ch == 1 || slot.roles[c] != kRoleLFE) {
            used.push_back(c);
        }
    }
    if (!used.empty()) {
        analysis.resize(frames);
        const float scale = 1.0f / (float)used.size();
        for (size_t i = 0; i < frames; ++i) {
            const float* frame = &slot.samples[i * ch];
            float sum = 0;
            for (int c : used) {
                sum += frame[c];
            }
            analysis[i] = sum * scale;
        }
    }
    const float gain = PreviewGain(analysis, rate, previewTargetLufs);
    if (std::fabs(gain - 1.0f) > kPreviewGainTolerance) {
        for (float& v : slot.samples) {
            v *= gain;
        }
    }

    previewRate.store(rate);
    previewPosition.store(0);
    previewCurrent.store(slotIndex);
    previewGeneration.fetch_add(1);
    const int64_t outFrames =
        (rate > 0 && sampleRate > 0) ? (int64_t)frames * sampleRate / rate : (int64_t)frames;
    previewLength.store((int32_t)std::min<int64_t>(outFrames, INT32_MAX));
}

void AudioMixerState::LoadPreviewBufferMono(const float* samples, size_t sampleCount, int rate) {
    LoadPreviewBuffer(samples, sampleCount, rate, 1, nullptr);
}
