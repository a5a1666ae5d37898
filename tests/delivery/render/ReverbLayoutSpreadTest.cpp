/*
 * Tests the step that spreads a left and right reverb send over a speaker layout, and the step
 * that mixes reverb return channels into one. Seeded noise goes through the code under test, and
 * the expected samples are rebuilt beside it from the same diffusers, seeds and gains. The sends
 * are high-passed in place, so the expectations read left and right after the call, not before.
 * Output buffers are added to, not overwritten, so their starting level matters. A streaming form,
 * begun once and then fed in order, must match the whole-range call bit for bit.
 */
#include "delivery/render/ReverbLayoutSpread.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/ReverbDirections.h"
#include "engine/SpeakerGains.h"
#include "library/ChannelRoles.h"

namespace {

constexpr int32_t kSpreadRate = 48000;

// One linear congruential step per sample; the top 24 bits over 2^24 give values from -0.5 up to,
// but not including, 0.5, which a float holds exactly. The same seed gives the same noise, so a
// failure repeats.
std::vector<float> SpreadNoise(size_t n, uint32_t seed) {
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// Owns a zeroed buffer per channel and the raw pointer list that the spread calls take. The
// pointers aim into buffers, so a copy of the struct would still point at the original's samples.
struct SpreadOutputs {
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
    SpreadOutputs(size_t channels, size_t n) : buffers(channels, std::vector<float>(n, 0.0f)) {
        for (std::vector<float>& b : buffers) pointers.push_back(b.data());
    }
};

// Gives roles.size() when the layout lacks the role, which ExpectSpeakerFeeds checks for before it
// indexes.
size_t ChannelOfRole(const SpeakerLayout& layout, int32_t role) {
    return static_cast<size_t>(std::find(layout.roles.begin(), layout.roles.end(), role) - layout.roles.begin());
}

TEST(ReverbLayoutSpread, DiffuserLengthsComeFromTheSeed) {
    struct Case {
        uint32_t n;
        std::array<size_t, 4> lengths;
    } cases[] = {{0, {60, 87, 141, 166}}, {1, {51, 75, 128, 158}}};
    EXPECT_EQ(ReverbDiffuserSeed(1), 0x24234428u);
    for (const Case& c : cases) {
        Diffuser d;
        ResetDiffuser(d, ReverbDiffuserSeed(c.n));
        for (int k = 0; k < 4; ++k) EXPECT_EQ(d.stages[k].line.size(), c.lengths[k]) << c.n << " " << k;
    }
    // An allpass stage: y = d[w] - 0.6x, d[w] = 0.6y + x.
    Diffuser d;
    ResetDiffuser(d, 0);
    // With empty delay lines an impulse meets only the -0.6x path of the four stages: -0.6 to the
    // fourth power is 0.1296.
    EXPECT_FLOAT_EQ(DiffuseSample(d, 1.0f), -0.6f * -0.6f * -0.6f * -0.6f);
}

// Each speaker's feed is its own diffuser over its mix of the high-passed sends.
void ExpectSpeakerFeeds(int32_t code, size_t fedCount, const std::vector<std::pair<int32_t, float>>& sides) {
    const SpeakerLayout& layout = LayoutChannelList(code);
    const size_t n = 4000;
    std::vector<float> left = SpreadNoise(n, 1), right = SpreadNoise(n, 2);
    SpreadOutputs out(layout.roles.size(), n);
    // Filters left and right in place, so the loop below reads the high-passed sends that the
    // speakers were fed.
    SpreadReverbSends(left.data(), right.data(), static_cast<int64_t>(n), kSpreadRate, layout, out.pointers.data());
    // Shares of equal power: fedCount speakers at √(1/fedCount) add up to a power of 1. The LFE is
    // not counted, hence 5 for 5.1 and 11 for 7.1.4.
    const float share = std::sqrt(1.0f / static_cast<float>(fedCount));
    for (const auto& [role, h] : sides) {
        SCOPED_TRACE(role);
        const size_t c = ChannelOfRole(layout, role);
        ASSERT_LT(c, layout.roles.size());
        Diffuser d;
        // The seed follows the channel's index in the layout, not its role, so reordering the
        // roles would change what a speaker plays.
        ResetDiffuser(d, ReverbDiffuserSeed(static_cast<uint32_t>(c)));
        for (size_t i = 0; i < n; ++i) {
            const float want = share * DiffuseSample(d, (1.0f - h) * right[i] + h * left[i]);
            ASSERT_NEAR(out.buffers[c][i], want, 1e-6f) << i;
        }
    }
}

TEST(ReverbLayoutSpread, EachSpeakerHearsTheSendsByItsSide) {
    // The weight of the left send is 0.5 + 0.5 sin(azimuth), left positive: 0.75 for L at 30°, 0.5
    // for C in front, about 0.030 for Rs at -110°. The right send gets the rest.
    ExpectSpeakerFeeds(kLayoutCode51, 5, {{kRoleC, 0.5f}, {kRoleL, 0.75f}, {kRoleR, 0.25f}, {kRoleRs, 0.5f - 0.5f * std::sin(110.0f * 3.14159265f / 180.0f)}});
    EXPECT_NEAR(std::sqrt(1.0f / 5.0f), 0.447f, 5e-4f);
    ExpectSpeakerFeeds(kLayoutCode714, 11, {{kRoleLtr, 0.8535534f}, {kRoleRtf, 0.1464466f}});

    // LFE gets nothing; silent sends change nothing.
    const SpeakerLayout& layout = LayoutChannelList(kLayoutCode51);
    std::vector<float> zeros(512, 0.0f), zeros2(512, 0.0f);
    SpreadOutputs out(layout.roles.size(), 512);
    // A level other than 0 tells adding from overwriting: a call that wrote its zeros would wipe
    // the 0.25.
    for (auto& b : out.buffers) std::fill(b.begin(), b.end(), 0.25f);
    SpreadReverbSends(zeros.data(), zeros2.data(), 512, kSpreadRate, layout, out.pointers.data());
    for (const auto& b : out.buffers) EXPECT_EQ(b, std::vector<float>(512, 0.25f));
    std::vector<float> noise = SpreadNoise(512, 3), noise2 = SpreadNoise(512, 4);
    SpreadReverbSends(noise.data(), noise2.data(), 512, kSpreadRate, layout, out.pointers.data());
    EXPECT_EQ(out.buffers[ChannelOfRole(layout, kRoleLFE)], std::vector<float>(512, 0.25f));
}

TEST(ReverbLayoutSpread, DirectCurrentIsRemovedBeforeTheSpeakers) {
    const SpeakerLayout& layout = LayoutChannelList(kLayoutCode51);
    const size_t n = 48000;
    std::vector<float> left(n, 0.5f), right(n, -0.25f);
    SpreadOutputs out(layout.roles.size(), n);
    SpreadReverbSends(left.data(), right.data(), static_cast<int64_t>(n), kSpreadRate, layout, out.pointers.data());
    EXPECT_NEAR(left[0], 0.5f * (1.0f - 0.00025f), 0.01f);  // the first sample passes almost whole
    // By the last 1000 samples the high-pass has run for almost a second and its start-up step has
    // died away.
    for (size_t i = n - 1000; i < n; ++i) {
        ASSERT_NEAR(left[i], 0.0f, 5e-5f);  // below -80 dB of the offset
        ASSERT_NEAR(out.buffers[0][i], 0.0f, 5e-5f);
    }
}

TEST(ReverbLayoutSpread, AmbiXGetsAWideImage) {
    const SpeakerLayout& layout = LayoutChannelList(kLayoutCodeAmbiX);
    ASSERT_TRUE(layout.ambisonic);
    const size_t n = 1000;
    std::vector<float> left = SpreadNoise(n, 5), right = SpreadNoise(n, 6);
    SpreadOutputs out(4, n);
    SpreadReverbSends(left.data(), right.data(), static_cast<int64_t>(n), kSpreadRate, layout, out.pointers.data());
    Diffuser dl, dr;
    ResetDiffuser(dl, ReverbDiffuserSeed(0));
    ResetDiffuser(dr, ReverbDiffuserSeed(1));
    const float rad = 3.14159265f / 180.0f;
    const AmbisonicGains eL = AmbisonicGainsFOA(90.0f * rad, 15.0f * rad), eR = AmbisonicGainsFOA(-90.0f * rad, 15.0f * rad);
    for (size_t i = 0; i < n; ++i) {
        const float l = DiffuseSample(dl, left[i]), r = DiffuseSample(dr, right[i]);
        // No √(1/n) share applies here: the two diffused sends are encoded at full gain, left at
        // +90° and right at -90°, both 15° up.
        for (int c = 0; c < 4; ++c) ASSERT_NEAR(out.buffers[c][i], l * eL[c] + r * eR[c], 1e-6f) << c << " " << i;
    }
}

TEST(ReverbLayoutSpread, BlocksOfAnySizeGiveTheWholeRange) {
    for (int32_t code : {kLayoutCode51, kLayoutCode714, kLayoutCodeAmbiX}) {
        SCOPED_TRACE(code);
        const SpeakerLayout& layout = LayoutChannelList(code);
        const size_t n = 5000;
        std::vector<float> left = SpreadNoise(n, 7), right = SpreadNoise(n, 8);
        std::vector<float> l2 = left, r2 = right;
        SpreadOutputs whole(layout.roles.size(), n), blocks(layout.roles.size(), n);
        SpreadReverbSends(left.data(), right.data(), static_cast<int64_t>(n), kSpreadRate, layout,
                          whole.pointers.data());
        ReverbSpreadState state;
        // Filter and diffuser memory lives in the state, so it is begun once; beginning again at a
        // block would restart the delay lines and break the match.
        BeginReverbSpread(state, kSpreadRate, layout);
        // 5000 samples make 15 blocks of 333 and a last one of 5. The send and output pointers
        // both move on by the same offset.
        for (size_t at = 0; at < n; at += 333) {
            std::vector<float*> p;
            for (auto& b : blocks.buffers) p.push_back(b.data() + at);
            SpreadReverbSendsBlock(state, l2.data() + at, r2.data() + at, std::min<int64_t>(333, n - at), p.data());
        }
        EXPECT_EQ(l2, left);
        EXPECT_EQ(whole.buffers, blocks.buffers);
    }
}

TEST(ReverbLayoutSpread, ReturnsArriveFromTheirDirections) {
    const size_t n = 300;
    std::vector<std::vector<float>> returns;
    for (uint32_t k = 0; k < 8; ++k) returns.push_back(SpreadNoise(n, 10 + k));
    returns[3].resize(200);  // a shorter channel adds only what it holds

    const SpeakerLayout& ambix = LayoutChannelList(kLayoutCodeAmbiX);
    SpreadOutputs a(4, n);
    MixReverbReturnToLayout(returns, static_cast<int64_t>(n), ambix, a.pointers.data());
    for (size_t j = 0; j < n; ++j) {
        float w = 0.0f;
        // The first AmbiX channel takes a source at gain 1 from any direction, so only the return
        // gain √(2/8) = 0.5 is left. The shorter channel drops out from sample 200.
        for (const auto& r : returns) w += j < r.size() ? 0.5f * r[j] : 0.0f;
        ASSERT_NEAR(a.buffers[0][j], w, 1e-5f);
    }

    const SpeakerLayout& layout = LayoutChannelList(kLayoutCode714);
    SpreadOutputs s(layout.roles.size(), n);
    // Mixes 100 of the 300 samples: index 50 must hold the sum, and index 100, the first one past
    // the end, must stay 0.
    MixReverbReturnToLayout(returns, 100, layout, s.pointers.data());
    std::vector<float> want(layout.roles.size(), 0.0f);
    const float rad = 3.14159265358979f / 180.0f;
    for (int k = 0; k < 8; ++k) {
        std::vector<float> gains;
        SpeakerGainsForAngle(kReverbReturnDirectionTable[k].azimuth * rad, kReverbReturnDirectionTable[k].elevation * rad,
                             layout.roles, gains);
        for (size_t c = 0; c < layout.roles.size(); ++c) {
            // Gains up to 1e-6 are left out of the sum; the difference is far below the 1e-5
            // tolerance.
            if (0.5f * gains[c] > 1e-6f) want[c] += 0.5f * gains[c] * returns[k][50];
        }
    }
    for (size_t c = 0; c < layout.roles.size(); ++c) {
        EXPECT_NEAR(s.buffers[c][50], want[c], 1e-5f) << c;
        EXPECT_EQ(s.buffers[c][100], 0.0f);
    }

    // Two return channels: √(2/2) = 1, and nothing for none.
    SpreadOutputs two(4, n);
    const float* pair[2] = {returns[0].data(), returns[1].data()};
    MixReverbReturnToLayout(pair, 2, static_cast<int64_t>(n), ambix, two.pointers.data());
    EXPECT_NEAR(two.buffers[0][7], returns[0][7] + returns[1][7], 1e-6f);
    MixReverbReturnToLayout(pair, 0, static_cast<int64_t>(n), ambix, two.pointers.data());
    EXPECT_NEAR(two.buffers[0][7], returns[0][7] + returns[1][7], 1e-6f);
}

}  // namespace
