/*
 * Prepares a sound for previewing: it is copied into a free slot, brought towards a target
 * loudness and then published through atomics. LoadPreviewBuffer picks a slot that is neither
 * current nor being read, fills and scales it, and only then makes it current. The preview length
 * is zero from the start of the call until its last step, so rejected input leaves it at zero.
 */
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
// A mono sound counts in full whatever its role.
double LoudnessWeight(int32_t role, int channels) { return channels == 1 ? 1.0 : LoudnessWeightOfRole(role); }

// The gain that brings the interleaved frames to the target loudness, their
// channel powers summed with their weights, without raising them by more
// than 12 dB or letting any channel's peak pass 0.891.
float PreviewLoudnessGain(const std::vector<float>& samples, int channels, const int32_t* roles, int rate, float target) {
    // Needs at least one channel and a role for each.
    const size_t frames = samples.size() / (size_t)channels;
    std::vector<LoudnessChannel> measured;
    for (int c = 0; c < channels; ++c) {
        const double weight = LoudnessWeight(roles[c], channels);
        if (weight > 0.0) {
            // Each entry points at its channel's first sample and steps by the channel count, so
            // nothing is de-interleaved.
            measured.push_back(LoudnessChannel{samples.data() + c, channels, weight});
        }
    }
    if (measured.empty() || frames == 0 || rate < 1) {
        return 1.0f;
    }
    float peak = 0;
    // Looks at every channel, also those with weight 0 that were left out of the loudness.
    for (float v : samples) {
        peak = std::max(peak, std::fabs(v));
    }
    // Near silence is left as it is; it would also make the division by peak below meaningless.
    if (peak < kPreviewSilentPeak) {
        return 1.0f;
    }
    float loudness = IntegratedLoudness(measured.data(), (int)measured.size(), (int64_t)frames, rate);
    if (loudness <= kPreviewGateFloorLufs) {
        // Everything lies below the gate: judge the plain weighted mean square instead.
        double power = 0;
        for (const LoudnessChannel& ch : measured) {
            double sum = 0;
            for (size_t i = 0; i < frames; ++i) {
                const double v = ch.samples[i * (size_t)channels];
                sum += v * v;
            }
            power += ch.weight * sum / (double)frames;
        }
        // The lower bound on power keeps the logarithm finite.
        loudness = (float)(10.0 * std::log10(std::max(power, 1e-12)) - 0.7);
    }
    const float raise = std::pow(10.0f, std::min(target - loudness, kPreviewMaxRaiseDb) / 20.0f);
    // For a target of -16 and a loudness of -40, the 24 dB are cut to 12, a factor of 3.98. With a
    // peak of 0.5 the ceiling allows only 0.891 / 0.5 = 1.782, which is returned.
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
    // At most two indices are ruled out, so the search ends at 2 or earlier.
    while (slotIndex == current || slotIndex == reading) {
        ++slotIndex;
    }
    PreviewSlot& slot = previewSlots[slotIndex];
    // An incomplete last frame is dropped: 7 samples in 2 channels give 3 frames.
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

    const float gain = PreviewLoudnessGain(slot.samples, ch, slot.roles.data(), rate, previewTargetLufs);
    if (std::fabs(gain - 1.0f) > kPreviewGainTolerance) {
        for (float& v : slot.samples) {
            v *= gain;
        }
    }

    previewRate.store(rate);
    previewPosition.store(0);
    // Must come after the slot is completely written, since this store makes it the one to play.
    previewCurrent.store(slotIndex);
    previewGeneration.fetch_add(1);
    // The length counts frames at the engine's rate: 44,100 frames at 44,100 Hz become 48,000 at
    // 48,000 Hz. The 64-bit product keeps long sounds from overflowing.
    const int64_t outFrames =
        (rate > 0 && sampleRate > 0) ? (int64_t)frames * sampleRate / rate : (int64_t)frames;
    previewLength.store((int32_t)std::min<int64_t>(outFrames, INT32_MAX));
}

void AudioMixerState::LoadPreviewBufferMono(const float* samples, size_t sampleCount, int rate) {
    LoadPreviewBuffer(samples, sampleCount, rate, 1, nullptr);
}
