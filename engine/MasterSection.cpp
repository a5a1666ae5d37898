// The last stages of every live buffer: the preview clip on top of the mix,
// then the monitor gain, the peak limiter and the soft clipper, then the mutes.
#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"

namespace {

constexpr float kClipKnee = 0.84f;
constexpr float kClipRange = 0.051f;
constexpr float kClipSteepness = 10.0f;
constexpr float kEnvelopeFloor = 1e-15f;
constexpr float kSideShare = 0.70710677f;  // a centre or side channel into one side
constexpr float kOtherShare = 0.5f;

// Left and right share of a clip channel by its speaker role.
void RoleGains(int32_t role, float& l, float& r) {
    switch (role) {
    case kRoleL: l = 1.0f, r = 0.0f; return;
    case kRoleR: l = 0.0f, r = 1.0f; return;
    case kRoleC: l = r = kSideShare; return;
    case kRoleLFE: l = r = 0.0f; return;
    case kRoleLs: case kRoleLrs: case kRoleLtf: case kRoleLtr: l = kSideShare, r = 0.0f; return;
    case kRoleRs: case kRoleRrs: case kRoleRtf: case kRoleRtr: l = 0.0f, r = kSideShare; return;
    default: l = r = kOtherShare; return;
    }
}

}  // namespace

float SoftClip(float x) {
    const float a = std::fabs(x);
    if (a <= kClipKnee) return x;
    const float y = kClipKnee + kClipRange * std::tanh((a - kClipKnee) * kClipSteepness);
    return x >= 0.0f ? y : -y;
}

float AudioMixerState::PreviewGain() const {
    float g = masterGain * std::pow(10.0f, previewTrimDb / 20.0f);
    if (previewGroup >= 0 && previewGroup < kMixerGroups) g *= groupGains[previewGroup];
    return g;
}

bool AudioMixerState::HasPreviewFrames() const { return previewPosition.load() < previewLength.load(); }

void AudioMixerState::MixPreview(float* left, float* right, int frames) {
    // Claim the published slot: the publisher never writes the slot being read.
    int32_t published;
    do {
        published = previewCurrent.load(std::memory_order_acquire);
        previewReading.store(published, std::memory_order_release);
    } while (previewCurrent.load(std::memory_order_acquire) != published);
    const PreviewSlot& slot = previewSlots[static_cast<size_t>(published) % kPreviewSlots];
    const int channels = std::clamp(slot.channels, 1, kPreviewMaxChannels);
    const uint32_t generation = previewGeneration.load(std::memory_order_acquire);
    int32_t p = previewPosition.load();
    const int32_t end = previewLength.load();
    if (p >= end || slot.samples.empty()) return;

    const float f = PreviewGain();
    float gl[kPreviewMaxChannels], gr[kPreviewMaxChannels];
    for (int j = 0; j < channels; ++j) {
        float l = 1.0f, r = 1.0f;
        if (channels > 1) RoleGains(slot.roles[j], l, r);
        else if (!right) r = 0.0f;
        if (!right && channels > 1) l = (l + r) * kSideShare, r = 0.0f;
        gl[j] = l * f;
        gr[j] = r * f;
    }
    const int64_t slotFrames = static_cast<int64_t>(slot.samples.size()) / channels;
    const double step = static_cast<double>(previewRate.load()) / static_cast<double>(std::max(sampleRate, 1));
    const float* data = slot.samples.data();
    for (int i = 0; i < frames && p < end; ++i) {
        const double u = static_cast<double>(p) * step;
        const int64_t v = static_cast<int64_t>(u);
        if (v >= slotFrames) break;
        const int64_t next = v + 1 < slotFrames ? v + 1 : v;
        const float e = static_cast<float>(u - static_cast<double>(v));
        const float* a = data + v * channels;
        const float* b = data + next * channels;
        for (int j = 0; j < channels; ++j) {
            const float x = a[j] + (b[j] - a[j]) * e;
            left[i] += x * gl[j];
            if (right) right[i] += x * gr[j];
        }
        ++p;
    }
    if (previewGeneration.load(std::memory_order_acquire) == generation) previewPosition.store(p);
}

void AudioMixerState::ApplyMasterSection(float* left, float* right, int frames) {
    if (monitorGain != 1.0f) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= monitorGain;
            right[i] *= monitorGain;
        }
    }
    for (int i = 0; i < frames; ++i) {
        if (!std::isfinite(left[i])) left[i] = 0.0f;
        if (!std::isfinite(right[i])) right[i] = 0.0f;
    }
    if (!std::isfinite(limiterEnvelope)) limiterEnvelope = 0.0f;
    float smallest = 1.0f;
    for (int i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        limiterEnvelope += (peak - limiterEnvelope) * (peak > limiterEnvelope ? limiterAttack : limiterRelease);
        if (limiterEnvelope < kEnvelopeFloor) limiterEnvelope = 0.0f;
        const float gain = limiterEnvelope > limiterCeiling ? limiterCeiling / limiterEnvelope : 1.0f;
        left[i] = SoftClip(left[i] * gain);
        right[i] = SoftClip(right[i] * gain);
        smallest = std::min(smallest, gain);
    }
    meters.gainReduction = 1.0f - smallest;
    if (masterMuted || monitorMuted) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
}

void AudioMixerState::ClearChannelMeters() { meters.channels.fill(0.0f); }
