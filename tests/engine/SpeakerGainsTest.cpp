/*
 * Checks how a pan position, a direction or a channel role becomes a list of gains, one per
 * speaker in the order of the layout's roles. Positions on the square are turned into an azimuth
 * and a radius, then spread over the speakers around that direction at constant power, with
 * elevation moving power to the height ring. Angles are in radians and positive azimuth is to the
 * left. The voice tests cover the two stages a voice goes through: ComputeVoicePan copies the
 * event's pan into it, and VoiceSpeakerGains turns that into gains. The ambisonic functions yield
 * four components instead of speaker gains.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/SpeakerGains.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"

namespace {

constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;
// The position in these lists is the index into the gain vectors: 3 is the LFE in both, and in
// k714 the height speakers start at 8.
const std::vector<int32_t> k51 = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};
const std::vector<int32_t> k714 = {kRoleL,   kRoleR,   kRoleC,   kRoleLFE, kRoleLs,  kRoleRs,
                                   kRoleLrs, kRoleRrs, kRoleLtf, kRoleRtf, kRoleLtr, kRoleRtr};

// The sum of the squared gains. Panning at constant power keeps it at 1 wherever the sound is
// placed.
float Power(const std::vector<float>& v) {
    float p = 0;
    for (float g : v) p += g * g;
    return p;
}

}  // namespace

TEST(SpeakerGains, PositionsOn51) {
    // In the centre of the square the five full-range speakers share the power equally, 5 * (1/5)
    // = 1, and the LFE gets nothing.
    const float s = 1.0f / std::sqrt(5.0f);
    // Two speakers with half the power each. The right edge (1, 0) is azimuth -70 degrees, midway
    // between R at -30 and Rs at -110, hence the equal gains.
    const float h = std::sqrt(0.5f);
    struct Case {
        float x, y;
        std::vector<float> gains;  // L R C LFE Ls Rs
    };
    const Case cases[] = {
        {0, 0, {s, s, s, 0, s, s}},
        {-1, 1, {1, 0, 0, 0, 0, 0}},
        {1, 1, {0, 1, 0, 0, 0, 0}},
        {0, 1, {0, 0, 1, 0, 0, 0}},
        {1, 0, {0, h, 0, 0, 0, h}},
        {-1, -1, {0, 0, 0, 0, 1, 0}},
        {0, -1, {0, 0, 0, 0, h, h}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        std::vector<float> out;
        SpeakerGainsForPosition(c.x, c.y, 0.0f, k51, out);
        ASSERT_EQ(out.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(out[i], c.gains[i], 1e-5) << i;
        }
    }
}

TEST(SpeakerGains, PanPositionToAngle) {
    struct Case {
        float x, y, azimuth, radius;
    };
    // The front corners sit at 30 degrees and the back corners at the surround angle passed in,
    // here 110, with the side edges midway at 70. The radius is 1 in the corners too, and a
    // position outside the square is limited to it.
    const Case cases[] = {
        {0, 0, 0, 0},
        {-1, 1, 30 * kDeg, 1},
        {1, 0, -70 * kDeg, 1},
        {-0.5f, 0, 70 * kDeg, 0.5f},
        {-1, -1, 110 * kDeg, 1},
        {0, -1, 180 * kDeg, 1},
        {1, -1, -110 * kDeg, 1},
        {3, 0, -70 * kDeg, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        // Start values that no result can take, so an output left unwritten fails the checks.
        float a = -9, r = -9;
        PanPositionToAngle(c.x, c.y, 110 * kDeg, a, r);
        EXPECT_NEAR(std::abs(a), std::abs(c.azimuth), 1e-5);
        // Straight behind, +180 and -180 degrees are the same direction, so only the magnitude
        // counts there.
        if (std::abs(c.azimuth) < 179 * kDeg) {
            EXPECT_NEAR(a, c.azimuth, 1e-5);
        }
        EXPECT_NEAR(r, c.radius, 1e-6);
    }
}

TEST(SpeakerGains, StereoLayoutSpreadsSidesToTheBack) {
    const std::vector<int32_t> stereo = {kRoleL, kRoleR};
    std::vector<float> out;
    SpeakerGainsForPosition(-1, 0, 0, stereo, out);  // azimuth 70 degrees: only left encloses it
    EXPECT_NEAR(out[0], 1.0f, 1e-6);
    EXPECT_EQ(out[1], 0.0f);
    SpeakerGainsForPosition(0.5f, 1, 0, stereo, out);
    EXPECT_NEAR(Power(out), 1.0f, 1e-5);
    // A position between the centre front and the right corner sounds from both speakers, with
    // more on the right.
    EXPECT_GT(out[1], out[0]);
}

TEST(SpeakerGains, ElevationBlendsTowardTheElevatedRing) {
    std::vector<float> flat, raised;
    SpeakerGainsForPosition(-1, 1, 0, k714, flat);
    SpeakerGainsForPosition(-1, 1, std::numbers::pi_v<float> / 4, k714, raised);
    // At 45 degrees up the power is split in half: L keeps sqrt(0.5) of its former gain of 1, and
    // the height ring receives the other half of the power.
    EXPECT_NEAR(raised[0], std::sqrt(0.5f), 1e-5);
    // Left top front (45 degrees) and right top front (-45) enclose 30 degrees.
    EXPECT_GT(raised[8], raised[9]);
    EXPECT_GT(raised[9], 0.0f);
    EXPECT_NEAR(raised[8] * raised[8] + raised[9] * raised[9], 0.5f, 1e-5);

    // Without elevated speakers the gains stay as they are.
    std::vector<float> g51;
    SpeakerGainsForPosition(0.3f, 0.2f, 0, k51, g51);
    std::vector<float> same = g51;
    SpeakerGainForDirection(same, 0.1f, 0.8f, k51);
    EXPECT_EQ(same, g51);
}

TEST(SpeakerGains, GainsForAngle) {
    std::vector<float> out;
    SpeakerGainsForAngle(-70 * kDeg, 0.5f, k51, out);
    // The elevation of 0.5 has no effect on 5.1, so this is the plain split between R and Rs.
    EXPECT_NEAR(out[1], std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(out[5], std::sqrt(0.5f), 1e-5);
    // Straight up empties the ear-level ring. Azimuth 0 lies midway between the two top front
    // speakers, which therefore share the power.
    SpeakerGainsForAngle(0, std::numbers::pi_v<float> / 2, k714, out);
    EXPECT_NEAR(out[2], 0.0f, 1e-6);
    EXPECT_NEAR(out[8], std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(out[9], std::sqrt(0.5f), 1e-5);
    // An elevation below the horizon counts as zero, so the centre speaker keeps everything.
    SpeakerGainsForAngle(0, -1, k714, out);
    EXPECT_NEAR(out[2], 1.0f, 1e-6);
    SpeakerGainsForAngle(0, 2.0f, k714, out);  // beyond straight up: all on the height ring
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
    EXPECT_NEAR(Power(out), 1.0f, 1e-5);
    SpeakerGainsForAngle(0, 2.0f, k51, out);  // no height ring: elevation ignored
    const std::vector<float> centre = {0, 0, 1, 0, 0, 0};
    for (size_t i = 0; i < centre.size(); ++i) EXPECT_NEAR(out[i], centre[i], 1e-6) << i;
}

TEST(SpeakerGains, LayoutRowsByCode) {
    struct Case {
        int32_t code;
        const char* name;
        size_t channels;
        bool ambisonic;
    };
    // Codes 7 and -1 have no row of their own and fall back to stereo.
    for (const Case& c : {Case{0, "Stereo", 2, false}, Case{1, "5.1", 6, false}, Case{2, "7.1.4", 12, false},
                          Case{3, "AmbiX", 4, true}, Case{4, "7.1", 8, false}, Case{7, "Stereo", 2, false},
                          Case{-1, "Stereo", 2, false}}) {
        const SpeakerLayout& row = LayoutChannelList(c.code);
        EXPECT_STREQ(row.name, c.name) << c.code;
        EXPECT_EQ(row.roles.size(), c.channels) << c.code;
        EXPECT_EQ(row.ambisonic, c.ambisonic) << c.code;
    }
    EXPECT_EQ(LayoutChannelList(1).roles, k51);
    // The rears before the sides, as the mask's back and side bits order them.
    EXPECT_EQ(LayoutChannelList(2).roles, (std::vector<int32_t>{kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLrs, kRoleRrs,
                                                                kRoleLs, kRoleRs, kRoleLtf, kRoleRtf, kRoleLtr, kRoleRtr}));
    // Compares addresses: an unknown code returns a reference to the row of code 0 itself and not
    // to a copy.
    EXPECT_EQ(&LayoutChannelList(9), &LayoutChannelList(0));
}

TEST(SpeakerGains, ChannelRolesIntoLayouts) {
    // Written as a literal because the gains below are compared exactly, without a tolerance.
    const float h = 0.70710677f;
    struct Case {
        int32_t role;
        int32_t layout;
        std::vector<float> gains;
    };
    // A role that the layout has gets gain 1 on its own speaker. One that is missing goes to a
    // substitute at h, the centre to L and R both at h so that its power stays 1, and a missing
    // LFE is dropped. In the ambisonic layout only kRoleNone is heard, on the first channel.
    const Case cases[] = {
        {kRoleRtr, 1, {0, 0, 0, 0, 0, h}},   // to Rs
        {kRoleRtr, 0, {0, h}},               // to R
        {kRoleRtr, 4, {0, 0, 0, 0, 0, h, 0, 0}},  // to Rrs first
        {kRoleLtr, 0, {h, 0}},
        {kRoleLrs, 1, {0, 0, 0, 0, h, 0}},
        {kRoleLtf, 1, {h, 0, 0, 0, 0, 0}},
        {kRoleRtf, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {kRoleC, 0, {h, h}},
        {kRoleC, 1, {0, 0, 1, 0, 0, 0}},
        {kRoleLFE, 0, {0, 0}},
        {kRoleLFE, 1, {0, 0, 0, 1, 0, 0}},
        {kRoleNone, 0, {h, h}},              // an ambisonic channel on speakers
        {kRoleL, 3, {0, 0, 0, 0}},
        {kRoleNone, 3, {1, 0, 0, 0}},        // W
        {kRoleR, 3, {0, 0, 0, 0}},
        {40, 1, {h, 0, 0, 0, 0, 0}},         // no such role: the first front speaker
        {-2, 0, {h, 0}},
    };
    // Starts with the wrong size and leftover values, so the function has to resize and clear its
    // output.
    std::vector<float> out{9, 9, 9};
    for (const Case& c : cases) {
        SpeakerGainsForChannel(c.role, LayoutChannelList(c.layout).roles, out);
        EXPECT_EQ(out, c.gains) << c.role << " on " << c.layout;
    }
    // Without an L, L itself falls back to R; a surround has only its own list.
    const std::vector<int32_t> rightOnly = {kRoleR, kRoleC};
    SpeakerGainsForChannel(kRoleL, rightOnly, out);
    EXPECT_EQ(out, (std::vector<float>{h, 0}));
    SpeakerGainsForChannel(kRoleLs, rightOnly, out);
    EXPECT_EQ(out, (std::vector<float>{0, 0}));
    SpeakerGainsForChannel(kRoleC, LayoutChannelList(3).roles, out);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 0}));
}

TEST(SpeakerGains, VoicePanFollowsItsEvent) {
    const float pi = std::numbers::pi_v<float>;
    CachedAudio v;
    // Sets these fields away from their defaults, so that the checks below prove a voice without
    // an event is really reset.
    v.panAzimuth = 1, v.panY = -1, v.panManual = true, v.panElevation = 1, v.scatterPlaced = 1, v.panWidth = 0;
    ComputeVoicePan(v, nullptr);
    EXPECT_EQ(v.panAzimuth, 0.0f);
    EXPECT_EQ(v.panElevation, 0.0f);
    EXPECT_EQ(v.panX, 0.0f);
    EXPECT_EQ(v.panY, 1.0f);
    EXPECT_FALSE(v.panManual);
    EXPECT_EQ(v.scatterPlaced, 0.0f);
    EXPECT_NEAR(v.panWidth, 35 * kDeg, 1e-6);
    struct Case {
        bool manual;
        float x, y, z;
        float azimuth, elevation;
    };
    // The voice's azimuth is atan2(-x, y), so (1, 0) gives -90 degrees here and not the -70 of
    // PanPositionToAngle. Height scales to a quarter turn: z = 0.5 becomes pi / 4.
    const Case cases[] = {
        {false, 1, 0, 1, 0, 0},  // not manual: the stored pan is not read
        {true, 1, 0, 0, -pi / 2, 0},
        {true, 0, -1, 0, -pi, 0},
        {true, -1, 1, 0.5f, pi / 4, pi / 4},
        {true, 3, 0, 2, -pi / 2, pi / 2},  // limited to the square and to straight up
    };
    // The voice is reused from case to case, so a field that is not rewritten would carry over the
    // previous pan.
    for (const Case& c : cases) {
        SyncEvent e;
        e.panManual = c.manual, e.panX = c.x, e.panY = c.y, e.panZ = c.z;
        ComputeVoicePan(v, &e);
        EXPECT_FLOAT_EQ(v.panAzimuth, c.azimuth) << c.x << " " << c.y;
        EXPECT_FLOAT_EQ(v.panElevation, c.elevation) << c.x << " " << c.y;
        EXPECT_EQ(v.panManual, c.manual);
        EXPECT_EQ(v.scatterPlaced, 0.0f);
    }
}

TEST(SpeakerGains, ScatterEventsSpreadByTheirDistanceFromTheCentre) {
    struct Case {
        bool manual;
        float x, y;
        float azimuth, spread;
    };
    const float pi = std::numbers::pi_v<float>;
    // The spreads fit atan(1 / radius) limited to 1.4: radius 1 gives pi / 4, and the corner (1,
    // -1) with radius 1.414 gives 0.6155. At the floor of 0.05 the arctangent would be 1.52, so
    // the limit applies.
    const Case cases[] = {
        {true, 0.6f, 0.8f, std::atan2(-0.6f, 0.8f), pi / 4},
        {false, 0.6f, 0.8f, 0, pi / 4},             // not manual: front, radius 1
        {true, 0, 0, 0, 1.4f},                      // centred: widest
        {true, 0.01f, 0, -pi / 2, 1.4f},            // radius floored at 0.05
        {true, 1, -1, std::atan2(-1.0f, -1.0f), 0.61547971f},
        {true, 1, 0, -pi / 2, pi / 4},
    };
    for (const Case& c : cases) {
        SyncEvent e;
        e.shape = ShapeScatter;
        e.panManual = c.manual, e.panX = c.x, e.panY = c.y;
        CachedAudio v;
        ComputeVoicePan(v, &e);
        EXPECT_NEAR(v.panAzimuth, c.azimuth, 1e-5) << c.x << " " << c.y;
        EXPECT_NEAR(v.panWidth, c.spread, 1e-5) << c.x << " " << c.y;
        EXPECT_EQ(v.scatterPlaced, 1.0f);
        EXPECT_EQ(v.spatialWeight, 1.0f);
        // The voice keeps the raw pan position beside the angles derived from it, and zero when
        // the event is not manual.
        EXPECT_EQ(v.scatterX, c.manual ? c.x : 0.0f);
        EXPECT_EQ(v.scatterW, 1.0f);
    }
}

TEST(SpeakerGains, MatchVectorPower) {
    std::vector<float> v = {3, 4};
    // Scales the second vector to the power of the first: {3, 4} has power 25 and {0, 1} has 1, so
    // the factor is 1 / 5.
    MatchVectorPower({0, 1}, v);
    EXPECT_NEAR(v[0], 0.6f, 1e-6);
    EXPECT_NEAR(v[1], 0.8f, 1e-6);
    std::vector<float> silent = {0, 0};
    // A silent vector cannot be scaled up to any power. It has to stay zero, where a plain
    // division by its power would give NaN.
    MatchVectorPower({1, 1}, silent);
    EXPECT_EQ(silent, (std::vector<float>{0, 0}));
}

TEST(SpeakerGains, Ambisonics) {
    // The components are in the order W, Y, Z, X: left is the sine and front the cosine of the
    // azimuth, and W does not depend on the direction.
    const AmbisonicGains left = SurroundPanGains(-1, 0, 0);
    EXPECT_EQ(left[0], 1.0f);
    EXPECT_NEAR(left[1], std::sin(70 * kDeg), 1e-5);
    EXPECT_EQ(left[2], 0.0f);
    EXPECT_NEAR(left[3], std::cos(70 * kDeg), 1e-5);
    // Radius 0 removes the directional part, so only W remains in the middle of the square.
    const AmbisonicGains centre = SurroundPanGains(0, 0, 0);
    EXPECT_NEAR(centre[1], 0.0f, 1e-7);
    EXPECT_NEAR(centre[3], 0.0f, 1e-7);

    AmbisonicGains up = SurroundPanGains(-1, 0, 0.5f);
    EXPECT_NEAR(up[1], left[1] * std::cos(0.5f), 1e-6);
    EXPECT_NEAR(up[2], std::sin(0.5f), 1e-6);
    AmbisonicGains capped = left;
    // Elevation is limited to straight up. Without that limit sin(3) would leave Z at about 0.14
    // instead of 1.
    ApplyAmbisonicElevation(capped, 3.0f);
    EXPECT_NEAR(capped[2], 1.0f, 1e-6);
    EXPECT_NEAR(capped[1], 0.0f, 1e-6);

    const AmbisonicGains foa = AmbisonicGainsFOA(0.3f, 0.2f);
    EXPECT_NEAR(foa[1], std::sin(0.3f) * std::cos(0.2f), 1e-6);
    EXPECT_NEAR(foa[2], std::sin(0.2f), 1e-6);
    EXPECT_NEAR(foa[3], std::cos(0.3f) * std::cos(0.2f), 1e-6);
}

TEST(SpeakerGains, LayoutSpeakerAngles) {
    std::vector<float> w;
    LayoutSpeakerAngles(k714, w);
    // Four weights for each of the 12 speakers, at speaker * 4 + component in the same W, Y, Z, X
    // order.
    ASSERT_EQ(w.size(), 48u);
    // The divisor 11 is the number of speakers without the LFE. The directional weights carry a
    // factor of 2 that W does not have.
    EXPECT_NEAR(w[0], 1.0f / 11, 1e-7);
    EXPECT_NEAR(w[1], 2 * std::sin(30 * kDeg) / 11, 1e-6);
    EXPECT_NEAR(w[3], 2 * std::cos(30 * kDeg) / 11, 1e-6);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w[3 * 4 + k], 0.0f);  // LFE
    // Speaker 8 is the left top front, at 45 degrees to the left and 0.628 radians (36 degrees)
    // up.
    EXPECT_NEAR(w[8 * 4 + 2], 2 * std::sin(0.62831855f) / 11, 1e-6);
    EXPECT_NEAR(w[8 * 4 + 1], 2 * std::sin(45 * kDeg) * std::cos(0.62831855f) / 11, 1e-6);
}

namespace {

void ExpectGains(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    // A fatal check returns only from this helper. It keeps the loop from reading past a shorter
    // vector, while the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " speaker " << i;
}

}  // namespace

TEST(SpeakerGains, VoicesFollowTheirPanOrTheirScatterSpread) {
    AudioMixerState engine;
    CachedAudio voice;
    std::vector<float> gains, right, want;

    voice.panX = 0.4f;
    voice.panY = -0.2f;
    // The voice is not a scatter mix, so the spread of 0.5 plays no part and the gains are those
    // of its position.
    VoiceSpeakerGains(engine, voice, false, k51, 0.5f, gains, right);
    SpeakerGainsForPosition(0.4f, -0.2f, 0.0f, k51, want);
    ExpectGains(gains, want, "mono pan");

    voice.panX = 0.0f;
    voice.panY = 1.0f;  // a stereo pair at the centre front: its channels on left and right
    VoiceSpeakerGains(engine, voice, true, k51, 0.5f, gains, right);
    ExpectGains(gains, {1, 0, 0, 0, 0, 0}, "stereo left");
    ExpectGains(right, {0, 1, 0, 0, 0, 0}, "stereo right");

    voice.isScatterMix = true;
    voice.panAzimuth = 0.0f;
    voice.panWidth = 30 * kDeg;
    // With azimuth 0 and a width of 30 degrees the channels point to +30 and -30, exactly where L
    // and R stand.
    VoiceSpeakerGains(engine, voice, true, k51, 1.0f, gains, right);  // all spread: the width's two directions
    ExpectGains(gains, {1, 0, 0, 0, 0, 0}, "spread left");
    ExpectGains(right, {0, 1, 0, 0, 0, 0}, "spread right");

    voice.panAzimuth = -70 * kDeg;
    VoiceSpeakerGains(engine, voice, false, k51, 0.0f, gains, right);  // no spread: the front centre
    SpeakerGainsForAngle(0.0f, 0.0f, k51, want);
    ExpectGains(gains, want, "no spread");

    std::vector<float> base, toward;
    SpeakerGainsForAngle(0.0f, 0.0f, k51, base);
    SpeakerGainsForAngle(-70 * kDeg, 0.0f, k51, toward);
    want.assign(base.size(), 0.0f);
    // Mixing alone loses power: C gets 0.25 while R and Rs get 0.75 * 0.707 = 0.530, together
    // 0.625. MatchVectorPower then scales by 1.265 to 0.316 and 0.671, which brings the power back
    // to the base's 1.
    for (size_t i = 0; i < base.size(); ++i) want[i] = 0.75f * toward[i] + 0.25f * base[i];
    MatchVectorPower(base, want);
    VoiceSpeakerGains(engine, voice, false, k51, 0.75f, gains, right);
    ExpectGains(gains, want, "blend at the base's power");
}

TEST(SpeakerGains, ScatterElevationIsLiftedAfterwardsWhenThePanIsManual) {
    AudioMixerState engine;
    CachedAudio voice;
    voice.isScatterMix = true;
    voice.panAzimuth = 20 * kDeg;
    voice.panElevation = 0.8f;
    std::vector<float> gains, right, want;

    VoiceSpeakerGains(engine, voice, false, k714, 1.0f, gains, right);
    SpeakerGainsForAngle(20 * kDeg, 0.8f, k714, want);
    std::vector<float> base;
    SpeakerGainsForAngle(0.0f, 0.0f, k714, base);
    // The reference is the unraised front centre, so the raised direction is brought to the same
    // overall power.
    MatchVectorPower(base, want);
    ExpectGains(gains, want, "automatic: elevation in the direction");

    voice.panManual = true;
    VoiceSpeakerGains(engine, voice, false, k714, 1.0f, gains, right);
    SpeakerGainsForAngle(20 * kDeg, 0.0f, k714, want);
    // For a manual pan the order matters: first match the power of the flat gains, then lift the
    // result. The automatic case above has the elevation in the direction before matching.
    MatchVectorPower(base, want);
    SpeakerGainForDirection(want, 20 * kDeg, 0.8f, k714);
    ExpectGains(gains, want, "manual: lifted afterwards");

    voice.panWidth = 40 * kDeg;  // a stereo mix lifts each channel toward its own side
    VoiceSpeakerGains(engine, voice, true, k714, 1.0f, gains, right);
    std::vector<float> wantRight, baseRight;
    // In stereo the power references are the front pair at +30 and -30 degrees, one for each
    // channel, while the scatter directions are the azimuth plus and minus the width: 20 + 40 = 60
    // and 20 - 40 = -20.
    SpeakerGainsForAngle(30 * kDeg, 0.0f, k714, base);
    SpeakerGainsForAngle(-30 * kDeg, 0.0f, k714, baseRight);
    SpeakerGainsForAngle(60 * kDeg, 0.0f, k714, want);
    SpeakerGainsForAngle(-20 * kDeg, 0.0f, k714, wantRight);
    MatchVectorPower(base, want);
    MatchVectorPower(baseRight, wantRight);
    SpeakerGainForDirection(want, 60 * kDeg, 0.8f, k714);
    SpeakerGainForDirection(wantRight, -20 * kDeg, 0.8f, k714);
    ExpectGains(gains, want, "manual stereo left");
    ExpectGains(right, wantRight, "manual stereo right");
}
