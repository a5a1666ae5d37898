/*
 * Turns a voice's pan into gains: one per speaker of a layout, a left and right pair, or four
 * first-order ambisonic components. ComputeVoicePan fills the voice's pan fields from its event,
 * and the gain functions read them later, so it has to run first. A position becomes an angle and
 * a radius, and the angle is then shared between the two neighbouring speakers of a ring. Angles
 * are radians, 0 in front and positive to the left. Speaker gains are indexed like the role list
 * they were made for.
 */
#include "engine/SpeakerGains.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/AudioMixerState.h"
#include "core/ClipEvents.h"
#include "core/ShapeType.h"
#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"
#include "library/ChannelRoles.h"

namespace {

constexpr float kPiF = std::numbers::pi_v<float>;
constexpr float kHalfPiF = kPiF / 2;
constexpr float kDeg = kPiF / 180.0f;
constexpr float kFrontAngle = 30.0f * kDeg;
constexpr float kSurroundAngle = 110.0f * kDeg;
constexpr float kMinGain = 0.000001f;
constexpr float kMinElevation = 0.0001f;
constexpr float kMinRadius = 0.00001f;
constexpr float kHalfPower = 0.70710677f;
constexpr float kDefaultSpread = 0.61086524f;  // 35 degrees
constexpr float kMinScatterRadius = 1e-4f;
constexpr float kScatterRadiusFloor = 0.05f;

struct Direction {
    bool valid = false;
    float azimuth = 0;
    float elevation = 0;
};

Direction SpeakerDirection(int32_t role) {
    const SpeakerRecord* speaker = SpeakerOfRole(role);
    // The low-frequency speaker counts as having no direction, which keeps it out of all the
    // panning below.
    if (speaker == nullptr || role == kRoleLFE) return {};
    return {true, speaker->azimuthDegrees * kDeg, speaker->elevationDegrees * kDeg};
}

bool IsEarLevel(int32_t role) {
    return SpeakerDirection(role).valid && !IsHeightRole(role);
}

// Brings an angle within half a turn of the front, so 200 degrees becomes -160. It steps by whole
// turns, so it suits angles only a few turns out.
float Wrap(float a) {
    while (a > kPiF) a -= 2 * kPiF;
    while (a < -kPiF) a += 2 * kPiF;
    return a;
}

float Power(const std::vector<float>& v) {
    float p = 0;
    for (float g : v) p += g * g;
    return p;
}

}  // namespace

// Maps a square pan field to an angle and a radius. The radius is the larger of |x| and |y|, so
// the whole border of the square has radius 1. The point is pushed out to the border, and the edge
// it meets picks the formula; side is the angle given to the back corners, and the formulas agree
// at the corners.
void PanPositionToAngle(float x, float y, float side, float& azimuth, float& radius) {
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    radius = std::max(std::abs(x), std::abs(y));
    // The centre has no direction, and dividing by the radius below would blow up.
    if (radius <= kMinRadius) {
        azimuth = 0;
        return;
    }
    const float u = std::clamp(x / radius, -1.0f, 1.0f);
    const float v = std::clamp(y / radius, -1.0f, 1.0f);
    if (std::abs(v) < std::abs(u)) {
        // Along a side edge the angle runs from 30 degrees at the front corner to side at the back
        // one. For x = 1, y = 0 and side = 110 it is 30 + 0.5 x 80 = 70, negated because it lies
        // to the right.
        const float a = kFrontAngle + (1 - v) * 0.5f * (side - kFrontAngle);
        azimuth = u >= 0 ? -a : a;
    } else if (v >= 0) {
        azimuth = -u * kFrontAngle;
    } else {
        // Along the back edge with side = 110, u = -1 gives 110 degrees, u = 0 gives 180 and u = 1
        // gives 250, which wraps to -110.
        azimuth = side + (kPiF - side) * (u + 1);
        if (azimuth > kPiF) azimuth -= 2 * kPiF;
    }
}

// Adds a source at angle a to gains, which must already have one entry per role. Of the speakers
// on the wanted ring it picks the nearest at or to the left of a and the nearest to the right,
// then splits gain between them at constant power. A ring without speakers leaves gains as they
// were.
void PanBetweenSpeakers(float a, SpeakerRoles roles, int32_t ring, float gain, std::vector<float>& gains) {
    if (gain <= kMinGain || roles.empty()) {
        return;
    }
    int left = -1, right = -1;
    float leftDiff = 0, rightDiff = 0;
    for (size_t i = 0; i < roles.size(); ++i) {
        const Direction d = SpeakerDirection(roles[i]);
        if (!d.valid || IsHeightRole(roles[i]) != (ring == kRingElevated)) {
            continue;
        }
        // Measured the short way round, so neighbours are found across the back as well. An exact
        // hit has difference 0 and counts as the left speaker.
        const float diff = Wrap(d.azimuth - a);
        if (diff >= 0) {
            if (left < 0 || diff < leftDiff) {
                left = (int)i;
                leftDiff = diff;
            }
        } else if (right < 0 || diff > rightDiff) {
            right = (int)i;
            rightDiff = diff;
        }
    }
    if (left >= 0 && right >= 0) {
        const float la = SpeakerDirection(roles[(size_t)left]).azimuth;
        const float ra = SpeakerDirection(roles[(size_t)right]).azimuth;
        const float span = Wrap(la - ra);
        // t is how far a has moved from the right speaker to the left one. Between speakers at -30
        // and 30 degrees, a = 0 gives t = 0.5 and both get 0.707 of the gain. Two speakers at the
        // same angle also share evenly, which avoids a division by zero.
        const float t = std::abs(span) <= kMinGain ? 0.5f : std::clamp(Wrap(a - ra) / span, 0.0f, 1.0f);
        gains[(size_t)right] += gain * std::cos(t * kHalfPiF);
        gains[(size_t)left] += gain * std::sin(t * kHalfPiF);
    } else if (left >= 0 || right >= 0) {
        // The index that was not found is -1, so the larger one is the speaker that exists.
        gains[(size_t)std::max(left, right)] += gain;
    }
}

// Lifts an existing ear-level image towards the elevated ring by crossfading it with a pan at the
// same azimuth. The elevated part is first scaled to the power of gains, so at 30 degrees the
// image keeps 0.866 of its gains and the height speakers get 0.5 of the matched ones. Elevation at
// or below zero changes nothing.
void SpeakerGainForDirection(std::vector<float>& gains, float azimuth, float e, SpeakerRoles roles) {
    if (e < 0) {
        return;
    }
    e = std::min(e, kHalfPiF);
    if (e < kMinElevation) {
        return;
    }
    // Kept per thread so that repeated calls reuse the allocation without sharing it.
    thread_local std::vector<float> scratch;
    scratch.assign(gains.size(), 0.0f);
    PanBetweenSpeakers(azimuth, roles, kRingElevated, 1.0f, scratch);
    const float elevatedPower = Power(scratch);
    const float power = Power(gains);
    // Without height speakers the elevated power is zero; the image then stays at ear level at
    // full strength.
    if (elevatedPower < 1e-9f || power < 1e-12f) {
        return;
    }
    const float ratio = std::sqrt(power / elevatedPower);
    const float c = std::cos(e), s = std::sin(e);
    for (size_t i = 0; i < gains.size(); ++i) {
        gains[i] = c * gains[i] + s * ratio * scratch[i];
    }
}

// Routes one source channel to a layout by role. A speaker of the same role takes it whole;
// otherwise it is folded into other speakers. A low-frequency channel without its speaker is
// dropped and leaves all gains at 0.
void SpeakerGainsForChannel(int32_t role, SpeakerRoles roles, std::vector<float>& out) {
    out.assign(roles.size(), 0.0f);
    const auto first = [&](int32_t r) { return std::find(roles.begin(), roles.end(), r) - roles.begin(); };
    const auto n = static_cast<ptrdiff_t>(roles.size());
    if (const ptrdiff_t own = first(role); own < n) {
        out[(size_t)own] = 1.0f;
        return;
    }
    if (role == kRoleLFE) return;
    if (role == kRoleC || role == kRoleNone) {
        // Two speakers at 0.7071 each add up to a power of 1, the same as one speaker at full
        // gain.
        for (int32_t r : {kRoleL, kRoleR}) {
            if (const ptrdiff_t i = first(r); i < n) out[(size_t)i] = kHalfPower;
        }
        return;
    }
    // From Ls on, in role order.
    static const std::vector<int32_t> kFallbacks[] = {
        {kRoleL},          {kRoleR},          {kRoleLs, kRoleL},           {kRoleRs, kRoleR},
        {kRoleL},          {kRoleR},          {kRoleLrs, kRoleLs, kRoleL}, {kRoleRrs, kRoleRs, kRoleR},
    };
    static const std::vector<int32_t> kAnyFront = {kRoleL, kRoleR};
    // The table is indexed without a further check, so it needs one entry for each role from
    // kRoleLs to kRoleRtr, in that order. Other roles go to the first front speaker present.
    const bool listed = role >= kRoleLs && role <= kRoleRtr;
    for (int32_t r : listed ? kFallbacks[role - kRoleLs] : kAnyFront) {
        if (const ptrdiff_t i = first(r); i < n) {
            out[(size_t)i] = kHalfPower;
            return;
        }
    }
}

// Mixes a directional part with an even spread over the ear-level speakers, weighted by how far
// the position is from the centre. The sum is brought to power 1 before any lift, which relies on
// that level.
void SpeakerGainsForPosition(float x, float y, float elevation, SpeakerRoles roles, std::vector<float>& out) {
    out.assign(roles.size(), 0.0f);
    float side = kSurroundAngle;
    if (!roles.empty()) {
        float widest = 0;
        for (int32_t r : roles) {
            if (IsEarLevel(r)) widest = std::max(widest, std::abs(SpeakerDirection(r).azimuth));
        }
        // A layout without surrounds still spreads the side edges to the back.
        side = widest > 30.06f * kDeg ? widest : kSurroundAngle;
    }
    float azimuth = 0, r = 0;
    PanPositionToAngle(x, y, side, azimuth, r);
    // At radius 1 all of the signal is directional, at 0 all of it is spread, and at 0.5 both
    // parts weigh 0.7071.
    const float edge = std::sin(r * kHalfPiF);
    const float centre = std::cos(r * kHalfPiF);
    if (edge > kMinGain) {
        PanBetweenSpeakers(azimuth, roles, kRingEarLevel, edge, out);
    }
    if (centre > kMinGain) {
        const auto n = std::count_if(roles.begin(), roles.end(), IsEarLevel);
        if (n > 0) {
            // Dividing by the root of the count gives the spread part a power of centre squared,
            // however many speakers share it.
            const float share = centre / std::sqrt((float)n);
            for (size_t i = 0; i < roles.size(); ++i) {
                if (IsEarLevel(roles[i])) out[i] += share;
            }
        }
    }
    // Both parts can land on the same speaker, where their gains add and raise the power, so the
    // sum has to be scaled back.
    const float power = Power(out);
    if (power > 1e-12f) {
        const float scale = 1.0f / std::sqrt(power);
        for (float& g : out) g *= scale;
    }
    if (elevation > kMinElevation) {
        SpeakerGainForDirection(out, azimuth, elevation, roles);
    }
}

// Places a source by angle rather than by position. With height speakers in the layout, the cosine
// and sine of the elevation split it between the rings; without them it stays at ear level at full
// gain, so that a raised source does not fade out. Elevations below the horizon count as 0.
void SpeakerGainsForAngle(float azimuth, float elevation, SpeakerRoles roles, std::vector<float>& out) {
    out.assign(roles.size(), 0.0f);
    if (std::any_of(roles.begin(), roles.end(), IsHeightRole)) {
        const float e = std::clamp(elevation, 0.0f, kHalfPiF);
        PanBetweenSpeakers(azimuth, roles, kRingEarLevel, std::cos(e), out);
        PanBetweenSpeakers(azimuth, roles, kRingElevated, std::sin(e), out);
    } else {
        PanBetweenSpeakers(azimuth, roles, kRingEarLevel, 1.0f, out);
    }
}

void MatchVectorPower(const std::vector<float>& reference, std::vector<float>& vector) {
    const float power = Power(vector);
    // Written as a negated test so that a NaN power also leaves the vector untouched.
    if (vector.empty() || !(power > 1e-9f)) {
        return;
    }
    const float scale = std::sqrt(Power(reference) / power);
    for (float& g : vector) g *= scale;
}

// Components are ordered omni, left-right, up-down, front-back. Raising the source shrinks the two
// horizontal ones by the cosine and replaces the vertical one with the omni gain times the sine.
void ApplyAmbisonicElevation(AmbisonicGains& g, float e) {
    if (e < 0) {
        return;
    }
    e = std::min(e, kHalfPiF);
    if (e < kMinElevation) {
        return;
    }
    g[3] *= std::cos(e);
    g[1] *= std::cos(e);
    g[2] = g[0] * std::sin(e);
}

AmbisonicGains SurroundPanGains(float x, float y, float elevation) {
    float azimuth = 0, r = 0;
    PanPositionToAngle(x, y, kSurroundAngle, azimuth, r);
    // The directional components shrink towards the centre, where only the omni one is left: {1,
    // 0, 0, 0}. Straight ahead at the edge gives {1, 0, 0, 1}.
    const float s = std::sin(r * kHalfPiF);
    AmbisonicGains g{1.0f, std::sin(azimuth) * s, 0.0f, std::cos(azimuth) * s};
    if (elevation > kMinElevation) {
        ApplyAmbisonicElevation(g, elevation);
    }
    return g;
}

AmbisonicGains AmbisonicGainsFOA(float a, float e) {
    return {1.0f, std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
}

// Writes four coefficients per speaker, in the component order of AmbisonicGainsFOA. With four
// counted speakers, one at ear level and 90 degrees left gets {0.25, 0.5, 0, 0}. Speakers without
// a direction keep zeros and are not part of the count.
void LayoutSpeakerAngles(SpeakerRoles roles, std::vector<float>& out) {
    out.assign(roles.size() * 4, 0.0f);
    const auto counted =
        std::count_if(roles.begin(), roles.end(), [](int32_t r) { return r >= kRoleL && r <= kRoleRtr && r != kRoleLFE; });
    // At least 1, so a layout with nothing to count does not divide by zero.
    const float n = (float)std::max<int64_t>(1, counted);
    for (size_t i = 0; i < roles.size(); ++i) {
        const Direction d = SpeakerDirection(roles[i]);
        if (!d.valid) {
            continue;
        }
        const float ce = std::cos(d.elevation);
        out[i * 4 + 0] = 1.0f / n;
        out[i * 4 + 1] = 2.0f * std::sin(d.azimuth) * ce / n;
        out[i * 4 + 2] = 2.0f * std::sin(d.elevation) / n;
        out[i * 4 + 3] = 2.0f * std::cos(d.azimuth) * ce / n;
    }
}

void CachedAudio::SpeakerGains(bool stereoVoice, SpeakerRoles roles, std::vector<float>& gains,
                               std::vector<float>& rightGains) const {
    if (!stereoVoice) {
        SpeakerGainsForPosition(panX, panY, panElevation, roles, gains);
        return;
    }
    // The two channels sit one unit either side of the pan. At pan 0 they are at -1 and 1; at pan
    // 1 the left one is at 0 and the right one is held at 1.
    SpeakerGainsForPosition(std::clamp(panX - 1.0f, -1.0f, 1.0f), panY, panElevation, roles, gains);
    SpeakerGainsForPosition(std::clamp(panX + 1.0f, -1.0f, 1.0f), panY, panElevation, roles, rightGains);
}

namespace {

// (1 - blend) x base + blend x direction, floored at 0, at the base's power
// (left as blended when either has no power).
void BlendToward(const std::vector<float>& base, const std::vector<float>& direction, float blend,
                 std::vector<float>& out) {
    // Cleared before base is read, so out must be a different vector from both inputs.
    out.assign(base.size(), 0.0f);
    for (size_t i = 0; i < base.size() && i < direction.size(); ++i)
        out[i] = std::max(0.0f, blend * direction[i] + (1.0f - blend) * base[i]);
    if (Power(base) > 1e-9f) MatchVectorPower(base, out);
}

}  // namespace

// Pulls finished speaker rows towards the voice's own azimuth, with the two channels one panWidth
// to either side of it. Elevation takes one of two routes: for a manual pan it is applied after
// the blend, otherwise it is part of the direction blended in and has no effect when blend is 0.
// The right row is left alone for a mono voice.
void SpreadVoiceRows(const CachedAudio& voice, bool stereo, SpeakerRoles roles, float blend, float elevation,
                     std::vector<float>& left, std::vector<float>& right, SpreadScratch& scratch) {
    const float a = voice.panAzimuth;
    const float w = stereo ? voice.panWidth : 0.0f;
    // A manual pan lifts the image afterwards, at its own power.
    const float e0 = voice.panManual ? 0.0f : elevation;
    const bool lift = voice.panManual && elevation > kMinElevation;
    auto& [baseLeft, baseRight, towardLeft, towardRight] = scratch;
    if (blend > 0.0f) {
        // BlendToward overwrites its output, so the current row is copied to serve as the base.
        baseLeft = left;
        SpeakerGainsForAngle(a + w, e0, roles, towardLeft);
        BlendToward(baseLeft, towardLeft, blend, left);
        if (stereo) {
            baseRight = right;
            SpeakerGainsForAngle(a - w, e0, roles, towardRight);
            BlendToward(baseRight, towardRight, blend, right);
        }
    }
    if (!lift) return;
    SpeakerGainForDirection(left, a + w, elevation, roles);
    if (stereo) SpeakerGainForDirection(right, a - w, elevation, roles);
}

// Ordinary voices are panned by position and ignore blend. A scatter mix starts from the front, at
// 30 degrees either side for stereo, and is then spread. That path works in the engine's shared
// scratch, so calls for one engine must not overlap.
void VoiceSpeakerGains(AudioMixerState& engine, const CachedAudio& voice, bool stereo, SpeakerRoles roles,
                       float blend, std::vector<float>& gains, std::vector<float>& rightGains) {
    if (!voice.isScatterMix) {
        voice.SpeakerGains(stereo, roles, gains, rightGains);
        return;
    }
    // The live mix spreads from a plain front image.
    SpeakerGainsForAngle(stereo ? kFrontAngle : 0.0f, 0.0f, roles, gains);
    if (stereo) SpeakerGainsForAngle(-kFrontAngle, 0.0f, roles, rightGains);
    SpreadVoiceRows(voice, stereo, roles, blend, voice.panElevation, gains, rightGains, engine.spreadScratch);
}

// Fills a and b with the left and right gains of the first channel, c and d with those of the
// second. With kNativeChannels centring, any voice with native channels counts as placed;
// otherwise ambisonic voices and scatter stems are still panned.
void PanGains(const CachedAudio& voice, bool twoChannel, float& a, float& b, float& c, float& d, PanCentring centring) {
    // Channels that carry their own placement are not panned again.
    const bool placed = centring == PanCentring::kNativeChannels
                            ? voice.hasNativeChannels
                            : voice.hasNativeChannels && !voice.ambisonic && !voice.scatterStems;
    const float p = placed ? 0.0f : voice.panX;
    // Constant-power law: x = -1 gives (1, 0), 0 gives (0.707, 0.707) and 1 gives (0, 1).
    auto pan = [](float x, float& l, float& r) {
        const float theta = (1.0f + std::clamp(x, -1.0f, 1.0f)) * (kPiF / 4);
        l = std::cos(theta);
        r = std::sin(theta);
    };
    if (!twoChannel) {
        pan(p, a, b);
        c = d = 0.0f;
        return;
    }
    // With p = 0 each channel goes only to its own side. With p = 1 the first channel moves to the
    // middle while the second stays fully right.
    pan(p - 1.0f, a, b);
    pan(p + 1.0f, c, d);
}

bool SpeakerRoleAzimuth(int32_t role, float& azimuth) {
    const Direction d = SpeakerDirection(role);
    azimuth = d.azimuth;
    return d.valid;
}

// The angle narrows as the radius grows: a width term of 1 gives about 87 degrees at the centre,
// where the floor of 0.05 applies, and 45 at radius 1, before the limits. NaN needs its own case
// because clamp would pass it through.
float ScatterSpread(float widthTerm, float radius) {
    const float spread = std::atan2(widthTerm, std::max(radius, kScatterRadiusFloor));
    return std::isnan(spread) ? kNarrowestScatterSpread
                              : std::clamp(spread, kNarrowestScatterSpread, kWidestScatterSpread);
}

// Resets the voice's pan fields from the event, or to straight ahead at ear level without one. The
// general values are set first, and a Scatter event then replaces azimuth and width with its own.
// For other events scatterX to scatterW keep what they held, and scatterPlaced is 0.
void ComputeVoicePan(CachedAudio& voice, const SyncEvent* event) {
    float x = 0.0f, y = 1.0f, z = 0.0f;
    if (event) EventPanGains(*event, &x, &y, &z);
    voice.panX = x;
    voice.panY = y;
    voice.panElevation = z * kHalfPiF;
    // x is negated because positive angles lie to the left: x = -1, y = 0 gives 90 degrees.
    voice.panAzimuth = x != 0.0f || y != 0.0f ? std::atan2(-x, y) : 0.0f;
    voice.panWidth = kDefaultSpread;
    voice.spatialWeight = 1.0f;
    voice.scatterPlaced = 0.0f;
    voice.panManual = event && event->panManual;
    if (!event || event->shape != ShapeScatter) return;
    // A centred Scatter event spreads its voices widest, one at the edge narrowest.
    voice.scatterX = std::clamp(x, -1.0f, 1.0f);
    voice.scatterY = std::clamp(y, -1.0f, 1.0f);
    voice.scatterZ = 1.0f;
    voice.scatterW = 1.0f;
    const float h = std::hypot(voice.scatterX, voice.scatterY);
    // Too close to the centre the direction means nothing, so the azimuth set above stands.
    if (h > kMinScatterRadius) voice.panAzimuth = std::atan2(-voice.scatterX, voice.scatterY);
    // h reaches about 1.414 in a corner, which gives about 35 degrees before the limits, against
    // 45 in the middle of an edge.
    voice.panWidth = ScatterSpread(voice.scatterZ, h);
    voice.spatialWeight = 1.0f;
    voice.scatterPlaced = 1.0f;
}
