/*
 * Checks how the mixer state runs its reverb sends through its processor and hands back the
 * returns. One helper resets a mixer and loads default reverb settings, another writes a sine and
 * a cosine into the two send buffers, and the tests compare sends, returns and the processor's
 * write position with expected values. Processing scales the send buffers in place, so a test that
 * needs the original signal has to copy it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"
#include "tests/engine/TestRate.h"

namespace {

std::unique_ptr<AudioMixerState> Mixer() {
    auto mixer = std::make_unique<AudioMixerState>();
    mixer->Reset(kRate, 0);
    mixer->reverbProcessor.SetParameters(ReverbParams{});
    return mixer;
}

// Frame 0 gets 0 on the left and 0.1 on the right, so at that frame the right channel alone can
// reveal scaling.
void FillSends(AudioMixerState& mixer, int n) {
    for (int i = 0; i < n; ++i) {
        mixer.reverbSendLeft[i] = 0.2f * std::sin(0.01f * i);
        mixer.reverbSendRight[i] = 0.1f * std::cos(0.03f * i);
    }
}

}  // namespace

TEST(ReverbSends, HeadroomInAndMakeUpOnEveryReturn) {
    // Scaled down by 16 before the network and up by 16 after, a signal far
    // below the clamp comes out as the plain processor makes it; a null further
    // buffer is skipped and the others still come back at full level.
    auto mixer = Mixer();
    ReverbProcessor plain;
    PrepareReverb(plain, kRate);
    plain.SetParameters(ReverbParams{});
    const int n = 2050;  // not a multiple of four
    FillSends(*mixer, n);
    const std::vector<float> inL(mixer->reverbSendLeft.begin(), mixer->reverbSendLeft.begin() + n);
    const std::vector<float> inR(mixer->reverbSendRight.begin(), mixer->reverbSendRight.begin() + n);
    std::vector<float> outL(n), outR(n), plainExtra0(n), plainExtra2(n), unused(n);
    float* plainExtras[] = {plainExtra0.data(), unused.data(), plainExtra2.data()};
    plain.Process(inL.data(), inR.data(), outL.data(), outR.data(), n, plainExtras, 3);

    float* extras[] = {mixer->reverbExtraReturns[0].data(), nullptr, mixer->reverbExtraReturns[2].data()};
    mixer->ProcessReverbSends(n, extras, 3);
    EXPECT_FLOAT_EQ(mixer->reverbSendLeft[n - 1], inL[n - 1] / 16);
    EXPECT_FLOAT_EQ(mixer->reverbSendRight[n - 1], inR[n - 1] / 16);
    auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-4f + 1e-3f * std::fabs(b); };
    // Frames 2048 and 2049 are the two left over after 512 groups of four, and 900 already lies
    // beyond a 720-sample pre-delay.
    for (int i : {900, 1500, 2048, 2049}) {
        EXPECT_PRED2(near, mixer->reverbReturnLeft[i], outL[i]) << i;
        EXPECT_PRED2(near, mixer->reverbReturnRight[i], outR[i]) << i;
        EXPECT_PRED2(near, mixer->reverbExtraReturns[0][i], plainExtra0[i]) << i;
        EXPECT_PRED2(near, mixer->reverbExtraReturns[2][i], plainExtra2[i]) << i;
    }
    // Two silent outputs would pass the comparisons above as well, so this shows that a real
    // signal arrived.
    EXPECT_GT(std::fabs(outL[n - 1]) + std::fabs(plainExtra2[n - 1]), 1e-3f);
}

TEST(ReverbSends, NoFramesTouchNothing) {
    auto mixer = Mixer();
    FillSends(*mixer, 8);
    mixer->reverbReturnLeft[0] = 0.5f;
    mixer->reverbExtraReturns[0][0] = 0.25f;
    const int32_t at = mixer->reverbProcessor.writeIndex;
    float* extras[] = {mixer->reverbExtraReturns[0].data()};
    mixer->ProcessReverbSends(0, extras, 1);
    EXPECT_FLOAT_EQ(mixer->reverbSendLeft[0], 0.0f);
    EXPECT_FLOAT_EQ(mixer->reverbSendRight[0], 0.1f);
    EXPECT_EQ(mixer->reverbReturnLeft[0], 0.5f);
    EXPECT_EQ(mixer->reverbExtraReturns[0][0], 0.25f);
    EXPECT_EQ(mixer->reverbProcessor.writeIndex, at);

    // The stereo render's form: no further buffers.
    mixer->ProcessReverbSends(4, nullptr, 8);
    // The division by 16 shows up once frames are run. With a null array, the count of 8 must not
    // lead to a read through it.
    EXPECT_FLOAT_EQ(mixer->reverbSendRight[0], 0.1f / 16);
    EXPECT_EQ(mixer->reverbProcessor.writeIndex, at + 4);
}
