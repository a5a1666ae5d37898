/*
 * Pins the gain a voice gets at a single sample from its fades, curves and fill gain, then which
 * equaliser settings count as an envelope and how PanGains splits two channels over two outputs.
 * The gain tests alter an EnvelopeVoice in steps and read it through At, so later expectations in
 * a test depend on the settings left by earlier ones. At 1 kHz a sample number reads as
 * milliseconds.
 */
#include "delivery/render/VoiceEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/Equaliser.h"
#include "engine/SpeakerGains.h"

namespace {

constexpr int kEnvelopeRate = 1000;

// A one-second voice at unit gain with the given fades, read at 1 kHz.
struct EnvelopeVoice {
    EnvelopeVoice(float fadeIn, float fadeOut) {
        voice.duration = 1.0f;
        voice.length = kEnvelopeRate;
        record.active = true;
        record.gain = 1.0f;
        record.fadeIn = fadeIn;
        record.fadeOut = fadeOut;
        // Both reciprocals are written out by hand: 1 / 1000 turns a sample into seconds, and 1 /
        // 1 s turns seconds into a position in the voice. Another rate or duration needs a change
        // here too.
        record.invRate = 1.0f / kEnvelopeRate;
        record.invLength = 1.0f;
    }
    float At(int64_t sample) const { return VoiceFadeGainAt(voice, record, sample); }
    CachedAudio voice;
    VoiceExportGain record;
    EventCurve curve{};
};

}  // namespace

TEST(VoiceFadeGainAt, FadeOutShapesFollowTheCrossfadeFlag) {
    struct Case {
        bool crossfade;
        int64_t sample;  // 0.5 s fade-out over the last half second
        float want;
    };
    // The fade runs from sample 500 to 1000, and y is the share of it still to come: (1000 - 750)
    // / 500 = 0.5 and (1000 - 875) / 500 = 0.25, whose fourth power is 0.00390625.
    const Case cases[] = {
        {false, 750, 0.0625f},         // y = 0.5: y^4
        {true, 750, 0.838725f * 0.838725f},  // y = 0.5: the S-shape
        {false, 875, 0.00390625f},     // y = 0.25
        {false, 400, 1.0f},            // before the fade
    };
    for (const Case& c : cases) {
        EnvelopeVoice v(0.0f, 0.5f);
        v.voice.xfadeOut = c.crossfade;
        EXPECT_NEAR(v.At(c.sample), c.want, 1e-4f) << c.sample << (c.crossfade ? " crossfade" : " plain");
    }
}

TEST(VoiceFadeGainAt, FadeInRisesFromSilenceUnlessItIsZero) {
    EnvelopeVoice none(0.0f, 0.0f);
    none.record.gain = 0.5f;
    EXPECT_FLOAT_EQ(none.At(0), 0.5f);
    EnvelopeVoice whole(1.0f, 0.0f);  // a fade over the whole voice
    EXPECT_FLOAT_EQ(whole.At(0), 0.0f);
    EXPECT_NEAR(whole.At(500), 0.838725f * 0.838725f, 1e-4f);
    EXPECT_NEAR(whole.At(950), 1.0f, 0.002f);  // the S-shape ends just above 1 before settling
}

TEST(VoiceFadeGainAt, EventCurvesKeepAFloorExceptForBeds) {
    EnvelopeVoice v(0.0f, 0.0f);
    v.curve.fill(0.0f);
    v.curve[kCurvePoints - 1] = 1.0f;
    v.voice.intensityCurve = &v.curve;
    v.voice.curvePoints = kCurvePoints;
    EXPECT_NEAR(v.At(0), 0.3f, 1e-6f);  // a Fill event at 0 still passes 0.3
    v.voice.intensityScale = 4.0f;      // scaled past 1: held at 1
    EXPECT_NEAR(v.At(999), 1.0f, 1e-6f);
    v.voice.isBedEvent = true;
    EXPECT_NEAR(v.At(0), 0.0f, 1e-6f);
    v.record.curveBypass = true;  // a comp carries the curve instead
    EXPECT_FLOAT_EQ(v.At(0), 1.0f);
}

TEST(VoiceFadeGainAt, IntGainAppliesOnlyWithoutAnEventCurve) {
    EnvelopeVoice v(0.0f, 0.0f);
    v.voice.hasIntGain = true;
    v.voice.intGain.fill(0.25f);
    EXPECT_FLOAT_EQ(v.At(300), 0.25f);
    v.curve.fill(1.0f);
    // The curve takes the place of intGain instead of multiplying it; a product would give 0.25
    // here.
    v.voice.intensityCurve = &v.curve;
    EXPECT_FLOAT_EQ(v.At(300), 1.0f);
}

TEST(VoiceFadeGainAt, FillGainHoldsItsLastPointPastItsSpanAndSurvivesTheBypass) {
    EnvelopeVoice v(0.0f, 0.0f);
    v.voice.hasFillGain = true;
    v.voice.fillGainSpan = 0.5f;
    // A ramp from 0 to 1 over the first half second: sample 250 is halfway along and reads 0.5.
    for (int i = 0; i < kFillGainPoints; ++i) v.voice.fillGain[size_t(i)] = float(i) / (kFillGainPoints - 1);
    EXPECT_NEAR(v.At(250), 0.5f, 1e-3f);
    EXPECT_FLOAT_EQ(v.At(600), 1.0f);
    EXPECT_FLOAT_EQ(v.At(999), 1.0f);
    // The fill gain is 1 at sample 999, so the 0.5 comes from deconGain, which still applies with
    // the bypass set.
    v.voice.hasDeconGain = true;
    v.voice.deconGain.fill(0.5f);
    v.record.curveBypass = true;
    EXPECT_FLOAT_EQ(v.At(999), 0.5f);
}

TEST(HasEnvelope, OnlyCutsAndTheFirstTwoBellsCount) {
    struct Case {
        float lowCut, highCut;
        int32_t bells;
        float gain0, gain1;
        bool want;
    };
    // bellCount decides whether a gain is looked at: 3 in the second bell counts with two bells
    // and not with one. NAN is unequal to zero and so counts as a gain.
    const Case cases[] = {
        {0, 0, 0, 0, 0, false},     {80, 0, 0, 0, 0, true},    {0, 12000, 0, 0, 0, true},
        {0, 0, 2, 0, 3, true},      {0, 0, 1, 0, 3, false},    {0, 0, 3, 0, 0, false},
        {0, 0, 1, NAN, 0, true},    {0, 0, 0, 6, 0, false},
    };
    for (const Case& c : cases) {
        ChannelEQ eq;
        eq.lowCut = c.lowCut;
        eq.highCut = c.highCut;
        eq.bellCount = c.bells;
        eq.bells[0].gain = c.gain0;
        eq.bells[1].gain = c.gain1;
        EXPECT_EQ(HasEnvelope(eq), c.want) << c.lowCut << " " << c.highCut << " " << c.bells << " " << c.gain0;
    }
}

TEST(PanGains, StereoVoicesKeepTheirSidesApartAndPlacedStemsAreCentred) {
    CachedAudio voice;
    voice.panX = -1.0f;
    float ll, lr, rl, rr;
    PanGains(voice, true, ll, lr, rl, rr);
    EXPECT_NEAR(ll, 1.0f, 1e-6f);  // left stays left
    EXPECT_NEAR(lr, 0.0f, 1e-6f);
    EXPECT_NEAR(rl, 0.70710677f, 1e-6f);  // right centred
    EXPECT_NEAR(rr, 0.70710677f, 1e-6f);

    voice.hasNativeChannels = true;
    voice.ambisonic = true;
    PanGains(voice, false, ll, lr, rl, rr, PanCentring::kPlainStems);
    EXPECT_NEAR(ll, 1.0f, 1e-6f);  // ambisonic channels are still panned offline
    PanGains(voice, false, ll, lr, rl, rr);
    EXPECT_NEAR(ll, 0.70710677f, 1e-6f);  // the live mix centres any native channels
    // Without the ambisonic flag the same call centres the stem despite panX = -1. A voice that is
    // not stereo has no right channel, so rl and rr are exactly 0.
    voice.ambisonic = false;
    PanGains(voice, false, ll, lr, rl, rr, PanCentring::kPlainStems);
    EXPECT_NEAR(ll, 0.70710677f, 1e-6f);
    EXPECT_NEAR(lr, 0.70710677f, 1e-6f);
    EXPECT_EQ(rl, 0.0f);
    EXPECT_EQ(rr, 0.0f);
}
