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
constexpr float kMasterEnvelopeFloor = 1e-15f;
constexpr float kSideShare = 0.70710677f;  // a centre or side channel into one side
constexpr float kOtherShare = 0.5f;

bool IsLeftSide(int32_t role) { return role == kRoleLs || role == kRoleLrs || role == kRoleLtf || role == kRoleLtr; }
bool IsRightSide(int32_t role) { return role == kRoleRs || role == kRoleRrs || role == kRoleRtf || role == kRoleRtr; }

// Left and right share of a clip channel by its speaker role.
void RoleGains(int32_t role, float& l, float& r) {
    // A centre or side channel enters at -3 dB and the LFE is left out of a stereo mix. Roles not
    // named here go to both sides at half gain.
    if (role == kRoleL) l = 1.0f, r = 0.0f;
    else if (role == kRoleR) l = 0.0f, r = 1.0f;
    else if (role == kRoleC) l = r = kSideShare;
    else if (role == kRoleLFE) l = r = 0.0f;
    else if (IsLeftSide(role)) l = kSideShare, r = 0.0f;
    else if (IsRightSide(role)) l = 0.0f, r = kSideShare;
    else l = r = kOtherShare;
}

// The bus holding a role, or -1.
int BusOf(const int32_t* roles, int count, int32_t role) {
    for (int b = 0; b < count; ++b) {
        if (roles[b] == role) return b;
    }
    return -1;
}

// Up to two buses, with gains, for one clip channel by its role; a channel
// without its own bus goes to its nearest neighbour at the side share.
void RouteRole(int32_t role, const int32_t* roles, int count, int bus[2], float gain[2]) {
    // Both slots start empty so that a role with no matching rule, such as an LFE on a bed without
    // one, stays silent: the caller reads bus -1 as no target.
    bus[0] = bus[1] = -1;
    gain[0] = gain[1] = 0.0f;
    const int own = BusOf(roles, count, role);
    if (own >= 0) {
        bus[0] = own;
        gain[0] = 1.0f;
        return;
    }
    const int left = BusOf(roles, count, kRoleL);
    const int right = BusOf(roles, count, kRoleR);
    const int centre = BusOf(roles, count, kRoleC);
    int to = -1;
    if (role == kRoleC) {
        if (left >= 0 && right >= 0) {
            bus[0] = left;
            bus[1] = right;
            gain[0] = gain[1] = kSideShare;
        }
        return;
    }
    if (role == kRoleL || role == kRoleR) {
        to = centre;
    } else if (IsLeftSide(role) || IsRightSide(role)) {
        // Side, rear and height channels try closer neighbours first. Ltr takes Ls when the bed
        // has it, else L, else the centre; Ltf skips Ls and starts at L.
        const bool leftSide = IsLeftSide(role);
        if (role == kRoleLrs || role == kRoleLtr) to = BusOf(roles, count, kRoleLs);
        if (role == kRoleRrs || role == kRoleRtr) to = BusOf(roles, count, kRoleRs);
        if (to < 0 && (role == kRoleLtf || role == kRoleLtr)) to = left;
        if (to < 0 && (role == kRoleRtf || role == kRoleRtr)) to = right;
        if (to < 0) to = leftSide ? left : right;
        if (to < 0) to = centre;
    }
    if (to >= 0) {
        bus[0] = to;
        gain[0] = kSideShare;
    }
}

}  // namespace

// Leaves levels up to 0.84 untouched and bends the rest towards 0.891, so the output does not go
// beyond that: 1.0 gives 0.84 + 0.051 * tanh(1.6), about 0.887. NaN passes through, which is why
// the callers zero non-finite samples first.
float SoftClip(float x) {
    const float a = std::fabs(x);
    if (a <= kClipKnee) return x;
    const float y = kClipKnee + kClipRange * std::tanh((a - kClipKnee) * kClipSteepness);
    return x >= 0.0f ? y : -y;
}

float AudioMixerState::PreviewGain() const {
    float g = RelaxedLoad(masterGain) * std::pow(10.0f, previewTrimDb / 20.0f);
    if (previewGroup >= 0 && previewGroup < kMixerGroups) g *= RelaxedLoad(groupGains[previewGroup]);
    return g;
}

// Both counts are in output frames, not the clip's own frames.
bool AudioMixerState::HasPreviewFrames() const { return previewPosition.load() < previewLength.load(); }

bool AudioMixerState::WantsSound() const { return playing.load() || HasPreviewFrames(); }

const PreviewSlot& AudioMixerState::ClaimPreviewSlot() {
    // The publisher never writes the slot being read.
    int32_t published;
    // The slot is announced in previewReading, then the current index is read again. A change in
    // between means the announcement may have come too late for the publisher, so the loop
    // announces the newer slot instead.
    do {
        published = previewCurrent.load(std::memory_order_acquire);
        previewReading.store(published, std::memory_order_release);
    } while (previewCurrent.load(std::memory_order_acquire) != published);
    return previewSlots[static_cast<size_t>(published) % kPreviewSlots];
}

// Adds the claimed clip to the routed buffers from previewPosition on, resampling it linearly to
// the output rate. The targets are added to, so they must already hold the mix.
void AudioMixerState::PlayPreview(const PreviewSlot& slot, const PreviewRouting& routing, int frames) {
    const int channels = std::clamp(slot.channels, 1, kPreviewMaxChannels);
    // This must be read before the position: read after it, a restart between the two would go
    // unnoticed and the old position would be stored over the new clip's.
    const uint32_t generation = previewGeneration.load(std::memory_order_acquire);
    int32_t p = previewPosition.load();
    const int32_t end = previewLength.load();
    if (p >= end || slot.samples.empty()) return;
    const int64_t slotFrames = static_cast<int64_t>(slot.samples.size()) / channels;
    const double step = static_cast<double>(previewRate.load()) / static_cast<double>(std::max(sampleRate.load(), 1));
    const float* data = slot.samples.data();
    for (int i = 0; i < frames && p < end; ++i) {
        // Multiplying the frame count by the step, rather than summing steps, keeps rounding from
        // piling up. A 44100 clip at 48000 has a step of 0.91875, so output frame 100 reads
        // 91.875: frame 91 blended 0.875 of the way to 92.
        const double u = static_cast<double>(p) * step;
        const int64_t v = static_cast<int64_t>(u);
        if (v >= slotFrames) break;  // the clip ran out before its end: stay put
        // The last clip frame blends with itself, so nothing is read past the samples.
        const int64_t next = v + 1 < slotFrames ? v + 1 : v;
        const float e = static_cast<float>(u - static_cast<double>(v));
        const float* a = data + v * channels;
        const float* b = data + next * channels;
        for (int j = 0; j < channels; ++j) {
            const float x = a[j] + (b[j] - a[j]) * e;
            for (int k = 0; k < 2; ++k) {
                if (routing.to[j][k]) routing.to[j][k][i] += x * routing.gain[j][k];
            }
        }
        ++p;
    }
    // A clip started meanwhile keeps its own read position.
    if (previewGeneration.load(std::memory_order_acquire) == generation) previewPosition.store(p);
}

// A null right means a mono target. A one-channel clip goes at full gain to each side present,
// whatever its role. For wider clips a mono target gets the sum of both shares times 0.707, so a
// centre arrives at 1.0 and a left at 0.707.
void AudioMixerState::MixPreview(float* left, float* right, int frames) {
    const PreviewSlot& slot = ClaimPreviewSlot();
    const int channels = std::clamp(slot.channels, 1, kPreviewMaxChannels);
    const float f = PreviewGain();
    PreviewRouting routing;
    for (int j = 0; j < channels; ++j) {
        float l = 1.0f, r = right ? 1.0f : 0.0f;
        if (channels > 1) RoleGains(slot.roles[j], l, r);
        if (!right && channels > 1) l = (l + r) * kSideShare;
        routing.to[j][0] = left;
        routing.to[j][1] = right;
        routing.gain[j][0] = l * f;
        routing.gain[j][1] = right ? r * f : 0.0f;
    }
    PlayPreview(slot, routing, frames);
}

void AudioMixerState::MixPreviewMultichannel(const int32_t* busRoles, int busCount, int frames) {
    busCount = std::clamp(busCount, 0, kMonitorBuses);
    const PreviewSlot& slot = ClaimPreviewSlot();
    const int channels = std::clamp(slot.channels, 1, kPreviewMaxChannels);
    const float f = PreviewGain();
    PreviewRouting routing;
    if (channels < 2) {
        const int left = BusOf(busRoles, busCount, kRoleL);
        const int right = BusOf(busRoles, busCount, kRoleR);
        if (left >= 0 && right >= 0) {
            routing.to[0][0] = monitorBuses[left].data();
            routing.to[0][1] = monitorBuses[right].data();
            routing.gain[0][0] = routing.gain[0][1] = f;
        } else {
            int bus = BusOf(busRoles, busCount, kRoleC);
            if (bus < 0) bus = left >= 0 ? left : right;
            if (bus >= 0) {
                routing.to[0][0] = monitorBuses[bus].data();
                routing.gain[0][0] = f;
            }
        }
    } else {
        for (int j = 0; j < channels; ++j) {
            int bus[2];
            float gain[2];
            RouteRole(slot.roles[j], busRoles, busCount, bus, gain);
            for (int k = 0; k < 2; ++k) {
                routing.to[j][k] = bus[k] >= 0 ? monitorBuses[bus[k]].data() : nullptr;
                routing.gain[j][k] = gain[k] * f;
            }
        }
    }
    PlayPreview(slot, routing, frames);
}

// Attack and release are the share of the gap closed per frame, not the share kept. With an
// envelope of 0.5, a peak of 1.0 and an attack of 0.5 the envelope moves to 0.75; once it exceeds
// the ceiling, the gain is ceiling / envelope.
float LimiterGainForPeak(float& envelope, float peak, float ceiling, float attack, float release) {
    envelope += (peak - envelope) * (peak > envelope ? attack : release);
    if (envelope < kMasterEnvelopeFloor) envelope = 0.0f;
    return envelope > ceiling ? ceiling / envelope : 1.0f;
}

float AudioMixerState::LimitFrame(float peak) {
    return LimiterGainForPeak(limiterEnvelope, peak, limiterCeiling, limiterAttack, limiterRelease);
}

void AudioMixerState::ApplyMasterSection(float* left, float* right, int frames) {
    // The monitor gain comes before the limiter, so turning it up drives the limiter harder rather
    // than bypassing the ceiling.
    const float monitor = RelaxedLoad(monitorGain);
    if (monitor != 1.0f) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= monitor;
            right[i] *= monitor;
        }
    }
    for (int i = 0; i < frames; ++i) {
        // Cleared after the gain, since a large sample may overflow there. A NaN reaching the
        // envelope would stay in it and hold the gain at 1 until the next call resets it.
        if (!std::isfinite(left[i])) left[i] = 0.0f;
        if (!std::isfinite(right[i])) right[i] = 0.0f;
    }
    if (!std::isfinite(limiterEnvelope)) limiterEnvelope = 0.0f;
    float smallest = 1.0f;
    for (int i = 0; i < frames; ++i) {
        // One gain from the louder side moves both alike, so the stereo image holds.
        const float gain = LimitFrame(std::max(std::fabs(left[i]), std::fabs(right[i])));
        left[i] = SoftClip(left[i] * gain);
        right[i] = SoftClip(right[i] * gain);
        smallest = std::min(smallest, gain);
    }
    RelaxedStore(meters.gainReduction, 1.0f - smallest);
    // Mutes come last: the limiter envelope and its meter keep following the signal, so unmuting
    // does not start from a stale envelope.
    if (RelaxedLoad(masterMuted) || RelaxedLoad(monitorMuted)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
}

// Runs the same stages over the buses, then interleaves them into out with a stride of busCount,
// and returns whether it was muted. Under binaural monitoring it leaves the limiter and meters
// alone, because RenderFoldDown drives the same limiterEnvelope.
bool AudioMixerState::ApplyMasterSectionMultichannel(float* out, int busCount, int frames) {
    busCount = std::clamp(busCount, 0, kMonitorBuses);
    frames = std::clamp(frames, 0, kMaxRenderFrames);
    const float monitor = RelaxedLoad(monitorGain);
    if (monitor != 1.0f) {
        for (int j = 0; j < busCount; ++j) {
            for (int i = 0; i < frames; ++i) monitorBuses[j][i] *= monitor;
        }
    }
    if (!std::isfinite(limiterEnvelope)) limiterEnvelope = 0.0f;
    float smallest = 1.0f;
    for (int i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (int j = 0; j < busCount; ++j) {
            float& x = monitorBuses[j][i];
            if (!std::isfinite(x)) x = 0.0f;
            peak = std::max(peak, std::fabs(x));
        }
        if (monitorBinaural) continue;  // the fold-down limits on its own
        const float gain = LimitFrame(peak);
        for (int j = 0; j < busCount; ++j) monitorBuses[j][i] = SoftClip(monitorBuses[j][i] * gain);
        smallest = std::min(smallest, gain);
    }
    if (!monitorBinaural) RelaxedStore(meters.gainReduction, 1.0f - smallest);

    const bool muted = RelaxedLoad(masterMuted) || RelaxedLoad(monitorMuted);
    float loudest = 0.0f;
    for (int j = 0; j < busCount; ++j) {
        // A route outside the buses falls back to the bus's own index. Samples are stored, not
        // added, so each bus needs an output of its own.
        const int32_t mapped = dspPrepared ? activeRouting[j] : j;
        const int p = mapped >= 0 && mapped < busCount ? mapped : j;
        float busPeak = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float x = muted ? 0.0f : monitorBuses[j][i];
            out[static_cast<size_t>(i) * busCount + p] = x;
            busPeak = std::max(busPeak, std::fabs(x));
        }
        if (j < kChannelMeters && !monitorBinaural) RelaxedStore(meters.channels[static_cast<size_t>(j)], busPeak);
        loudest = std::max(loudest, busPeak);
    }
    if (!monitorBinaural) {
        RelaxedStore(meters.peakLeft, loudest);
        RelaxedStore(meters.peakRight, loudest);
        // Meters beyond this layout are zeroed so that no level stays from a wider one.
        for (int j = busCount; j < kChannelMeters; ++j) RelaxedStore(meters.channels[static_cast<size_t>(j)], 0.0f);
        RelaxedStore(meters.channelCount, std::min(busCount, kChannelMeters));
    }
    return muted;
}

void AudioMixerState::ClearChannelMeters() { RelaxedFill<float>(meters.channels, 0.0f); }
