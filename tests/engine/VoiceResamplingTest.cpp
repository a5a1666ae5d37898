/*
 * Compares CachedAudio::ResampleBuffers with sines whose value at a resampled position can be
 * computed directly, and with ResampleWindowedSinc run on the same input. The resampling has two
 * routes, a shared one and a general one, and the tests choose between them through the ratio and
 * through channels of unequal length. The remaining cases fix what must stay untouched: the
 * buffers after a refused request, and the right buffer of a mono voice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/CachedAudio.h"
#include "library/Resampling.h"

namespace {

std::vector<float> ResamplingSine(int64_t n, double cyclesPerFrame, double phase = 0.0) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[i] = float(std::sin(2 * std::numbers::pi * cyclesPerFrame * i + phase));
    return v;
}

// The channels differ in frequency and phase, so a mix-up between them would show. Their lengths
// are separate arguments because unequal ones select the general path.
CachedAudio StereoVoice(int64_t leftFrames, int64_t rightFrames) {
    CachedAudio v;
    v.stereo = 1;
    v.samplesLeft = ResamplingSine(leftFrames, 0.002);
    v.samplesRight = ResamplingSine(rightFrames, 0.003, 1.0);
    return v;
}

}  // namespace

TEST(VoiceResampling, RatioOneKeepsEverySample) {
    CachedAudio v = StereoVoice(500, 500);
    const CachedAudio before = v;
    v.ResampleBuffers(1.0, 500);
    ASSERT_EQ(v.samplesLeft.size(), 500u);
    ASSERT_EQ(v.samplesRight.size(), 500u);
    for (size_t i : {size_t(0), size_t(1), size_t(250), size_t(498), size_t(499)}) {
        EXPECT_NEAR(v.samplesLeft[i], before.samplesLeft[i], 1e-6) << i;
        EXPECT_NEAR(v.samplesRight[i], before.samplesRight[i], 1e-6) << i;
    }
}

TEST(VoiceResampling, AnyRatioFollowsTheSignal) {
    // A slow sine read at 0.5, 2, 4 (the shared resampler) and 4.0001, 6
    // (the general path) lands where the ratio says, away from the ends.
    for (double ratio : {0.5, 2.0, 4.0, 4.0001, 6.0}) {
        CachedAudio v;
        v.samplesLeft = ResamplingSine(12000, 0.002);
        // The count is cut, not rounded: 12000 / 4.0001 gives 2999 frames.
        const int64_t frames = int64_t(12000 / ratio);
        v.ResampleBuffers(ratio, frames);
        ASSERT_EQ(int64_t(v.samplesLeft.size()), frames) << ratio;
        EXPECT_TRUE(v.samplesRight.empty());
        for (int64_t i = 100; i < frames - 100; i += 37) {
            const double want = std::sin(2 * std::numbers::pi * 0.002 * i * ratio);
            ASSERT_NEAR(v.samplesLeft[i], want, 2e-4) << ratio << " at " << i;
        }
    }
}

TEST(VoiceResampling, GeneralPathWeighsLikeTheSharedResampler) {
    const std::vector<float> left = ResamplingSine(3000, 0.01);
    for (double ratio : {0.75, 2.5, 4.0}) {
        // At ratio 4.0 the last 250 of these frames read from source frame 3000 onwards, past the
        // end of the input, and the two paths must agree there too.
        std::vector<float> want(1000);
        ResampleWindowedSinc(ratio, 3000, left.data(), nullptr, 0, 3000, 0, 1000, want.data(), nullptr);
        // A shorter right channel sends the voice down the general path.
        CachedAudio v = StereoVoice(3000, 100);
        v.samplesLeft = left;
        v.samplesRight.assign(100, 0.5f);
        v.ResampleBuffers(ratio, 1000);
        ASSERT_EQ(v.samplesRight.size(), 1000u);
        for (size_t i = 0; i < 1000; i += 7) ASSERT_NEAR(v.samplesLeft[i], want[i], 1e-5) << ratio << " at " << i;
        // Each channel is normalised over its own taps: the short one keeps
        // its level where its taps' weights add up to more than nothing,
        // and is silent once no tap reaches it.
        const int64_t side = int64_t(std::ceil(std::max(ratio, 1.0) * KaiserSincTable::kHalfWidth));
        int64_t partial = 0;
        for (int64_t i = 0; i < 1000; ++i) {
            // The taps of output i run from firstTap to firstTap + 2 * side - 1, and the branches
            // compare that range with the right channel's 100 frames.
            const int64_t firstTap = int64_t(i * ratio) - side + 1;
            const float r = v.samplesRight[i];
            if (firstTap >= 100) {
                ASSERT_EQ(r, 0.0f) << ratio << " at " << i;
            } else if (firstTap + 2 * side <= 100) {
                ASSERT_NEAR(r, 0.5f, 1e-5) << ratio << " at " << i;
            } else {
                ASSERT_TRUE(r == 0.0f || std::abs(r - 0.5f) < 1e-4f) << ratio << " at " << i << ": " << r;
                partial += r != 0.0f;
            }
        }
        // Guards against passing with a right channel that goes silent as soon as one tap misses.
        EXPECT_GT(partial, 3) << ratio;
    }
}

TEST(VoiceResampling, RefusedRequestsLeaveTheBuffers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a plain test for ratio <= 0 would let it through.
    for (auto [ratio, frames] : {std::pair{1.0, int64_t(0)}, {1.0, int64_t(-3)}, {0.0, int64_t(10)},
                                 {-1.0, int64_t(10)}, {nan, int64_t(10)}, {inf, int64_t(10)}}) {
        CachedAudio v = StereoVoice(50, 50);
        const std::vector<float> left = v.samplesLeft;
        v.ResampleBuffers(ratio, frames);
        EXPECT_EQ(v.samplesLeft, left) << ratio << " " << frames;
        EXPECT_EQ(v.samplesRight.size(), 50u);
    }
}

TEST(VoiceResampling, MonoVoiceKeepsItsRightBuffer) {
    CachedAudio v = StereoVoice(400, 400);
    v.stereo = 0;
    const std::vector<float> right = v.samplesRight;
    v.ResampleBuffers(2.0, 200);
    EXPECT_EQ(v.samplesLeft.size(), 200u);
    EXPECT_EQ(v.samplesRight, right);
    v.samplesRight.assign(100, 1.0f);  // and on the general path
    // Left now holds 200 frames against 100 on the right, and 200 / 5 = 40.
    v.ResampleBuffers(5.0, 40);
    EXPECT_EQ(v.samplesLeft.size(), 40u);
    EXPECT_EQ(v.samplesRight.size(), 100u);
}
