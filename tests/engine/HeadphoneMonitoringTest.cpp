#include "engine/HeadphoneMonitoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "tests/engine/TestRate.h"

namespace {

float Coef(double hz) { return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * hz / kRate)); }

// The cutoff a one-pole coefficient stands for.
double Cutoff(float coef) { return -std::log(1.0 - coef) * kRate / (2.0 * std::numbers::pi); }

std::unique_ptr<MonitorChain> Chain(std::vector<int32_t> roles) {
    auto chain = std::make_unique<MonitorChain>();
    chain->Configure(roles, kRate);
    return chain;
}

struct Ears {
    std::vector<float> left, right;
};

// One channel's bed through the chain; a mono input.
Ears Fold(MonitorChain& chain, const std::vector<float>& bed, int stride) {
    const int frames = static_cast<int>(bed.size()) / stride;
    Ears e{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
    chain.Process(bed.data(), stride, frames, e.left.data(), e.right.data());
    return e;
}

}  // namespace

TEST(MonitorChain, ChannelModelsFollowTheSpeakerDirections) {
    const auto chain = Chain({kRoleL, kRoleRs, kRoleC, kRoleLFE, kRoleLtf, kRoleNone});
    EXPECT_EQ(chain->activeChannels, 6);
    EXPECT_FLOAT_EQ(chain->splitCoef, Coef(1200));

    const MonitorChannelModel& l = chain->channelModels[0];
    EXPECT_TRUE(l.active && !l.direct && l.leftNear && !l.heightEq);
    EXPECT_EQ(l.delay, 18);
    EXPECT_FLOAT_EQ(l.nearGain, 1.0f);
    EXPECT_NEAR(l.farGain, 0.74f, 1e-6f);
    EXPECT_NEAR(Cutoff(l.farCoef), 2800.0, 0.01);
    EXPECT_FLOAT_EQ(l.nearCoef, Coef(16000));

    const MonitorChannelModel& rs = chain->channelModels[1];
    EXPECT_FALSE(rs.leftNear);
    EXPECT_EQ(rs.delay, 35);
    EXPECT_FLOAT_EQ(rs.nearGain, 0.92f);
    EXPECT_NEAR(Cutoff(rs.nearCoef), 6606.0, 1.0);
    EXPECT_NEAR(Cutoff(rs.farCoef), 583.0, 1.0);
    EXPECT_NEAR(rs.farGain, (1 - 0.52 * std::sin(110 * std::numbers::pi / 180)) * 0.92, 1e-5);

    const MonitorChannelModel& c = chain->channelModels[2];
    EXPECT_TRUE(c.leftNear);
    EXPECT_EQ(c.delay, 0);
    EXPECT_FLOAT_EQ(c.farGain, 1.0f);
    EXPECT_NEAR(Cutoff(c.farCoef), 9550.0, 0.1);

    for (int j : {3, 5}) {  // "LFE" and a role without a direction
        const MonitorChannelModel& d = chain->channelModels[j];
        EXPECT_TRUE(d.active && d.direct) << j;
        EXPECT_FLOAT_EQ(d.nearGain, 0.5f);
        EXPECT_FLOAT_EQ(d.farGain, 0.5f);
    }

    const MonitorChannelModel& top = chain->channelModels[4];
    EXPECT_TRUE(top.heightEq && top.leftNear);
    EXPECT_NEAR(top.nearGain, 1.03f, 1e-6f);
    EXPECT_NEAR(top.farGain, (1 - 0.52 * std::sin(std::numbers::pi / 4)) * 1.03, 1e-5);
    EXPECT_NE(top.biquads[2].b0, 1.0f);
    EXPECT_FALSE(chain->channelModels[6].active);
}

TEST(MonitorChain, PresenceLiftOfTheHeightChannels) {
    // Steady sines through a height channel's near ear against an ear-level one.
    auto gainAt = [](int32_t role, double hz) {
        auto chain = Chain({role});
        chain->channelModels[0].nearCoef = 1.0f;  // the ear filter passes everything
        std::vector<float> bed(kRate / 4);
        for (size_t i = 0; i < bed.size(); ++i) bed[i] = std::sin(2 * std::numbers::pi * hz * i / kRate);
        const Ears e = Fold(*chain, bed, 1);
        float peak = 0.0f;
        for (size_t i = bed.size() / 2; i < bed.size(); ++i) peak = std::max(peak, std::fabs(e.left[i]));
        return peak / chain->channelModels[0].nearGain;
    };
    EXPECT_NEAR(gainAt(kRoleLtf, 100), 1.0, 0.01);
    EXPECT_NEAR(gainAt(kRoleL, 7800), 1.0, 0.01);
    EXPECT_GT(gainAt(kRoleLtf, 7800), std::pow(10.0, 3.0 / 20));  // +4.5 dB less the 5 kHz dip's skirt
    EXPECT_LT(gainAt(kRoleLtf, 4000), 1.0);
    EXPECT_NEAR(gainAt(kRoleLtf, 20000), std::pow(10.0, 2.0 / 20), 0.05);
}

TEST(MonitorChain, FoldsTheBedToTwoEars) {
    // "LFE" reaches both ears at half level, undelayed and unfiltered.
    auto lfe = Chain({kRoleLFE});
    const Ears direct = Fold(*lfe, {1.0f, -0.5f, 0.0f, 0.25f}, 1);
    EXPECT_EQ(direct.left, (std::vector<float>{0.5f, -0.25f, 0.0f, 0.125f}));
    EXPECT_EQ(direct.right, direct.left);

    // A steady signal from "L": the near ear gets it whole, the far ear at farGain.
    auto front = Chain({kRoleL, kRoleR});
    std::vector<float> bed(2 * 4000);
    for (size_t i = 0; i < bed.size(); i += 2) bed[i] = 1.0f;
    const Ears steady = Fold(*front, bed, 2);
    EXPECT_NEAR(steady.left.back(), 1.0f, 1e-4f);
    EXPECT_NEAR(steady.right.back(), 0.74f, 1e-4f);

    // The far ear's low band arrives 18 samples late, its high band on time.
    auto late = Chain({kRoleL});
    auto onTime = Chain({kRoleL});
    onTime->channelModels[0].delay = 0;
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    const Ears a = Fold(*late, impulse, 1);
    const Ears b = Fold(*onTime, impulse, 1);
    EXPECT_EQ(a.left, b.left);
    for (int i = 0; i < 18; ++i) EXPECT_LT(a.right[i], b.right[i]) << i;
    EXPECT_GT(a.right[18] - a.right[17], 0.01f);
    EXPECT_GT(a.right[0], 0.0f);

    // Only the first activeChannels of each frame count; the outputs are
    // overwritten over `frames` and not beyond.
    auto two = Chain({kRoleLFE, kRoleLFE});
    const std::vector<float> bed3 = {1.0f, 1.0f, 100.0f, 0.0f, 0.0f, 100.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> l(3, 9.0f), r(3, 9.0f);
    two->Process(bed3.data(), 3, 2, l.data(), r.data());
    EXPECT_EQ(l, (std::vector<float>{1.0f, 0.0f, 9.0f}));
    EXPECT_EQ(r, (std::vector<float>{1.0f, 0.0f, 9.0f}));
}

TEST(MonitorChain, ResetClearsMemoriesAndKeepsModels) {
    auto chain = std::make_unique<MonitorChain>();
    chain->Configure(LayoutChannelList(kLayoutCode714).roles, kRate);
    std::vector<float> bed(12 * 300, 0.3f);
    const Ears first = Fold(*chain, bed, 12);
    const MonitorChannelModel top = chain->channelModels[10];
    EXPECT_NE(top.biquads[0].z1, 0.0f);
    chain->Reset();
    for (const MonitorChannelModel& m : chain->channelModels) {
        EXPECT_EQ(m.index, 0);
        EXPECT_EQ(m.splitNow + m.splitDelayed + m.nearNow + m.farNow, 0.0f);
        for (float x : m.line) ASSERT_EQ(x, 0.0f);
        for (const MonitorBiquad& q : m.biquads) EXPECT_EQ(q.z1 + q.z2, 0.0f);
    }
    EXPECT_EQ(chain->channelModels[10].biquads[0].b0, top.biquads[0].b0);
    EXPECT_EQ(chain->channelModels[10].farGain, top.farGain);
    EXPECT_EQ(Fold(*chain, bed, 12).left, first.left);  // a reset chain sounds as a fresh one

    // A shorter row rebuilds only its own channels.
    chain->Configure(std::vector<int32_t>{kRoleLFE}, kRate);
    EXPECT_EQ(chain->activeChannels, 1);
    EXPECT_TRUE(chain->channelModels[0].direct);
    EXPECT_TRUE(chain->channelModels[10].heightEq);
}

TEST(HeadphoneMonitor, RoomReflectionsWithCrossFeed) {
    auto room = std::make_unique<HeadphoneMonitor>();
    room->Reset(kRate);
    EXPECT_EQ(room->tapsLeft[0], 379);
    EXPECT_EQ(room->tapsRight[0], 446);
    EXPECT_EQ(room->tapsLeft[5], 1953);
    const float first = 0.34f * room->roomCoef * room->wetGain;
    for (const bool fromLeft : {true, false}) {
        SCOPED_TRACE(fromLeft);
        room->Reset(kRate);
        std::vector<float> left(1000, 0.0f), right(1000, 0.0f);
        (fromLeft ? left : right)[0] = 1.0f;
        room->Process(left.data(), right.data(), 1000);
        std::vector<float>& near = fromLeft ? left : right;
        std::vector<float>& far = fromLeft ? right : left;
        const int start = fromLeft ? 379 : 446;
        EXPECT_EQ(near[0], 1.0f);  // the dry signal stays
        for (int i = 1; i < start; ++i) ASSERT_EQ(near[i] + far[i], 0.0f) << i;
        EXPECT_FLOAT_EQ(near[start], first);
        EXPECT_FLOAT_EQ(far[start], first * 0.15f);
        EXPECT_FLOAT_EQ(far[start + 50], near[start + 50] * 0.15f);
    }
    // Six reflections, each passing the room's low-pass whole: the room adds
    // the sum of the tap gains at the wet level, and nothing to samples left
    // past `frames`.
    room->Reset(kRate);
    std::vector<float> left(4001, 0.0f), right(4001, 0.0f);
    left[0] = 1.0f;
    left[4000] = right[4000] = 7.0f;
    room->Process(left.data(), right.data(), 4000);
    double wet = 0.0;
    for (int i = 1; i < 4000; ++i) wet += left[i];
    EXPECT_NEAR(wet, 0.24 * (0.34 + 0.27 + 0.22 + 0.18 + 0.14 + 0.11), 1e-4);
    EXPECT_EQ(left[4000], 7.0f);
    EXPECT_EQ(right[4000], 7.0f);
}
