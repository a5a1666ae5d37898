#include "engine/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;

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

double Energy(const std::vector<float>& v) {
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
    EXPECT_GT(Energy(out.left), 0.0);
}

TEST(Reverb, LeftInputIsLouderOnTheLeftAndClearSilences) {
    auto reverb = Prepared();
    std::vector<float> noise(kRate / 2), silence(kRate / 2, 0.0f);
    uint32_t seed = 1;
    for (float& x : noise) x = ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    Process(*reverb, silence, silence);
    const Output out = Process(*reverb, noise, silence);
    EXPECT_GT(Energy(out.right), 0.0);
    EXPECT_GT(Energy(out.left), 1.1 * Energy(out.right));
    reverb->Clear();
    const Output after = Process(*reverb, silence, silence);
    EXPECT_EQ(Energy(after.left) + Energy(after.right), 0.0);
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
    EXPECT_LE(reverb.feedbackGain.target, 0.9995f);
    const std::array<float, kReverbTaps> taps = reverb.tapTargets;
    reverb.SetParameters(params);
    EXPECT_EQ(taps, reverb.tapTargets);  // fixed seeds

    PrepareReverb(reverb, 96000);
    params.size = 1.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopTargets[0], 0.080 * 96000, 65.5);  // the room is capped at 80 ms at 96 kHz
}
