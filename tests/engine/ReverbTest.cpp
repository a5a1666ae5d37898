#include "engine/Reverb.h"
#include "tests/engine/TestRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

struct Output {
    std::vector<float> left, right;
};

Output Process(ReverbProcessor& reverb, const std::vector<float>& inL, const std::vector<float>& inR) {
    Output out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    reverb.Process(inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int32_t>(inL.size()),
                   nullptr, 0);
    return out;
}

std::unique_ptr<ReverbProcessor> Prepared(int rate = kRate) {
    auto reverb = std::make_unique<ReverbProcessor>();
    PrepareReverb(*reverb, rate);
    reverb->SetParameters(ReverbParams{});
    return reverb;
}

double ReverbEnergy(const std::vector<float>& v) {
    double e = 0;
    for (float x : v) e += double(x) * x;
    return e;
}

}  // namespace

TEST(Reverb, SilenceGivesExactZeros) {
    auto reverb = Prepared();
    const std::vector<float> silence(kRate / 2, 0.0f);
    const Output out = Process(*reverb, silence, silence);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float x) { return x == 0.0f; }));
}

TEST(Reverb, ImpulseArrivesAfterPreDelayAndDiffusion) {
    auto reverb = Prepared();
    const std::vector<float> silence(kRate / 2, 0.0f);
    Process(*reverb, silence, silence);  // the delays glide from their prepared values
    ASSERT_TRUE(reverb->tapsSettled);
    int diffusion = 0;
    for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
        diffusion += *std::min_element(reverb->tapInt.begin() + stage * kReverbLines,
                                       reverb->tapInt.begin() + (stage + 1) * kReverbLines);
    }
    std::vector<float> impulse(kRate, 0.0f);
    impulse[0] = 1.0f;
    const Output out = Process(*reverb, impulse, impulse);
    float peak = 0.0f;
    for (float x : out.left) peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.0f);
    size_t first = 0;
    while (first < out.left.size() && std::fabs(out.left[first]) < 1e-4f * peak) ++first;
    EXPECT_GE(first, static_cast<size_t>(720 + diffusion));
    EXPECT_LT(first, static_cast<size_t>(720 + diffusion + 4));
}

TEST(Reverb, BadInputLeavesTheOutputFinite) {
    auto reverb = Prepared();
    std::vector<float> in(kRate / 4, 0.0f);
    for (size_t i = 0; i < in.size(); i += 97) in[i] = 0.5f;
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[2000] = std::numeric_limits<float>::infinity();
    const Output out = Process(*reverb, in, in);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_GT(ReverbEnergy(out.left), 0.0);
}

TEST(Reverb, LeftInputIsLouderOnTheLeftAndClearSilences) {
    auto reverb = Prepared();
    std::vector<float> noise(kRate / 2), silence(kRate / 2, 0.0f);
    uint32_t seed = 1;
    for (float& x : noise) x = ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    Process(*reverb, silence, silence);
    const Output out = Process(*reverb, noise, silence);
    EXPECT_GT(ReverbEnergy(out.right), 0.0);
    EXPECT_GT(ReverbEnergy(out.left), 1.1 * ReverbEnergy(out.right));
    reverb->Clear();
    const Output after = Process(*reverb, silence, silence);
    EXPECT_EQ(ReverbEnergy(after.left) + ReverbEnergy(after.right), 0.0);
}

TEST(Reverb, SettingsMapToBoundedTargets) {
    ReverbProcessor reverb;
    PrepareReverb(reverb, kRate);
    ReverbParams params;
    reverb.SetParameters(params);
    // A room of 82.5 ms: lines around 2^(j/8) x 3960 samples, within the jitter of 65.
    for (int j = 0; j < kReverbLines; ++j) EXPECT_NEAR(reverb.loopTargets[j], std::pow(2.0, j / 8.0) * 3960, 65.5) << j;
    // Three tap groups over 47.5, 23.75 and 11.875 ms.
    const float spans[] = {2280, 1140, 570};
    for (int t = 0; t < kReverbTaps; ++t) {
        EXPECT_GE(reverb.tapTargets[t], 1.0f);
        EXPECT_LT(reverb.tapTargets[t], spans[t / kReverbLines]) << t;
    }
    EXPECT_FLOAT_EQ(reverb.preDelayTarget, 720.0f);
    params.preDelay = 1.0f;
    params.decay = 1.0f;
    reverb.SetParameters(params);
    EXPECT_EQ(reverb.preDelayTarget, 19199.0f);
    EXPECT_LE(reverb.loopGain.target, 0.9995f);
    const std::array<float, kReverbTaps> taps = reverb.tapTargets;
    reverb.SetParameters(params);
    EXPECT_EQ(taps, reverb.tapTargets);  // fixed seeds

    PrepareReverb(reverb, 96000);
    params.size = 1.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopTargets[0], 0.080 * 96000, 65.5);  // the room is capped at 80 ms at 96 kHz
}

TEST(Reverb, RoomScaleTapsAndLoopGainFollowTheSettings) {
    ReverbProcessor reverb;
    struct Case {
        int rate;
        float size;
        double roomMs;
    };
    for (const Case& c : {Case{48000, 0.5f, 82.5}, Case{96000, 0.5f, 47.5}, Case{96000, 1.0f, 80.0},
                          Case{48000, 0.0f, 15.0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, size " << c.size);
        PrepareReverb(reverb, c.rate);
        ReverbParams params;
        params.size = c.size;
        reverb.SetParameters(params);
        const double loopScale = c.roomMs * 0.001 * c.rate;
        for (int j = 0; j < kReverbLines; ++j) {
            EXPECT_NEAR(reverb.loopTargets[j], std::max(std::pow(2.0, j / 8.0) * loopScale, 64.0), 65.01) << j;
        }
        // Group k spans (s x 130 + 30) / 2^(k+1) ms; tap i lies in the i-th eighth of it.
        double span = c.size * 130.0 + 30.0;
        for (int k = 0; k < 3; ++k) {
            span *= 0.5;
            const double o = span * 0.001 * c.rate;
            for (int i = 0; i < kReverbLines; ++i) {
                const double t = reverb.tapTargets[k * kReverbLines + i];
                if (o / 8 * (i + 1) < 1.0) continue;  // the lower bound holds it
                EXPECT_EQ(std::floor(t * 8 / o), i) << k << " " << i;
            }
        }
    }
    // Decay sets the time to -60 dB through a loop of 1.5 room lengths.
    PrepareReverb(reverb, 48000);
    ReverbParams params;
    const double loop = 1.5 * 82.5 * 0.001;
    params.decay = 0.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopGain.target, std::pow(10.0, -3.0 * loop / 0.3), 1e-6);
    params.decay = 1.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopGain.target, std::pow(10.0, -3.0 * loop / 10.0), 1e-6);
    params.decay = 1e6f;
    reverb.SetParameters(params);
    EXPECT_EQ(reverb.loopGain.target, 0.9995f);
    params.size = NAN;
    reverb.SetParameters(params);
    EXPECT_EQ(reverb.loopTargets[0], 64.0f);
    EXPECT_EQ(reverb.tapTargets[0], 1.0f);
}

TEST(Reverb, TapsGlideAfterASizeChangeThenReadWholeSamples) {
    ReverbProcessor reverb;
    PrepareReverb(reverb, kRate);
    ReverbParams params;
    params.size = 0.2f;
    reverb.SetParameters(params);
    for (int i = 0; i < 2000 && !reverb.tapsSettled; ++i) reverb.SmoothParameters();
    ASSERT_TRUE(reverb.tapsSettled);
    EXPECT_EQ(reverb.tapFraction, (std::array<float, kReverbTaps>{}));

    params.size = 0.9f;
    reverb.SetParameters(params);
    const float before = reverb.tapNow[7];
    const float c = reverb.smoothCoef;
    reverb.SmoothParameters();
    // One step covers 1 - (1 - c)^32 of the way.
    EXPECT_NEAR(reverb.tapNow[7] - before, (reverb.tapTargets[7] - before) * (1 - std::pow(1 - c, 32.0f)), 1e-2);
    EXPECT_FALSE(reverb.tapsSettled);
    EXPECT_EQ(reverb.tapInt[7], static_cast<int32_t>(reverb.tapNow[7]));
    EXPECT_FLOAT_EQ(reverb.tapFraction[7], reverb.tapNow[7] - reverb.tapInt[7]);
    int steps = 1;
    while (!reverb.tapsSettled && steps < 2000) {
        reverb.SmoothParameters();
        ++steps;
        for (int t = 0; t < kReverbTaps && !reverb.tapsSettled; ++t) {
            ASSERT_LE(std::fabs(reverb.tapNow[t] - reverb.tapTargets[t]), std::fabs(before - reverb.tapTargets[7]) * 4);
        }
    }
    ASSERT_TRUE(reverb.tapsSettled);
    EXPECT_GT(steps, 10);  // a glide, not a jump
    for (int t = 0; t < kReverbTaps; ++t) {
        EXPECT_LE(std::fabs(reverb.tapNow[t] - reverb.tapTargets[t]), 0.01f);
        EXPECT_EQ(reverb.tapFraction[t], 0.0f);
    }
    EXPECT_NEAR(reverb.preDelayNow, 720.0f, 0.01f);
    EXPECT_EQ(reverb.preDelayInt, static_cast<int32_t>(reverb.preDelayNow));
}
