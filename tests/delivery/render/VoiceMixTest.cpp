/*
 * Mixes made-up voices into plain float buffers and compares single output samples with the source
 * sample times the gains that should apply. MixFlat switches both fades off, which leaves panning,
 * normalisation, equaliser and LFE send; the fade test calls the mixer directly with a voice
 * index, through which the mixer state supplies the fade times. Outputs start at zero, so a sample
 * that is still exactly zero was left alone or mixed from silence.
 */
#include "delivery/render/VoiceMix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "delivery/NeverClipGain.h"
#include "delivery/render/VoiceSpanReader.h"

namespace {

constexpr int kMixRate = 1000;

// A voice of `seconds` at 1 kHz with a distinct value at every sample.
CachedAudio MixVoice(float start, float seconds, bool stereo) {
    CachedAudio v;
    v.placedStart = start;
    v.duration = seconds;
    v.length = static_cast<int32_t>(seconds * kMixRate);
    for (int32_t i = 0; i < v.length; ++i) {
        // The offset makes sample 0 equal 0.25, so a zero in the output there comes from a fade
        // and not from the tone.
        v.samplesLeft.push_back(0.5f * std::sin(0.3f * float(i)) + 0.25f);
        if (stereo) v.samplesRight.push_back(-0.4f * std::cos(0.2f * float(i)));
    }
    v.stereo = stereo ? 1 : 0;
    return v;
}

struct Outputs {
    explicit Outputs(int channels, int64_t frames)
        : buffers(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 0.0f)) {
        // The pointers lead into the vectors' storage: resizing a buffer later, or copying an
        // Outputs, would leave them pointing at other memory than the buffers beside them.
        for (std::vector<float>& b : buffers) pointers.push_back(b.data());
    }
    std::vector<std::vector<float>> buffers;
    std::vector<float*> pointers;
};

// Mixes without fades at unit gain from time 0.
void MixFlat(const CachedAudio& v, const AudioMixerState& mixer, Outputs& out, int64_t end, float lfe = 0.0f) {
    // The index is -1 because the voice need not be in mixer.voices. The first two true flags
    // suppress the fade-in and the fade-out, in that order.
    MixVoiceToChannels(v, -1, mixer, out.pointers.data(), static_cast<int>(out.pointers.size()), end, kMixRate, 1.0f,
                       0.0f, 0.0f, 0, lfe, true, true, nullptr, nullptr, false);
}

}  // namespace

TEST(MixVoiceToChannels, AMonoVoiceAtCentreGoesToBothSidesAtHalfPower) {
    AudioMixerState mixer;
    CachedAudio v = MixVoice(0.0f, 1.0f, false);
    v.normGain = 0.5f;
    Outputs out(2, 1000);
    MixFlat(v, mixer, out, 1000);
    // The gains multiply: sample 0 is 0.25 and comes out as 0.7071 * 0.5 * 0.25 = 0.088 on both
    // sides.
    for (int i : {0, 17, 999}) {
        EXPECT_NEAR(out.buffers[0][size_t(i)], 0.70710677f * 0.5f * v.samplesLeft[size_t(i)], 1e-6f) << i;
        EXPECT_NEAR(out.buffers[1][size_t(i)], 0.70710677f * 0.5f * v.samplesLeft[size_t(i)], 1e-6f) << i;
    }
    Outputs viaStereo(2, 1000);  // the two-buffer form keeps the voice's fades
    MixVoiceStereo(v, -1, mixer, viaStereo.pointers[0], viaStereo.pointers[1], 1000, kMixRate, 1.0f, 0.0f);
    EXPECT_EQ(viaStereo.buffers[0][0], 0.0f);
    EXPECT_NEAR(viaStereo.buffers[0][500], out.buffers[0][500], 1e-6f);
}

TEST(MixVoiceToChannels, AStereoVoicePannedLeftKeepsItsLeftChannelLeft) {
    AudioMixerState mixer;
    CachedAudio v = MixVoice(0.0f, 1.0f, true);
    v.panX = -1.0f;
    Outputs out(2, 1000);
    MixFlat(v, mixer, out, 1000);
    const size_t i = 321;
    // Panned hard left, the left channel stays whole on the left output while the right channel
    // moves to the centre, so the left output holds the sum of both.
    EXPECT_NEAR(out.buffers[0][i], v.samplesLeft[i] + 0.70710677f * v.samplesRight[i], 1e-6f);
    EXPECT_NEAR(out.buffers[1][i], 0.70710677f * v.samplesRight[i], 1e-6f);
}

TEST(MixVoiceToChannels, AVoiceStartingEarlierIsReadFromWhereTheRenderStarts) {
    AudioMixerState mixer;
    // Render time 0 lies 2 s into the voice, so output frame n reads sample 2000 + n. The end of
    // 500 stops the mix within the 600-frame buffers.
    const CachedAudio v = MixVoice(-2.0f, 3.0f, false);
    Outputs plain(2, 600);
    MixFlat(v, mixer, plain, 500);  // also ends at the buffers' end
    EXPECT_NEAR(plain.buffers[0][0], 0.70710677f * v.samplesLeft[2000], 1e-6f);
    EXPECT_NEAR(plain.buffers[0][499], 0.70710677f * v.samplesLeft[2499], 1e-6f);
    EXPECT_EQ(plain.buffers[0][500], 0.0f);

    CachedAudio filtered = v;
    filtered.eqSettings.lowCut = 100.0f;
    RestoreThreadFlag restore;
    GetThreadExportState().exportEqOverride = true;
    Outputs eq(2, 500);
    MixFlat(filtered, mixer, eq, 500);
    std::vector<float> whole = v.samplesLeft;  // the filter has run over the first two seconds
    // Filter output depends on the samples before it, so the reference is filtered from sample 0;
    // starting at 2000 would give other values.
    FourBandEQ f;
    PrepareVoiceRender(f, filtered.eqSettings, kMixRate);
    f.ProcessBlock(whole.data(), static_cast<int64_t>(whole.size()));
    for (size_t i : {size_t(0), size_t(250), size_t(499)})
        EXPECT_NEAR(eq.buffers[0][i], 0.70710677f * whole[2000 + i], 1e-6f) << i;
    // Shows that the filter changed the sound; two unfiltered signals would pass the comparison
    // above as well.
    EXPECT_GT(std::abs(eq.buffers[0][0] - plain.buffers[0][0]), 1e-3f);
}

TEST(MixVoiceToChannels, SpeakerLayoutsNeedTheirWholeChannelCount) {
    AudioMixerState mixer;
    const CachedAudio v = MixVoice(0.0f, 1.0f, false);
    Outputs seven(7, 1000);
    MixFlat(v, mixer, seven, 1000);
    // A centred mono voice at the front lands on the 5.1's ear-level speakers; the seventh is left alone.
    float power = 0.0f;
    for (int c = 0; c < 6; ++c) power += seven.buffers[size_t(c)][10] * seven.buffers[size_t(c)][10];
    EXPECT_NEAR(std::sqrt(power), std::abs(v.samplesLeft[10]), 1e-5f);
    EXPECT_EQ(seven.buffers[6], std::vector<float>(1000, 0.0f));
    EXPECT_EQ(seven.buffers[3][10], 0.0f);  // no LFE send
    Outputs withLfe(6, 1000);
    MixFlat(v, mixer, withLfe, 1000, 0.5f);
    EXPECT_NEAR(withLfe.buffers[3][10], 0.5f * v.samplesLeft[10], 1e-6f);
    // Four or five channels are too few for a 5.1 layout, and the mix leaves them untouched
    // instead of writing a partial one.
    for (int count : {4, 5}) {
        Outputs few(count, 1000);
        MixFlat(v, mixer, few, 1000);
        for (const std::vector<float>& b : few.buffers) EXPECT_EQ(b, std::vector<float>(1000, 0.0f)) << count;
    }
}

TEST(MixVoiceToChannels, SuppressedFadesAreStillReported) {
    AudioMixerState mixer;
    mixer.voices.push_back(MixVoice(0.0f, 1.0f, false));
    mixer.voiceFadeIn = {0.2f};
    mixer.voiceFadeOut = {0.1f};
    const CachedAudio& v = mixer.voices[0];
    for (const bool suppress : {false, true}) {
        Outputs out(2, 1000);
        float in = -1.0f, outFade = -1.0f;
        MixVoiceToChannels(v, 0, mixer, out.pointers.data(), 2, 1000, kMixRate, 1.0f, 0.0f, 0.0f, 0, 0.0f, suppress,
                           false, &in, &outFade, false);
        EXPECT_FLOAT_EQ(in, 0.2f);
        EXPECT_FLOAT_EQ(outFade, 0.1f);
        // Sample 10 is 0.01 s into a 0.2 s fade, 5 % of the way, and the fade's curve lies below
        // that straight line.
        const float full = 0.70710677f * v.samplesLeft[10];
        if (suppress) {
            EXPECT_NEAR(out.buffers[0][10], full, 1e-6f);
        } else {
            EXPECT_LT(std::abs(out.buffers[0][10]), 0.05f * std::abs(full));
        }
        EXPECT_LT(std::abs(out.buffers[0][999]), 1e-3f);  // the fade-out stays
    }
    mixer.voices[0].muted = true;
    Outputs silent(2, 1000);
    float in = -1.0f;
    MixVoiceToChannels(mixer.voices[0], 0, mixer, silent.pointers.data(), 2, 1000, kMixRate, 1.0f, 0.0f, 0.0f, 0, 0.0f,
                       false, false, &in, nullptr, false);
    EXPECT_EQ(silent.buffers[0], std::vector<float>(1000, 0.0f));
}

TEST(MixVoiceToChannels, OnlyTheVoicesOwnFramesAreMixed) {
    AudioMixerState mixer;
    CachedAudio v = MixVoice(0.0f, 1.0f, false);
    v.samplesLeft.resize(1500, 0.5f);  // held beyond its length
    Outputs out(2, 1500);
    MixFlat(v, mixer, out, 1500);
    EXPECT_NE(out.buffers[0][999], 0.0f);
    EXPECT_EQ(out.buffers[0][1000], 0.0f);
}

TEST(MixVoiceToChannels, AStereoVoiceWithAShortRightChannelIsMixedAsMono) {
    AudioMixerState mixer;
    CachedAudio v = MixVoice(0.0f, 1.0f, true);
    v.samplesRight.resize(600);
    Outputs out(2, 1000);
    MixFlat(v, mixer, out, 1000);
    // Sample 100 exists in both channels, yet the right one is ignored: the choice of mono is made
    // for the whole voice, not sample by sample.
    EXPECT_NEAR(out.buffers[0][100], 0.70710677f * v.samplesLeft[100], 1e-6f);
    EXPECT_NEAR(out.buffers[1][100], 0.70710677f * v.samplesLeft[100], 1e-6f);
}

TEST(MixVoiceToChannels, AStereoVoiceKeepsItsSidesInASpeakerLayout) {
    AudioMixerState mixer;
    const CachedAudio v = MixVoice(0.0f, 1.0f, true);
    Outputs out(6, 1000);
    MixFlat(v, mixer, out, 1000);
    for (size_t i : {size_t(5), size_t(500)}) {
        // Each side goes to its own front speaker at full gain, and nothing to the centre.
        EXPECT_NEAR(out.buffers[0][i], v.samplesLeft[i], 1e-6f) << i;
        EXPECT_NEAR(out.buffers[1][i], v.samplesRight[i], 1e-6f) << i;
        EXPECT_NEAR(out.buffers[2][i], 0.0f, 1e-6f) << i;
    }
}
