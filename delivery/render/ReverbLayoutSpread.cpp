/*
 * Turns a pair of reverb sends into a diffuse feed for each speaker or into an ambisonic image,
 * and separately places reverb returns at fixed directions. For the sends, BeginReverbSpread
 * computes the filter and sizes the diffusers, and SpreadReverbSendsBlock then filters, diffuses
 * and adds block after block. Filter memory and delay lines live in ReverbSpreadState, so blocks
 * must follow in order with the same state. The returns path keeps no state and applies only
 * gains.
 */
#include "delivery/render/ReverbLayoutSpread.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/ReverbDirections.h"
#include "engine/SpeakerGains.h"
#include "library/ChannelRoles.h"

namespace {

constexpr float kDiffuserGain = 0.6f;
constexpr int32_t kDiffuserMinLength = 8;
constexpr int32_t kDiffuserBase[kDiffuserStages] = {43, 67, 97, 131};
constexpr uint32_t kDiffuserSeedOrigin = 0x9E3779B1u;
constexpr uint32_t kDiffuserSeedStep = 2048144777u;
constexpr double kSendHighPassHz = 250.0;
constexpr float kSpreadDegrees = std::numbers::pi_v<float> / 180.0f;
constexpr float kWideImageAzimuth = 90.0f;
constexpr float kWideImageElevation = 15.0f;
constexpr int32_t kAmbiXChannels = 4;

// Azimuth of each speaker role that takes a diffuse feed, degrees; LFE none.
constexpr float kNoFeed = 1000.0f;
// Indexed by role value, so the order must follow the role constants. Positive azimuths lie to the
// left.
constexpr float kFeedAzimuth[kRoleRtr + 1] = {30.0f,   -30.0f, 0.0f,  kNoFeed, 110.0f, -110.0f,
                                               150.0f, -150.0f, 45.0f, -45.0f,  135.0f, -135.0f};

bool TakesDiffuseFeed(int32_t role) {
    // The range test comes first, as it guards the table index; a role outside the table simply
    // gets no feed.
    return role >= kRoleL && role <= kRoleRtr && kFeedAzimuth[role] != kNoFeed;
}

// x minus x through the low-pass: a gentle high-pass that removes DC and rumble.
float HighPassSend(ReverbSpreadState& s, int side, float x) {
    // The low-pass is a biquad with two memory cells per side. Both must be updated after y and in
    // this order, because the first update still needs the old second cell.
    const float y = s.b0 * x + s.z1[side];
    s.z1[side] = s.b1 * x - s.a1 * y + s.z2[side];
    s.z2[side] = s.b2 * x - s.a2 * y;
    return x - y;
}

AmbisonicGains DirectionEncoding(float azimuthDegrees, float elevationDegrees) {
    return AmbisonicGainsFOA(azimuthDegrees * kSpreadDegrees, elevationDegrees * kSpreadDegrees);
}

}  // namespace

// Unsigned arithmetic wraps by definition, so large n still gives a repeatable seed.
uint32_t ReverbDiffuserSeed(uint32_t n) { return kDiffuserSeedOrigin - n * kDiffuserSeedStep; }

void ResetDiffuser(Diffuser& diffuser, uint32_t seed) {
    for (int32_t k = 0; k < kDiffuserStages; ++k) {
        // Each stage takes its own five bits of the seed, adding 0 to 31 samples. For channel 0
        // the lengths come to 60, 87, 141 and 166, and other seeds shift them, which keeps the
        // channels from sounding alike.
        const int32_t spread = static_cast<int32_t>((seed >> (5 * k)) & 31u);
        const int32_t length = std::max(kDiffuserMinLength, kDiffuserBase[k] + 7 * k + spread);
        Diffuser::Stage& stage = diffuser.stages[static_cast<size_t>(k)];
        stage.line.assign(static_cast<size_t>(length), 0.0f);
        stage.write = 0;
    }
}

float DiffuseSample(Diffuser& diffuser, float x) {
    for (Diffuser::Stage& stage : diffuser.stages) {
        // The cell holds the stage's oldest sample. It is a reference, so y must be computed
        // before the cell is overwritten. The diffuser must have been reset first, since an empty
        // line has no cell to read.
        float& delayed = stage.line[static_cast<size_t>(stage.write)];
        const float y = delayed - kDiffuserGain * x;
        delayed = kDiffuserGain * y + x;
        if (++stage.write == static_cast<int32_t>(stage.line.size())) stage.write = 0;
        // Each stage's output is the next one's input.
        x = y;
    }
    return x;
}

void BeginReverbSpread(ReverbSpreadState& state, int32_t sampleRate, const SpeakerLayout& layout) {
    state = ReverbSpreadState{};
    // Leaves ready false, so later block calls do nothing and no division by a zero rate takes
    // place.
    if (sampleRate <= 0) return;
    const double w = 2.0 * std::numbers::pi * kSendHighPassHz / static_cast<double>(sampleRate);
    // Gives the low-pass a Butterworth response at the cutoff. Its b coefficients add up to 1 + a1
    // + a2, so a constant input passes at gain 1 and subtracting it leaves zero.
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    state.b0 = static_cast<float>((1.0 - std::cos(w)) / 2.0 / a0);
    state.b1 = static_cast<float>((1.0 - std::cos(w)) / a0);
    state.b2 = state.b0;
    state.a1 = static_cast<float>(-2.0 * std::cos(w) / a0);
    state.a2 = static_cast<float>((1.0 - alpha) / a0);
    state.ambisonic = layout.ambisonic;
    state.roles = layout.roles;
    if (state.ambisonic) {
        // Ambisonic output needs just one diffuser per send; the channels are all mixed from those
        // two signals.
        state.diffusers.resize(2);
        ResetDiffuser(state.diffusers[0], ReverbDiffuserSeed(0));
        ResetDiffuser(state.diffusers[1], ReverbDiffuserSeed(1));
    } else {
        const auto fed = std::count_if(state.roles.begin(), state.roles.end(), TakesDiffuseFeed);
        // Five fed speakers, as in 5.1, each get about 0.447, and the squares sum to 1. With no
        // fed speaker the value is unused, and 1 avoids dividing by zero.
        state.feedShare = fed > 0 ? std::sqrt(1.0f / static_cast<float>(fed)) : 1.0f;
        // Sized for all channels, including those without a feed, so a channel's index is also its
        // diffuser's index.
        state.diffusers.resize(state.roles.size());
        for (size_t n = 0; n < state.roles.size(); ++n) {
            ResetDiffuser(state.diffusers[n], ReverbDiffuserSeed(static_cast<uint32_t>(n)));
        }
    }
    state.ready = true;
}

void SpreadReverbSendsBlock(ReverbSpreadState& state, float* leftSend, float* rightSend, int64_t count,
                            float* const* outputs) {
    if (!state.ready || count <= 0 || !outputs) return;
    for (int64_t i = 0; i < count; ++i) {
        // Overwrites the caller's sends, so passing the same block twice would filter it twice.
        // Both sides are finished before any speaker reads them.
        leftSend[i] = HighPassSend(state, 0, leftSend[i]);
        rightSend[i] = HighPassSend(state, 1, rightSend[i]);
    }
    const int32_t channels = static_cast<int32_t>(state.roles.size());
    if (state.ambisonic) {
        const AmbisonicGains toLeft = DirectionEncoding(kWideImageAzimuth, kWideImageElevation);
        const AmbisonicGains toRight = DirectionEncoding(-kWideImageAzimuth, kWideImageElevation);
        // Bounds the writes by the layout as well as by the four first-order components.
        const int32_t reach = std::min(channels, kAmbiXChannels);
        for (int64_t i = 0; i < count; ++i) {
            const float l = DiffuseSample(state.diffusers[0], leftSend[i]);
            const float r = DiffuseSample(state.diffusers[1], rightSend[i]);
            for (int32_t c = 0; c < reach; ++c) outputs[c][i] += l * toLeft[c] + r * toRight[c];
        }
        return;
    }
    for (int32_t n = 0; n < channels; ++n) {
        const int32_t role = state.roles[static_cast<size_t>(n)];
        if (!TakesDiffuseFeed(role) || !outputs[n]) continue;
        // Share of the left send, from the speaker's side position. At 30 degrees h is 0.75, so
        // the feed is three quarters left and one quarter right; at 0 degrees both count half.
        const float h = 0.5f * std::sin(kFeedAzimuth[role] * kSpreadDegrees) + 0.5f;
        Diffuser& diffuser = state.diffusers[static_cast<size_t>(n)];
        float* out = outputs[n];
        for (int64_t i = 0; i < count; ++i) {
            out[i] += state.feedShare * DiffuseSample(diffuser, (1.0f - h) * rightSend[i] + h * leftSend[i]);
        }
    }
}

void SpreadReverbSends(float* leftSend, float* rightSend, int64_t count, int32_t sampleRate,
                       const SpeakerLayout& layout, float* const* outputs) {
    if (count <= 0 || !outputs) return;
    // Starts from silent delay lines and discards what remains in them at the end. To render a
    // range in pieces, keep one state and call the block function instead.
    ReverbSpreadState state;
    BeginReverbSpread(state, sampleRate, layout);
    SpreadReverbSendsBlock(state, leftSend, rightSend, count, outputs);
}

void MixReverbReturnToLayout(const float* const* returns, int32_t returnCount, int64_t count,
                             const SpeakerLayout& layout, float* const* outputs) {
    if (returnCount < 1 || !outputs || !returns || count <= 0) return;
    // Uses the full return count even when fewer are placed: two returns get 1 and eight get 0.5.
    const float share = std::sqrt(2.0f / static_cast<float>(returnCount));
    const int32_t used = std::min(returnCount, kReverbMaxExtraOutputs);
    const int32_t channels = static_cast<int32_t>(layout.roles.size());
    if (layout.ambisonic) {
        const int32_t reach = std::min(channels, kAmbiXChannels);
        for (int32_t k = 0; k < used; ++k) {
            if (!returns[k]) continue;
            // The table is indexed by return number, so a return's position in the array decides
            // its direction.
            const ReverbReturnDirection& d = kReverbReturnDirectionTable[k];
            const AmbisonicGains e = DirectionEncoding(d.azimuth, d.elevation);
            for (int32_t c = 0; c < reach; ++c) {
                float* out = outputs[c];
                for (int64_t j = 0; j < count; ++j) out[j] += share * returns[k][j] * e[c];
            }
        }
        return;
    }
    // Scratch storage handed to each call, so it need not be allocated anew for every return.
    std::vector<float> gains;
    for (int32_t k = 0; k < used; ++k) {
        AddReverbReturnFromDirection(k, returns[k], count, layout.roles, share, outputs, channels, gains);
    }
}

void MixReverbReturnToLayout(const std::vector<std::vector<float>>& returns, int64_t count,
                             const SpeakerLayout& layout, float* const* outputs) {
    const int32_t m = static_cast<int32_t>(returns.size());
    const int32_t used = std::min(m, kReverbMaxExtraOutputs);
    for (int32_t k = 0; k < used; ++k) {
        const std::vector<float>& x = returns[static_cast<size_t>(k)];
        // Each channel alone, over what it holds, at the share of all of them.
        std::vector<const float*> one(static_cast<size_t>(m), nullptr);
        // The array keeps m entries with only entry k set, so that return keeps its own direction
        // and the share is still worked out from m.
        one[static_cast<size_t>(k)] = x.data();
        // Each return stops at its own end: with a count of 900, returns of 1000 and 800 samples
        // add 900 and 800.
        MixReverbReturnToLayout(one.data(), m, std::min<int64_t>(count, static_cast<int64_t>(x.size())), layout,
                                outputs);
    }
}
