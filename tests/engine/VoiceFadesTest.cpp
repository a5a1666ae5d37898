/*
 * Checks how a voice's gain, live placement and interpolated reads are worked out. MakeVoiceFade
 * turns requested fade times into a VoiceFade, which EnvelopeGain then combines with the voice's
 * own flags and curves at a given time. LiveParams and LiveWindow turn pending and applied live
 * values into usable ones, and AddVarispeedTap collects weighted read positions of the kind
 * SumVoiceTaps adds up. The voices are bare structs with just the fields a case needs, and no
 * audio file is involved.
 */
#include "engine/VoiceFades.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(VoiceFades, FadeLengthsAreCappedAndScaled) {
    // Each fade is first held to 0.45 of the length, then raised to its minimum, then both are
    // scaled if together they pass 0.9 of the length. At 0.02 s the caps give 0.009, the minimums
    // raise both to 0.015, and 0.030 scaled to 0.018 is 0.009 each again.
    struct Case {
        float length, in, out;
        bool transient;
        float expectIn, expectOut;
    } cases[] = {
        {0.5f, 0.3f, 0.3f, false, 0.225f, 0.225f},    // both at 0.45 x length, sum exactly 0.9 x length
        {0.02f, 0.04f, 0.05f, false, 0.009f, 0.009f}, // minimums 0.015 each, scaled to 0.018 together
        {1.0f, 0.04f, 0.05f, true, 0.004f, 0.05f},    // short fade-in capped by the sync offset
        {1.0f, 0.001f, 0.001f, true, 0.0015f, 0.015f},
        {1.0f, kNaN, kNaN, false, 0.015f, 0.015f},
        {2.0f, 0.5f, 0.3f, false, 0.5f, 0.3f},
        {0.0f, 0.04f, 0.05f, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        CachedAudio voice;
        voice.syncTransient = c.transient;
        // Set for every row, yet it shows only where syncTransient is on: there a 0.04 fade-in
        // becomes 0.004.
        voice.audioSyncOffset = 0.004f;
        const VoiceFade fade = MakeVoiceFade(voice, c.length, c.in, c.out);
        EXPECT_NEAR(fade.fadeIn, c.expectIn, 1e-6) << c.length << " " << c.in;
        EXPECT_NEAR(fade.fadeOut, c.expectOut, 1e-6) << c.length << " " << c.out;
    }
}

TEST(VoiceFades, EnvelopeFollowsTheFadeShapes) {
    CachedAudio voice;
    const VoiceFade fade = MakeVoiceFade(voice, 1.0f, 0.2f, 0.2f);
    EXPECT_EQ(voice.EnvelopeGain(fade, 0.0), 0.0f);
    // Half-way up the fade-in. The tolerance is tight enough to tell this shape from a sine, which
    // would give 0.7071.
    EXPECT_NEAR(voice.EnvelopeGain(fade, 0.1), 0.7035f, 1e-4);
    EXPECT_EQ(voice.EnvelopeGain(fade, 0.5), 1.0f);
    EXPECT_NEAR(voice.EnvelopeGain(fade, 0.9), 0.0625f, 1e-5);  // plain fade-out: x^4 at the middle
    // 0.0001 s before the end is 0.0005 of the fade, and its fourth power is about 6e-14.
    EXPECT_LT(voice.EnvelopeGain(fade, 0.9999), 1e-12f);
    // EnvelopeGain reads this flag from the voice at each call, so the fade made earlier still
    // serves.
    voice.xfadeOut = true;
    EXPECT_NEAR(voice.EnvelopeGain(fade, 0.9), 0.7035f, 1e-4);
}

TEST(VoiceFades, CurvesScaleTheEnvelope) {
    EventCurve curve{};
    curve.fill(0.0f);
    CachedAudio voice;
    voice.intensityCurve = &curve;
    const VoiceFade fade = MakeVoiceFade(voice, 1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(fade.useIntensity);
    EXPECT_NEAR(voice.EnvelopeGain(fade, 0.5), 0.3f, 1e-6);  // a curve at 0 leaves 0.3 of a non-Bed event
    voice.isBedEvent = true;
    // A Bed event takes the curve as its gain with no 0.3 floor, so a curve at 0 silences it.
    EXPECT_EQ(voice.EnvelopeGain(fade, 0.5), 0.0f);
    curve.fill(2.0f);  // held at 1
    EXPECT_EQ(voice.EnvelopeGain(fade, 0.5), 1.0f);
    for (int i = 0; i < kCurvePoints; ++i) curve[i] = i / 255.0f;
    voice.isBedEvent = false;
    EXPECT_NEAR(voice.EnvelopeGain(fade, 0.5), 0.7f * 0.5f + 0.3f, 1e-5);

    CachedAudio curved;
    curved.hasIntGain = curved.hasFillGain = curved.hasDeconGain = true;
    for (int i = 0; i < kIntGainPoints; ++i) curved.intGain[i] = i / 255.0f;
    curved.fillGain.fill(0.5f);
    curved.fillGain[kFillGainPoints - 1] = 0.25f;
    curved.fillGainSpan = 0.5f;  // passes its last point half-way through the voice
    for (int i = 0; i < kDeconGainPoints; ++i) curved.deconGain[i] = 1.0f - i / 62.0f;  // 1 down to 0.5
    const VoiceFade f2 = MakeVoiceFade(curved, 1.0f, 0.0f, 0.0f);
    // The three curves multiply. At 0.4 the intensity gain is 0.4, the fill gain is still on its
    // flat 0.5, and the third has fallen to 1 - 0.4 / 2 = 0.8.
    EXPECT_NEAR(curved.EnvelopeGain(f2, 0.4), 0.4f * 0.5f * 0.8f, 1e-4);
    // Time 0.75 lies past the 0.5 span, so the fill gain holds its last point, 0.25.
    EXPECT_NEAR(curved.EnvelopeGain(f2, 0.75), 0.75f * 0.25f * 0.625f, 1e-4);
    curved.fillGainSpan = 0.0f;  // spans the voice
    EXPECT_NEAR(curved.EnvelopeGain(f2, 0.75), 0.75f * 0.5f * 0.625f, 1e-4);
}

TEST(VoiceFades, LiveParamsAreMadeSafe) {
    // A positive rate is held to 0.25 to 4, while a NaN or negative one falls back to 1 instead of
    // the nearest limit.
    struct Case {
        float rate;
        double expect;
    } cases[] = {{10.0f, 4.0}, {0.1f, 0.25}, {kNaN, 1.0}, {-2.0f, 1.0}, {1.5f, 1.5}};
    for (const Case& c : cases) {
        CachedAudio voice;
        voice.duration = 3.0f;
        voice.pendingRate = c.rate;
        EXPECT_DOUBLE_EQ(voice.LiveParams().rate, c.expect) << c.rate;
    }
    CachedAudio voice;
    voice.duration = 3.0f;
    voice.pendingShift = std::numeric_limits<double>::infinity();
    voice.pendingLength = -1.0f;
    EXPECT_EQ(voice.LiveParams().offset, 0.0);
    EXPECT_EQ(voice.LiveParams().length, 3.0f);
    // A finite shift is clamped to a million either way; the infinite one above became 0.
    voice.pendingShift = -5e6;
    EXPECT_EQ(voice.LiveParams().offset, -1e6);
}

TEST(VoiceFades, LiveWindowCoversOldAndNewPlacement) {
    CachedAudio voice;
    voice.duration = 2.0f;
    double from, to;
    voice.LiveWindow(10.0, 0.5, 1.0f, from, to);
    EXPECT_TRUE(voice.liveApplied);
    EXPECT_DOUBLE_EQ(from, 10.0);
    EXPECT_DOUBLE_EQ(to, 12.0);
    voice.shift = 1.0;
    voice.liveLength = 1.0f;
    voice.previousShift = -0.5;
    voice.previousLength = 4.0f;
    voice.rateFadeLeft = 1;
    // The current placement is 11 to 12 and the previous one 9.5 to 13.5. The window has to span
    // both while the old one fades out, and here the previous one sets both ends.
    voice.LiveWindow(10.0, 2.0, 1.0f, from, to);
    EXPECT_DOUBLE_EQ(from, 9.5);
    EXPECT_DOUBLE_EQ(to, 13.5);
}

TEST(VoiceFades, TapsInterpolateInsideTheBuffer) {
    const float ramp[] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f};
    VoiceTap tap{1, 0.5f, 2.0f};
    EXPECT_FLOAT_EQ(SumVoiceTaps(&tap, 1, ramp, 4, false), 3.0f);
    EXPECT_FLOAT_EQ(SumVoiceTaps(&tap, 1, ramp, 4, true), 3.0f);  // Catmull-Rom is exact on a line
    tap = VoiceTap{4, 0.5f, 1.0f};
    EXPECT_FLOAT_EQ(SumVoiceTaps(&tap, 1, ramp, 4, false), 4.0f);  // clamped to the last frame
    const float bump[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    tap = VoiceTap{1, 0.5f, 1.0f};
    // Midway between 0 and 1 with zeros outside, Catmull-Rom gives 9/16, where linear
    // interpolation would give 0.5.
    EXPECT_FLOAT_EQ(SumVoiceTaps(&tap, 1, bump, 4, true), 0.5625f);
    EXPECT_EQ(SumVoiceTaps(nullptr, 0, bump, 4, true), 0.0f);

    CachedAudio voice;
    VoiceTapContext context;
    context.voice = &voice;
    context.sampleRate = 1000;
    context.usableFrames = 100;
    context.gain = 0.5f;
    context.t = 0.05;
    const VoiceFade fade = MakeVoiceFade(voice, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(AddVarispeedTap(context, 2.0, 0.0, fade, 1.0f), 0.0f);  // frame 100 is past the usable frames
    EXPECT_EQ(context.count, 0);
    // 0.05 s x 1.5 x 1000 is frame 75. The return value is the gain before the tap's weight, 0.5;
    // the stored tap has the weight in it, 0.5 x 0.25 = 0.125.
    EXPECT_FLOAT_EQ(AddVarispeedTap(context, 1.5, 0.0, fade, 0.25f), 0.5f);
    ASSERT_EQ(context.count, 1);
    EXPECT_EQ(context.taps[0].frame, 75);
    EXPECT_FLOAT_EQ(context.taps[0].gain, 0.125f);
    EXPECT_EQ(AddVarispeedTap(context, 1.0, 0.06, fade, 1.0f), 0.0f);  // before the offset start
    context.t = 0.0995;
    EXPECT_EQ(AddVarispeedTap(context, 1.0, 0.0, fade, 1.0f), 0.0f);  // frame 99.5: no frame after 99 to read
}
