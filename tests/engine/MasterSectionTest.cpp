/*
 * Checks the last stage of the mixer: soft clipping, limiting, gain and mutes, along with the
 * preview clip that is mixed in next to the voices. The master tests pass buffers in place through
 * one engine, whose limiter envelope lives on between calls. The preview tests first publish a
 * clip into a slot, then mix it to stereo or onto the monitor buses and compare each channel's
 * share. Expected values follow from the role of each clip channel and the gains set on the
 * engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"
#include "tests/engine/TestRate.h"

namespace {

constexpr int kFrames = 512;

std::unique_ptr<AudioMixerState> MasterEngine() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, 0);
    return engine;
}

// Publishes an interleaved clip at the engine rate.
void Publish(AudioMixerState& engine, const std::vector<float>& samples, int channels, const int32_t* roles) {
    // Takes the slot after the current one, wrapping round, and makes it current only once its
    // samples, channel count and roles are filled in.
    const int slot = (engine.previewCurrent.load() + 1) % kPreviewSlots;
    engine.previewSlots[slot].samples = samples;
    engine.previewSlots[slot].channels = channels;
    for (int c = 0; c < channels; ++c) engine.previewSlots[slot].roles[c] = roles ? roles[c] : kRoleNone;
    engine.previewRate = kRate;
    engine.previewPosition = 0;
    engine.previewCurrent = slot;
    engine.previewGeneration.fetch_add(1);
    // The length counts frames, not samples, and is set last: 24 samples in six channels make 4.
    engine.previewLength = static_cast<int32_t>(samples.size() / channels);
}

}  // namespace

TEST(MasterSection, SoftClipStaysBelowItsCeiling) {
    EXPECT_EQ(SoftClip(0.5f), 0.5f);
    EXPECT_EQ(SoftClip(-0.84f), -0.84f);
    // Up to 0.84 a sample passes unchanged. Above that the excess is bent by tanh: 0.9 is 0.06
    // over, which gives tanh(0.06 / 0.1) and a result near 0.867. The curve can approach 0.84 +
    // 0.051 = 0.891 but not exceed it.
    EXPECT_NEAR(SoftClip(0.9f), 0.84f + 0.051f * std::tanh(0.6f), 1e-6);
    EXPECT_NEAR(SoftClip(-0.9f), -SoftClip(0.9f), 1e-7);
    EXPECT_LE(SoftClip(100.0f), 0.891f);
}

// The parameter picks the engine: true for one that went through Reset, false for one just
// constructed.
class MasterSectionLimiter : public ::testing::TestWithParam<bool> {};

// A fresh engine limits as one reset for a project does.
TEST_P(MasterSectionLimiter, FullScaleSineIsLimited) {
    auto engine = GetParam() ? MasterEngine() : std::make_unique<AudioMixerState>();
    std::vector<float> l(kFrames), r(kFrames);
    float peak = 0.0f;
    for (int buffer = 0; buffer < 40; ++buffer) {
        for (int i = 0; i < kFrames; ++i) {
            // The phase runs on across buffers, so the limiter sees one unbroken 1 kHz sine with
            // no step at each 512-frame boundary.
            l[i] = r[i] = std::sin(2 * std::numbers::pi * 1000.0 * (buffer * kFrames + i) / kRate);
        }
        engine->ApplyMasterSection(l.data(), r.data(), kFrames);
        for (int i = 0; i < kFrames; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    }
    EXPECT_LT(peak, 0.891f);
    // The 2 ms attack catches most of each peak: the envelope rides just under 1.
    EXPECT_NEAR(engine->meters.gainReduction, 0.135f, 0.02f);
    EXPECT_NEAR(engine->limiterEnvelope, 1.0f, 0.05f);
}

INSTANTIATE_TEST_SUITE_P(ResetOrFresh, MasterSectionLimiter, ::testing::Bool());

TEST(MasterSection, MonitorGainNonFiniteSamplesAndMutes) {
    auto engine = MasterEngine();
    std::vector<float> l = {0.4f, std::numeric_limits<float>::quiet_NaN(), 0.2f};
    std::vector<float> r = {std::numeric_limits<float>::infinity(), 0.1f, -0.2f};
    engine->monitorGain = 0.5f;
    // Only the bad sample is silenced: in frame 1 the left NaN becomes 0 while the right 0.1 still
    // comes out as 0.05. The envelope must stay finite too, because a NaN held in it would spread
    // to every later sample.
    engine->ApplyMasterSection(l.data(), r.data(), 3);
    EXPECT_EQ(l, (std::vector<float>{0.2f, 0.0f, 0.1f}));
    EXPECT_EQ(r, (std::vector<float>{0.0f, 0.05f, -0.1f}));
    EXPECT_TRUE(std::isfinite(engine->limiterEnvelope));
    engine->masterMuted = true;
    engine->ApplyMasterSection(l.data(), r.data(), 3);
    EXPECT_EQ(l, (std::vector<float>(3, 0.0f)));
}

TEST(MasterSection, PreviewFoldsByRole) {
    const int32_t roles51[] = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};
    struct Case {
        int channel;  // the one channel holding signal
        float left, right;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0.7071f, 0.7071f}, {3, 0, 0}, {4, 0.7071f, 0}, {5, 0, 0.7071f}};
    // Front channels go to their own side whole, the centre to both at 0.7071, surrounds to their
    // own side at 0.7071, and LFE is left out.
    for (const Case& c : cases) {
        auto engine = MasterEngine();
        std::vector<float> clip(6 * 4, 0.0f);
        for (int f = 0; f < 4; ++f) clip[f * 6 + c.channel] = 0.5f;
        Publish(*engine, clip, 6, roles51);
        std::vector<float> l(8, 0.0f), r(8, 0.0f);
        // Eight frames are asked of a four-frame clip: the rest stays silent and the position
        // stops at 4.
        engine->MixPreview(l.data(), r.data(), 8);
        EXPECT_NEAR(l[1], 0.5f * c.left, 1e-4) << c.channel;
        EXPECT_NEAR(r[1], 0.5f * c.right, 1e-4) << c.channel;
        EXPECT_EQ(l[4], 0.0f);  // the clip ran out
        EXPECT_EQ(engine->previewPosition.load(), 4);
    }
}

TEST(MasterSection, PreviewGainRateAndMono) {
    auto engine = MasterEngine();
    Publish(*engine, {0.0f, 1.0f, 0.0f, -1.0f}, 1, nullptr);
    engine->previewRate = kRate / 2;  // each clip frame lasts two output frames
    // The length is counted in output frames: four clip frames at half the rate last eight.
    engine->previewLength = 8;
    engine->masterGain = 0.5f;
    engine->previewTrimDb = -6.0206f;
    engine->previewGroup = 3;
    engine->groupGains[3] = 2.0f;
    std::vector<float> l(8, 0.0f);
    engine->MixPreview(l.data(), nullptr, 8);
    // Master gain 0.5, trim of -6.02 dB or 0.5, and group gain 2 multiply to 0.5.
    const float g = 0.5f * 0.5f * 2.0f;
    // Odd output frames fall halfway between two clip frames and take their mean, so frame 1 is (0
    // + 1) / 2 = 0.5. The last one has no next frame to blend with and holds -1.
    const float expect[] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(l[i], expect[i] * g, 1e-4) << i;
}

TEST(MasterSection, MultichannelPreviewRoutesByRole) {
    const int32_t stereoBuses[] = {kRoleL, kRoleR};
    const int32_t fiveOne[] = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};
    const int32_t roles714[] = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs};
    struct Case {
        const int32_t* buses;
        int busCount;
        int32_t clipRole;  // kRoleNone: a one-channel clip
        int bus[2];
        float gain[2];
    } cases[] = {
        {fiveOne, 6, kRoleNone, {0, 1}, {1, 1}},             // mono into left and right at full gain
        {fiveOne + 2, 1, kRoleNone, {2, -1}, {1, 0}},        // no pair: the centre
        {fiveOne, 6, kRoleLrs, {4, -1}, {0.7071f, 0}},       // rear left falls back to the side
        {roles714, 8, kRoleLrs, {6, -1}, {1, 0}},            // its own bus
        {stereoBuses, 2, kRoleC, {0, 1}, {0.7071f, 0.7071f}},
        {stereoBuses, 2, kRoleLFE, {-1, -1}, {0, 0}},        // dropped
        {stereoBuses, 2, kRoleLtf, {0, -1}, {0.7071f, 0}},
        {fiveOne + 2, 1, kRoleR, {2, -1}, {0.7071f, 0}},     // right without a bus: the centre
    };
    for (const Case& c : cases) {
        auto engine = MasterEngine();
        const bool mono = c.clipRole == kRoleNone;
        const int32_t roles[] = {c.clipRole, kRoleL};
        // A clip with a role gets a silent second channel, because a one-channel clip would take
        // the mono route instead of being placed by its role.
        std::vector<float> clip = mono ? std::vector<float>{0.5f, 0.5f} : std::vector<float>{0.5f, 0.0f, 0.5f, 0.0f};
        Publish(*engine, clip, mono ? 1 : 2, roles);
        for (auto& bus : engine->monitorBuses) std::fill(bus.begin(), bus.end(), 0.0f);
        const int offset = static_cast<int>(c.buses - fiveOne);
        // For the centre-only row the table says bus 2, but the engine sees a list of one, so the
        // signal is expected on bus 0.
        const int shift = c.buses == fiveOne + 2 ? 2 : 0;  // bus indices in the case count from the full list
        engine->MixPreviewMultichannel(c.buses, c.busCount, 4);
        // Looks at every monitor bus, also those past busCount, so signal that strays onto an
        // unused bus fails the case.
        for (int b = 0; b < kMonitorBuses; ++b) {
            float expect = 0.0f;
            for (int k = 0; k < 2; ++k) {
                if (c.bus[k] >= 0 && c.bus[k] - shift == b) expect += 0.5f * c.gain[k];
            }
            EXPECT_NEAR(engine->monitorBuses[b][0], expect, 1e-4) << c.clipRole << " bus " << b << " " << offset;
        }
        EXPECT_EQ(engine->previewPosition.load(), 2);
    }
}

TEST(MasterSection, MultichannelMasterInterleavesThroughTheMap) {
    auto engine = MasterEngine();
    const int buses = 3;
    // The buses hold 0.1, 0.2 and 0.3. With monitor gain 2 and the first two swapped by the
    // routing, a frame reads 0.4, 0.2, 0.6.
    for (int j = 0; j < buses; ++j) std::fill(engine->monitorBuses[j].begin(), engine->monitorBuses[j].begin() + 4, 0.1f * (j + 1));
    engine->monitorBuses[1][2] = std::numeric_limits<float>::quiet_NaN();
    engine->dspPrepared = true;
    engine->activeRouting = {1, 0, 7};  // bus 2's entry is out of range: it keeps its own place
    engine->monitorGain = 2.0f;
    std::vector<float> out(4 * buses, -1.0f);
    EXPECT_FALSE(engine->ApplyMasterSectionMultichannel(out.data(), buses, 4));
    EXPECT_NEAR(out[0 * buses + 1], 0.2f, 1e-6);
    EXPECT_NEAR(out[0 * buses + 0], 0.4f, 1e-6);
    EXPECT_NEAR(out[3 * buses + 2], 0.6f, 1e-6);
    // Bus 1 is routed to channel 0, so its NaN in frame 2 shows up there, as zero.
    EXPECT_EQ(out[2 * buses + 0], 0.0f);  // the NaN
    EXPECT_NEAR(engine->meters.channels[2], 0.6f, 1e-6);
    EXPECT_EQ(engine->meters.channels[5], 0.0f);
    EXPECT_EQ(engine->meters.channelCount, 3);
    // The left peak reads 0.6, the level of bus 2, not just the 0.2 of the left bus.
    EXPECT_NEAR(engine->meters.peakLeft, 0.6f, 1e-6);
    engine->masterMuted = true;
    // The result tells whether the output was muted: false for the sounding pass above, true here,
    // with samples and peak meter at zero.
    EXPECT_TRUE(engine->ApplyMasterSectionMultichannel(out.data(), buses, 4));
    EXPECT_EQ(out, std::vector<float>(4 * buses, 0.0f));
    EXPECT_EQ(engine->meters.peakLeft, 0.0f);
}
