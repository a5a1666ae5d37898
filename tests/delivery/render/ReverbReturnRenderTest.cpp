/*
 * Tests the offline render of the reverb return: voices in a frozen mixer view are panned, faded,
 * scaled by their send and run through a reverb that starts empty. The fixture holds the view, the
 * reverb parameters and the last rendered pair, so a test sets the voices, calls Render and
 * inspects left_ and right_. Impulse voices allow an exact expectation, because one send sample
 * through a second reverb must give the same return. Noise voices check that the streaming form,
 * begun once and pulled block by block, equals the whole render, also with the export equaliser
 * on.
 */
#include "delivery/render/ReverbReturnRender.h"

#include <gtest/gtest.h>

#include <cmath>

#include "delivery/NeverClipGain.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/FrozenMixerView.h"
#include "engine/Reverb.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceFades.h"

namespace {

constexpr int32_t kReturnRate = 48000;
constexpr float kImpulse = 0.5f;

// A mono voice of `seconds` holding one impulse at `at` samples (0.5 from the
// start, past its fade-in), placed at `start` seconds.
CachedAudio ImpulseVoice(float seconds, int64_t at, float start, float send, int32_t group) {
    CachedAudio voice;
    voice.length = static_cast<int32_t>(seconds * kReturnRate);
    voice.duration = seconds;
    voice.samplesLeft.assign(static_cast<size_t>(voice.length), 0.0f);
    voice.samplesLeft[static_cast<size_t>(at)] = kImpulse;
    voice.placedStart = start;
    voice.reverbSend = send;
    voice.group = group;
    return voice;
}

// A stereo voice of noise, so every sample of the range counts.
CachedAudio NoiseVoice(float seconds, float start, uint32_t seed) {
    CachedAudio voice;
    voice.length = static_cast<int32_t>(seconds * kReturnRate);
    voice.duration = seconds;
    voice.stereo = 1;
    voice.placedStart = start;
    voice.reverbSend = 0.7f;
    voice.panX = -0.3f;
    for (int32_t i = 0; i < voice.length; ++i) {
        // One generator step feeds both sides: left takes the top 24 bits, right takes 16 bits
        // from bit 4 up. Both lie in -0.5 to 0.5 and differ from each other, so swapped channels
        // would show.
        seed = seed * 1664525u + 1013904223u;
        voice.samplesLeft.push_back(static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        voice.samplesRight.push_back(static_cast<float>((seed >> 4) & 0xFFFF) / 65536.0f - 0.5f);
    }
    voice.hasFillGain = true;
    for (int i = 0; i < kFillGainPoints; ++i) voice.fillGain[static_cast<size_t>(i)] = 1.0f - i / 256.0f;
    voice.fillGainSpan = 0.1f;  // the event's; the return spans the voice's own duration
    return voice;
}

class ReverbReturnRenderTest : public ::testing::Test {
protected:
    // Rendering fails until voicesReady is set. The two group sends match the sends given directly
    // in SendsComeFromTheVoiceOrItsGroup, which compares the two ways bit for bit.
    void SetUp() override {
        view_.mixer->voicesReady.store(true);
        view_.mixer->sampleRate.store(kReturnRate);
        params_.groupSends[3] = 0.4f;
        params_.groupSends[15] = 0.3f;
    }
    bool Render(double duration, double start, std::vector<std::vector<float>>* directional = nullptr) {
        return RenderReverbReturn(view_, params_, kReturnRate, duration, start, left_, right_, directional);
    }
    // The rendered return is what a fresh reverb makes of one send sample.
    void ExpectImpulseReturn(size_t index, float sendLeft, float sendRight) {
        // A separate reverb with the same rate and parameters is the reference; it starts empty,
        // as the render's own must, so no tail of an earlier render can enter.
        ReverbProcessor reverb;
        AudioMixerState::PrepareEffects(reverb, kReturnRate);
        reverb.SetParameters(params_);
        std::vector<float> sendL(left_.size(), 0.0f), sendR(left_.size(), 0.0f), outL(left_.size()), outR(left_.size());
        sendL[index] = sendLeft;
        sendR[index] = sendRight;
        ProcessReverbSendsThrough(reverb, sendL.data(), sendR.data(), outL.data(), outR.data(),
                                  static_cast<int32_t>(outL.size()), nullptr, 0);
        double peak = 0.0;
        for (size_t i = 0; i < outL.size(); ++i) {
            peak = std::max(peak, static_cast<double>(std::abs(outL[i])));
            ASSERT_NEAR(left_[i], outL[i], 2e-6f) << i;
            ASSERT_NEAR(right_[i], outR[i], 2e-6f) << i;
        }
        // Guards against a pass where both returns are silent.
        EXPECT_GT(peak, 1e-5);
    }
    static double Energy(const std::vector<float>& v) {
        double e = 0.0;
        for (float x : v) e += static_cast<double>(x) * x;
        return e;
    }

    FrozenMixerView view_;
    ReverbParams params_;
    std::vector<float> left_, right_;
};

TEST_F(ReverbReturnRenderTest, AVoiceIsSentAtHalfItsSendThroughAFreshReverb) {
    // Voice 0.5 s in, impulse `at` samples into it; the range starts at 0.25 s. A fill curve
    // falling from 1 to 0 spans the voice's own second, whatever its event's span.
    struct Case {
        int64_t at;
        bool fill;
        float level;
        float right;  // the right channel's impulse; 0: a mono voice
    } cases[] = {{2400, false, 1.0f, 0.0f}, {24000, true, 0.5f, 0.0f}, {30000, true, 0.375f, 0.0f},
                 {2400, false, 1.0f, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        CachedAudio voice = ImpulseVoice(1.0f, c.at, 0.5f, 0.8f, 0);
        if (c.fill) {
            voice.hasFillGain = true;
            voice.fillGainSpan = 0.25f;
            for (int i = 0; i < kFillGainPoints; ++i) {
                // Divides by the last index, not the count, so the final point is exactly 0.
                voice.fillGain[static_cast<size_t>(i)] = 1.0f - static_cast<float>(i) / (kFillGainPoints - 1);
            }
        }
        if (c.right != 0.0f) {
            voice.stereo = 1;
            voice.panX = 0.4f;
            voice.samplesRight.assign(voice.samplesLeft.size(), 0.0f);
            voice.samplesRight[static_cast<size_t>(c.at)] = c.right;
        }
        view_.mixer->voices = {voice};
        ASSERT_TRUE(Render(1.0, 0.25));
        ASSERT_EQ(left_.size(), 48000u);
        ASSERT_EQ(right_.size(), 48000u);

        float a = 0, b = 0, cc = 0, d = 0;
        // The gains come as left to left, left to right, right to left, right to right. A mono
        // voice has c.right = 0, so its last two terms vanish below.
        PanGains(view_.mixer->voices[0], c.right != 0.0f, a, b, cc, d);
        // The voice starts 0.25 s into the range, which is 12000 samples, so the impulse lands at
        // 12000 + at. The send gain is 0.8 x 0.5 = 0.4.
        ExpectImpulseReturn(static_cast<size_t>(12000 + c.at), 0.8f * 0.5f * (a * kImpulse + cc * c.right) * c.level,
                            0.8f * 0.5f * (b * kImpulse + d * c.right) * c.level);
    }
}

// Inside a fade the send follows the voice's envelope; between the fades it
// is the voice's own level.
TEST_F(ReverbReturnRenderTest, ASendFollowsTheVoicesFades) {
    // The voice is 24000 samples long: 600 is 12.5 ms after its start, 12000 its middle, and 23000
    // about 21 ms before its end.
    for (const int64_t at : {600, 12000, 23000}) {
        SCOPED_TRACE(at);
        const CachedAudio voice = ImpulseVoice(0.5f, at, 0.5f, 0.8f, 0);
        view_.mixer->voices = {voice};
        ASSERT_TRUE(Render(1.0, 0.25));
        // The mixer's fade lists are not set in this test, so the default fade lengths are
        // expected.
        const VoiceFade fade = MakeVoiceFade(voice, voice.duration, kDefaultFadeInSeconds, kDefaultFadeOutSeconds);
        const float level = voice.EnvelopeGain(fade, static_cast<double>(at) / kReturnRate);
        // Confirms that 600 and 23000 really lie inside a fade and 12000 does not; otherwise the
        // envelope would go untested.
        EXPECT_EQ(level < 1.0f, at != 12000);
        float a = 0, b = 0, cc = 0, d = 0;
        PanGains(voice, false, a, b, cc, d);
        ExpectImpulseReturn(static_cast<size_t>(12000 + at), 0.8f * 0.5f * a * kImpulse * level,
                            0.8f * 0.5f * b * kImpulse * level);
    }
}

TEST_F(ReverbReturnRenderTest, SendsComeFromTheVoiceOrItsGroup) {
    std::vector<float> ownL, groupL, clampedL;
    view_.mixer->voices = {ImpulseVoice(0.5f, 2400, 0.0f, 0.4f, 3)};
    ASSERT_TRUE(Render(0.5, 0.0));
    ownL = left_;
    EXPECT_GT(Energy(ownL), 0.0);
    // A send of -1 means the voice has none of its own and takes groupSends[3], also 0.4, so the
    // two renders must be identical.
    view_.mixer->voices = {ImpulseVoice(0.5f, 2400, 0.0f, -1.0f, 3)};
    ASSERT_TRUE(Render(0.5, 0.0));
    EXPECT_EQ(left_, ownL);

    // Group 20 takes the send of group 15.
    view_.mixer->voices = {ImpulseVoice(0.5f, 2400, 0.0f, 0.3f, 15)};
    ASSERT_TRUE(Render(0.5, 0.0));
    groupL = left_;
    view_.mixer->voices = {ImpulseVoice(0.5f, 2400, 0.0f, -1.0f, 20)};
    ASSERT_TRUE(Render(0.5, 0.0));
    EXPECT_EQ(left_, groupL);
    // The sends 0.3 and 0.4 must give different returns, or the equalities above would prove
    // nothing.
    EXPECT_NE(groupL, ownL);

    // A send of 0 and a muted voice send nothing.
    view_.mixer->voices = {ImpulseVoice(0.5f, 2400, 0.0f, 0.0f, 3), ImpulseVoice(0.5f, 2400, 0.0f, 0.5f, 3)};
    view_.mixer->voices[1].muted = true;
    ASSERT_TRUE(Render(0.5, 0.0));
    EXPECT_EQ(Energy(left_) + Energy(right_), 0.0);
}

TEST_F(ReverbReturnRenderTest, TheRangeMustHoldASample) {
    view_.mixer->voices = {ImpulseVoice(0.5f, 0, 0.0f, 0.5f, 0)};
    std::vector<std::vector<float>> directional;
    // One sample long, the shortest range that renders; the eight directional channels get the
    // same length.
    ASSERT_TRUE(Render(1.0 / kReturnRate, 0.0, &directional));
    EXPECT_EQ(left_.size(), 1u);
    EXPECT_EQ(right_.size(), 1u);
    ASSERT_EQ(directional.size(), 8u);
    EXPECT_EQ(directional[7].size(), 1u);

    // A marker value: a range of 0.4 samples must fail and leave the earlier output as it was.
    left_ = {9.0f};
    EXPECT_FALSE(Render(0.4 / kReturnRate, 0.0, &directional));
    EXPECT_EQ(left_, std::vector<float>{9.0f});
    view_.mixer->voicesReady.store(false);
    EXPECT_FALSE(Render(1.0, 0.0));
}

TEST_F(ReverbReturnRenderTest, BlocksOfAnySizeGiveTheWholeRange) {
    // The second voice starts 0.1 s before the range, so its first half is skipped and reading
    // begins inside it.
    view_.mixer->voices = {NoiseVoice(0.3f, 0.05f, 1), NoiseVoice(0.2f, -0.1f, 2), ImpulseVoice(0.4f, 9000, 0.2f, 0.5f, 1)};
    view_.mixer->voiceFadeIn = {0.05f, 0.02f};
    view_.mixer->voiceFadeOut = {0.1f, 0.03f};
    std::vector<std::vector<float>> directional;
    ASSERT_TRUE(Render(0.7, 0.0, &directional));
    EXPECT_GT(Energy(directional[5]), 0.0);
    EXPECT_GT(Energy(left_), 0.0);

    ReverbReturnStream stream;
    ASSERT_TRUE(BeginReverbReturn(stream, view_, params_, kReturnRate, 0.7, 0.0, true));
    const size_t n = left_.size();
    std::vector<float> l(n), r(n);
    std::vector<std::vector<float>> dir(8, std::vector<float>(n));
    constexpr int64_t kOdd = 1001;
    int64_t at = 0;
    // The request stays at 1001 even when fewer samples remain, so the stream itself must stop at
    // the end of the range; the position moves on by what it returned.
    while (at < static_cast<int64_t>(n)) {
        float* d[8];
        for (int k = 0; k < 8; ++k) d[k] = dir[k].data() + at;
        const int64_t got = RenderReverbReturnBlock(stream, kOdd, l.data() + at, r.data() + at, d);
        ASSERT_GT(got, 0);
        at += got;
    }
    EXPECT_EQ(at, static_cast<int64_t>(n));
    // Once the range is used up, a further call returns 0, which is how a caller knows to stop.
    EXPECT_EQ(RenderReverbReturnBlock(stream, kOdd, l.data(), r.data(), nullptr), 0);
    EXPECT_EQ(l, left_);
    EXPECT_EQ(r, right_);
    EXPECT_EQ(dir, directional);
}

TEST_F(ReverbReturnRenderTest, AVoiceSendsWhatItsExportEqualiserLetsThrough) {
    // Longer than one read span, so the filter must run on across spans and blocks.
    CachedAudio plain = NoiseVoice(1.0f, 0.1f, 7);
    CachedAudio filtered = plain;
    filtered.eqSettings.highCut = 500.0f;
    CachedAudio prefiltered = plain;
    // Filters the two sides ahead of time with a new filter for either, since one filter's memory
    // must not run from the left samples into the right.
    for (std::vector<float>* side : {&prefiltered.samplesLeft, &prefiltered.samplesRight}) {
        FourBandEQ f;
        PrepareVoiceRender(f, filtered.eqSettings, kReturnRate);
        f.ProcessBlock(side->data(), static_cast<int64_t>(side->size()));
    }

    view_.mixer->voices = {plain};
    ASSERT_TRUE(Render(1.3, 0.0));
    const std::vector<float> unfiltered = left_;

    // Declared before the flag is changed, so the thread's setting comes back even when an ASSERT
    // leaves the test early.
    RestoreThreadFlag restore;
    GetThreadExportState().exportEqOverride = false;
    view_.mixer->voices = {filtered};
    ASSERT_TRUE(Render(1.3, 0.0));
    EXPECT_EQ(left_, unfiltered);  // the equaliser stays out of renders that do not apply it

    GetThreadExportState().exportEqOverride = true;
    ASSERT_TRUE(Render(1.3, 0.0));
    const std::vector<float> eqLeft = left_, eqRight = right_;
    EXPECT_LT(Energy(eqLeft), 0.7 * Energy(unfiltered));

    view_.mixer->voices = {prefiltered};
    // With the override off, these samples are filtered just once, before pan, fades and fill
    // curve. Matching eqLeft shows that the render's equaliser also works on the voice's raw
    // samples.
    GetThreadExportState().exportEqOverride = false;
    ASSERT_TRUE(Render(1.3, 0.0));
    for (size_t i = 0; i < eqLeft.size(); i += 997) EXPECT_NEAR(eqLeft[i], left_[i], 1e-4f) << i;

    view_.mixer->voices = {filtered};
    GetThreadExportState().exportEqOverride = true;
    ReverbReturnStream stream;
    ASSERT_TRUE(BeginReverbReturn(stream, view_, params_, kReturnRate, 1.3, 0.0, false));
    std::vector<float> l(eqLeft.size()), r(eqLeft.size());
    // Blocks of 777 must equal the whole render exactly, so the filter's memory has to live in the
    // stream and not restart at a block.
    for (int64_t at = 0; at < static_cast<int64_t>(l.size());) {
        const int64_t got = RenderReverbReturnBlock(stream, 777, l.data() + at, r.data() + at, nullptr);
        ASSERT_GT(got, 0);
        at += got;
    }
    EXPECT_EQ(l, eqLeft);
    EXPECT_EQ(r, eqRight);
}

}  // namespace
