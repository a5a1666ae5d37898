/*
 * Pins how the channels of a voice are spread over the speakers of a layout, how speaker roles
 * become first-order ambisonic gains, and how large the reverb send is. Gain rows hold one row per
 * voice channel and one column per speaker. RoleGainMatrix fills them and PanVoiceOverLayout
 * rewrites them in place, so each panning case fills them anew before it pans.
 */
#include "delivery/render/VoiceLayoutGains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>

#include "delivery/SpeakerLayout.h"
#include "library/ChannelRoles.h"

namespace {

// The size check is fatal so that the loop cannot read past a shorter row. It leaves this helper
// alone; the calling test runs on.
void ExpectRow(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " channel " << i;
}

float RowPower(const std::vector<float>& row) { return std::inner_product(row.begin(), row.end(), row.begin(), 0.0f); }

}  // namespace

TEST(VoiceOutputChannels, AnLfeSendIsSharedBetweenTheRowsOnTheFirstLfeChannel) {
    CachedAudio voice;
    const SpeakerLayout l51 = MakeSpeakerLayout(kLayoutCode51);
    const GainRows plain = VoiceOutputChannels(voice, true, l51, 0, 0.0f);
    const GainRows sent = VoiceOutputChannels(voice, true, l51, 0, 0.5f);
    ASSERT_EQ(sent.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        // The send of 0.5 is split into 0.25 for each of the two rows, so a sound present in both
        // channels reaches the LFE at 0.5, as the single mono row below does.
        EXPECT_FLOAT_EQ(sent[r][kRoleLFE] - plain[r][kRoleLFE], 0.25f) << r;
        for (size_t c = 0; c < 6; ++c)
            if (c != kRoleLFE) {
                EXPECT_EQ(sent[r][c], plain[r][c]) << r << " " << c;
            }
    }
    const GainRows mono = VoiceOutputChannels(voice, false, l51, 0, 0.5f);
    ASSERT_EQ(mono.size(), 1u);
    EXPECT_FLOAT_EQ(mono[0][kRoleLFE], 0.5f);
    const SpeakerLayout stereo = MakeSpeakerLayout(kLayoutCodeStereo);
    // A stereo layout has no LFE column to take the send, which is dropped.
    const GainRows none = VoiceOutputChannels(voice, true, stereo, 0, 0.5f);
    ExpectRow(none[0], {1, 0}, "stereo layout, left");
    ExpectRow(none[1], {0, 1}, "stereo layout, right");
}

TEST(PanVoiceOverLayout, PositionPanScatterSpreadOrRolesOnly) {
    const SpeakerLayout l51 = MakeSpeakerLayout(kLayoutCode51);
    CachedAudio voice;
    voice.panX = 0.0f;
    voice.panY = 1.0f;
    GainRows rows;
    RoleGainMatrix(rows, {kRoleC}, l51);
    PanVoiceOverLayout(rows, voice, 1, 6, l51, 1.0f, 0.0f, true);
    std::vector<float> want;
    SpeakerGainsForPosition(0.0f, 1.0f, 0.0f, l51.roles, want);
    ExpectRow(rows[0], want, "position");

    // panX and panY keep their values, but a Scatter mix is placed by panAzimuth instead.
    voice.isScatterMix = true;
    voice.panAzimuth = 0.0f;
    RoleGainMatrix(rows, {kRoleC}, l51);
    PanVoiceOverLayout(rows, voice, 1, 6, l51, 1.0f, 0.0f, true);
    SpeakerGainsForAngle(0.0f, 0.0f, l51.roles, want);
    ExpectRow(rows[0], want, "scatter at the front: the C row's power");

    voice.panAzimuth = 1.2f;  // a Scatter mix in Stereo: each row at its role row's power
    voice.panWidth = 0.3f;
    const SpeakerLayout stereo = MakeSpeakerLayout(kLayoutCodeStereo);
    RoleGainMatrix(rows, {kRoleL, kRoleR}, stereo);
    PanVoiceOverLayout(rows, voice, 2, 2, stereo, 1.0f, 0.0f, true);
    EXPECT_NEAR(RowPower(rows[0]), 1.0f, 1e-5f);
    EXPECT_NEAR(RowPower(rows[1]), 1.0f, 1e-5f);
    EXPECT_GT(rows[0][0], rows[0][1]);  // turned to the left

    voice.isScatterMix = false;
    voice.panX = 1.0f;  // a voice that is not pannable is routed by its roles only
    RoleGainMatrix(rows, {kRoleL, kRoleR, kRoleC}, l51);
    const GainRows before = rows;
    PanVoiceOverLayout(rows, voice, 3, 6, l51, 1.0f, 0.0f, false);
    EXPECT_EQ(rows, before);
}

TEST(EncodeRolesFOA, ChannelsGoToTheirRoleDirections) {
    // The four gains are the omnidirectional W, then left, up and front. A direction at azimuth a
    // on the horizon gives 1, sin a, 0, cos a, with left positive: Rs at -110 degrees is about 1,
    // -0.94, 0, -0.34.
    const std::vector<AmbisonicGains> one = EncodeRolesFOA(1, true, {kRoleNone});
    ExpectRow({one[0].begin(), one[0].end()}, {1, 0, 0, 1}, "single channel at the front");
    const float s = std::sin(std::numbers::pi_v<float> / 6), c = std::cos(std::numbers::pi_v<float> / 6);
    const std::vector<AmbisonicGains> pair = EncodeRolesFOA(2, true, {kRoleL, kRoleR});
    ExpectRow({pair[1].begin(), pair[1].end()}, {1, -s, 0, c}, "pair right at -30");
    const std::vector<AmbisonicGains> six = EncodeRolesFOA(6, false, MakeSpeakerLayout(kLayoutCode51).roles);
    ASSERT_EQ(six.size(), 6u);
    ExpectRow({six[kRoleLFE].begin(), six[kRoleLFE].end()}, {1, 0, 0, 0}, "LFE to W only");
    ExpectRow({six[kRoleL].begin(), six[kRoleL].end()}, {1, s, 0, c}, "L at +30");
    const float b = 110.0f * std::numbers::pi_v<float> / 180.0f;
    ExpectRow({six[kRoleRs].begin(), six[kRoleRs].end()}, {1, -std::sin(b), 0, std::cos(b)}, "Rs at -110");
    const std::vector<AmbisonicGains> height = EncodeRolesFOA(3, false, {kRoleC, kRoleLtf, kRoleNone});
    ExpectRow({height[1].begin(), height[1].end()}, {1, 0, 0, 0}, "height role to W only");
}

TEST(EncodeRolesFOA, ElevationTiltsARowUp) {
    AmbisonicGains g = AmbisonicGainsFOA(0.7f, 0.0f);
    // Straight up, the left and front parts shrink by cos 90 = 0 and the up part takes the whole
    // of W. The tolerance covers pi / 2 not being exact in a float.
    ApplyAmbisonicElevation(g, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(g[1], 0.0f, 1e-6f);
    EXPECT_NEAR(g[3], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(g[2], g[0]);
}

TEST(ReverbSendAmount, RoomWeightAndScatterScaleTheSend) {
    struct Case {
        float room, weight, scatter, want;
    };
    // The send is room * 0.72 * (0.7 + 0.3 * weight) * (0.68 + 0.32 * scatter), with room held to
    // 0..1 and the result to at most 0.67. The row of halves gives 0.5 * 0.72 * 0.85 * 0.84 =
    // 0.257.
    const Case cases[] = {
        {1, 1, 1, 0.67f},  // 0.72, capped
        {1, 0, 0, 0.72f * 0.7f * 0.68f},
        {0.5f, 0.5f, 0.5f, 0.5f * 0.72f * 0.85f * 0.84f},
        {3, 0, 0, 0.72f * 0.7f * 0.68f},  // the room amount is capped at 1
        {0, 1, 1, 0.0f},
        {-1, 1, 1, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(ReverbSendAmount(c.room, c.weight, c.scatter), c.want, 1e-5f) << c.room;
    EXPECT_NEAR(ReverbSendAmount(1, 0, 0), 0.3427f, 1e-4f);
}
