/*
 * Checks the equaliser in its two forms: the one that filters sound and the biquad set that draws
 * the curve, which must agree with each other and with theory. Further tests follow a change of
 * settings through the glide, from the choice of start and target values to the exact landing, and
 * then through a voice's blocks during playback and after a seek. The rest covers unusable
 * settings, samples that are not finite numbers, and the step from an event's settings to a
 * design. In a band set, sections 0 and 1 are the low and high cut, and 2 and 3 are the bells.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/CachedAudio.h"
#include "engine/Equaliser.h"
#include "tests/engine/SineFixture.h"

namespace {

constexpr double kEqRate = 48000.0;

using sinefixture::Sine;

// Steady-state gain of the sound form at one frequency.
double MeasuredGain(const ChannelEQ& eq, double freq) {
    std::vector<float> v = Sine(freq, 48000);
    eq.Process((int32_t)kEqRate, v.data(), (int64_t)v.size());
    double power = 0;  // over whole cycles of every tested frequency
    // The first half second is skipped to let the filters settle. The second half holds whole
    // cycles, 50 of them at 100 Hz, so its mean power is half the squared amplitude; for a sine of
    // amplitude 1 the result is the gain.
    for (size_t i = 24000; i < v.size(); ++i) {
        power += (double)v[i] * v[i];
    }
    return std::sqrt(2.0 * power / 24000.0);
}

// Magnitude of the curve form at one frequency.
double CurveGain(const FilterBiquadSet& set, double freq) {
    // This is the one-sample delay, z to the power -1, on the unit circle, so c.b1 and c.a1
    // multiply it once and c.b2 and c.a2 twice.
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * freq / kEqRate);
    std::complex<double> h = 1.0;
    for (int32_t i = 0; i < set.count; ++i) {
        const BiquadCoefficients& c = set.biquads[(size_t)i];
        // The sections run in series, so their responses multiply. An empty set leaves the gain at
        // 1.
        h *= (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
    }
    return std::abs(h);
}

// Both bells are filled in whatever the count says, so a test can ask for fewer bells than are
// set, or for more than exist.
ChannelEQ Bells(int32_t count, float gain1, float gain2) {
    ChannelEQ eq;
    eq.bellCount = count;
    eq.bells[0] = {1000.0f, gain1, 1.0f};
    eq.bells[1] = {4000.0f, gain2, 2.0f};
    return eq;
}

}  // namespace

TEST(Equaliser, SoundAndCurveFormsAgree) {
    struct Case {
        ChannelEQ eq;
        double freq;
        double gain;
    };
    ChannelEQ lowCut;
    lowCut.lowCut = 1000.0f;
    ChannelEQ highCut;
    highCut.highCut = 1000.0f;
    // The cuts are of second order: ten times beyond the corner they leave about (1/10) squared =
    // 0.01, and at the corner the square root of 0.5, which is -3 dB.
    const Case cases[] = {
        {lowCut, 100.0, 0.01}, {lowCut, 1000.0, std::sqrt(0.5)}, {lowCut, 10000.0, 1.0},
        {highCut, 100.0, 1.0}, {highCut, 1000.0, std::sqrt(0.5)}, {highCut, 10000.0, 0.01},
        {Bells(1, 6.0f, 0.0f), 1000.0, std::pow(10.0, 6.0 / 20)},
        {Bells(2, 0.0f, -12.0f), 4000.0, std::pow(10.0, -12.0 / 20)},
        {Bells(2, 0.0f, -12.0f), 100.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.freq << " Hz");
        const double curve = CurveGain(DesignFilterBiquads(c.eq, kEqRate), c.freq);
        // The fixed part of the tolerance matters for small gains: at 0.01 the relative part
        // allows only 0.0003. The sound form is then held to the curve rather than to theory, and
        // more tightly.
        EXPECT_NEAR(curve, c.gain, c.gain * 0.03 + 0.003);
        EXPECT_NEAR(MeasuredGain(c.eq, c.freq), curve, curve * 0.01 + 0.002);
    }
}

TEST(Equaliser, DesignLimitsAndBellCounts) {
    ChannelEQ tooHigh;
    // Both cuts are out of reach at 48000 Hz: 30000 lies above half the rate, and 21600, which is
    // 0.45 of the rate, is already too high for a high cut.
    tooHigh.lowCut = 30000.0f;
    tooHigh.highCut = 21600.0f;
    EXPECT_TRUE(DesignEQBiquads(tooHigh, kEqRate)[0].IsPassThrough());
    EXPECT_TRUE(DesignEQBiquads(tooHigh, kEqRate)[1].IsPassThrough());
    EXPECT_EQ(DesignFilterBiquads(tooHigh, kEqRate).count, 0);

    // A 0 dB bell adds no biquad and leaves a pass-through section.
    const ChannelEQ flatBell = Bells(1, 0.0f, 0.0f);
    EXPECT_EQ(DesignFilterBiquads(flatBell, kEqRate).count, 0);
    const EqBandSet flat = DesignEQBiquads(flatBell, kEqRate);
    EXPECT_TRUE(flat[2].IsPassThrough());
    // A flat bell still carries its frequency, so a later change of gain can fade in at the right
    // place instead of sweeping there.
    EXPECT_NEAR(flat[2].g, std::tan(std::numbers::pi * 1000.0 / kEqRate), 1e-12);

    // The count is limited to the two bells there are, so 5 acts as 2.
    EXPECT_EQ(DesignFilterBiquads(Bells(5, 3.0f, 3.0f), kEqRate).count, 2);
    EXPECT_EQ(DesignFilterBiquads(Bells(1, 3.0f, 3.0f), kEqRate).count, 1);
    EXPECT_EQ(DesignFilterBiquads(Bells(0, 3.0f, 3.0f), kEqRate).count, 0);
    EXPECT_FALSE(DesignEQBiquads(Bells(5, 3.0f, 3.0f), kEqRate)[3].IsPassThrough());
    EXPECT_TRUE(DesignEQBiquads(Bells(0, 3.0f, 3.0f), kEqRate)[2].IsPassThrough());

    // One bell has a gain that is not a number and the other a width of zero. Both are dropped, as
    // is everything at a rate of 0.
    ChannelEQ bad = Bells(2, NAN, 3.0f);
    bad.bells[1].q = 0.0f;
    EXPECT_EQ(DesignFilterBiquads(bad, kEqRate).count, 0);
    EXPECT_EQ(DesignFilterBiquads(Bells(2, 3.0f, 3.0f), 0.0).count, 0);
    EXPECT_TRUE(DesignEQBiquads(Bells(2, 3.0f, 3.0f), 0.0)[2].IsPassThrough());
}

TEST(Equaliser, GlideLandsOnTargetAtItsLastStep) {
    // The length grows with the rate, so a glide takes about 21 ms at both 48000 and 96000. In
    // proportion 8000 would give 171 steps, but 256 are expected.
    EXPECT_EQ(EqGlideLength(48000), 1024);
    EXPECT_EQ(EqGlideLength(96000), 2048);
    EXPECT_EQ(EqGlideLength(8000), 256);

    FourBandEQ eq;
    eq.SetCoefficients(DesignEQBiquads(Bells(2, 6.0f, 6.0f), kEqRate));
    const EqBandSet target = DesignEQBiquads(Bells(2, -6.0f, 3.0f), kEqRate);
    eq.RampTo(target, EqGlideLength(48000));
    EXPECT_TRUE(eq.IsActive());
    for (int i = 0; i < 1023; ++i) {
        eq.StepTransition();
    }
    EXPECT_EQ(eq.glideSteps, 1);
    EXPECT_NE(eq.current[2].m1, target[2].m1);
    // One step before the end, the distance left is a single step, with 1 % allowed for rounding.
    EXPECT_LT(std::abs(eq.current[2].m1 - target[2].m1), std::abs(eq.step[2].m1) * 1.01);
    eq.StepTransition();
    EXPECT_EQ(eq.glideSteps, 0);
    // An exact comparison: the last step must land on the target itself, since adding a rounded
    // step 1024 times would in general end slightly beside it.
    EXPECT_EQ(eq.current[2].m1, target[2].m1);
    EXPECT_EQ(eq.current[2].k, target[2].k);

    // Zero steps apply at the next sample.
    eq.RampTo(DesignEQBiquads(ChannelEQ{}, kEqRate), 0);
    EXPECT_EQ(eq.glideSteps, 1);
    eq.StepTransition();
    EXPECT_FALSE(eq.IsActive());
    // The section is skipped again once its fade to flat has ended; during a glide it has to run.
    EXPECT_EQ(eq.bypass[2], 1);
}

TEST(Equaliser, BellsSwitchedOnOrOffHoldTheirFrequency) {
    FourBandEQ eq;
    eq.SetCoefficients(DesignEQBiquads(ChannelEQ{}, kEqRate));
    const EqBandSet on = DesignEQBiquads(Bells(1, 6.0f, 0.0f), kEqRate);
    eq.RampTo(on, 8);
    // The frequency is taken over at once, which cannot be heard because the gain still starts
    // from 0.
    EXPECT_EQ(eq.current[2].g, on[2].g);
    EXPECT_EQ(eq.current[2].m1, 0.0);
    EXPECT_EQ(eq.bypass[2], 0);
    // The frequency holds from the first sample while the gain fades in.
    for (int i = 1; i < 8; ++i) {
        eq.StepTransition();
        EXPECT_EQ(eq.current[2].g, on[2].g);
        EXPECT_NEAR(eq.current[2].m1, on[2].m1 * i / 8, 1e-12);
    }

    eq.SetCoefficients(on);
    // The doubled rate gives the flat design another g for the same 1000 Hz. The target must keep
    // the old g all the same, so the bell fades out where it is.
    eq.RampTo(DesignEQBiquads(Bells(1, 0.0f, 0.0f), kEqRate * 2), 8);
    EXPECT_EQ(eq.target[2].g, on[2].g);
    EXPECT_EQ(eq.target[2].m1, 0.0);

    // Swapped bells each glide to the nearer target.
    ChannelEQ a = Bells(2, 6.0f, 6.0f);
    ChannelEQ b = a;
    std::swap(b.bells[0], b.bells[1]);
    eq.SetCoefficients(DesignEQBiquads(a, kEqRate));
    eq.RampTo(DesignEQBiquads(b, kEqRate), 8);
    // Sections 2 and 3 keep their frequencies of 1000 and 4000, because the targets are paired
    // with the sections by nearness and not by their place in the settings.
    EXPECT_EQ(eq.target[2].g, eq.current[2].g);
    EXPECT_EQ(eq.target[3].g, eq.current[3].g);

    // Bells that exchange their order glide apart, never across each other.
    ChannelEQ close = Bells(2, 6.0f, 6.0f);
    close.bells[1] = {1200.0f, 6.0f, 1.0f};
    ChannelEQ crossed = close;
    // The bell at 1000 is sent to 1300 and the one at 1200 to 900. Followed literally they would
    // meet on the way, where two bells of 6 dB add up to 12 dB; so the lower section goes to 900
    // and the upper one to 1300.
    crossed.bells[0].freq = 1300.0f;
    crossed.bells[1].freq = 900.0f;
    eq.SetCoefficients(DesignEQBiquads(close, kEqRate));
    eq.RampTo(DesignEQBiquads(crossed, kEqRate), 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_LT(eq.current[2].g, eq.current[3].g) << i;
        eq.StepTransition();
    }
    EXPECT_NEAR(eq.current[2].g, std::tan(std::numbers::pi * 900.0 / kEqRate), 1e-12);
}

TEST(Equaliser, IdentityBandsPassTheSampleAndKeepNoMemory) {
    FourBandEQ eq;
    eq.SetCoefficients(EqBandSet{});
    // Starts with leftovers in all eight memories, to show that a sample passing through identity
    // bands clears them and is not coloured by them.
    EqChannelState s{0.5, -1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    for (float x : {0.3f, -1.75f, 1e-20f, 0.0f}) {
        EXPECT_EQ(eq.ProcessSample(s, x), x);
        EXPECT_EQ(s, EqChannelState{});
    }
    // An infinite sample is the exception to passing through unchanged: it comes out as 0.
    EXPECT_EQ(eq.ProcessSample(s, INFINITY), 0.0f);
}

TEST(Equaliser, NotANumberInAnExportBufferGivesZeroThere) {
    ChannelEQ eq = Bells(1, 6.0f, 0.0f);
    eq.lowCut = 80.0f;
    std::vector<float> clean = Sine(500, 9000);
    // Silence up to and including sample 100 keeps the filter memories at zero there. The dirty
    // buffer, whose memories restart at its bad sample, can then match the clean one exactly from
    // there on.
    for (size_t i = 0; i <= 100; ++i) {
        clean[i] = 0.0f;
    }
    std::vector<float> dirty = clean;
    dirty[100] = NAN;
    eq.Process(48000, clean.data(), (int64_t)clean.size());
    eq.Process(48000, dirty.data(), (int64_t)dirty.size());
    EXPECT_EQ(dirty[100], 0.0f);
    for (size_t i = 0; i < dirty.size(); ++i) {
        ASSERT_EQ(dirty[i], clean[i]) << i;
    }
    // Guards against a hollow match: two buffers of silence would pass the comparison above as
    // well.
    EXPECT_GT(std::abs(dirty[5000]), 0.1f);
}

TEST(Equaliser, StateSanitising) {
    // Values as small as 1e-31 become 0 while ordinary ones stay. A single infinite value, set
    // further down, clears all eight, since the others may have been computed from it.
    EqChannelState s{1.0, 1e-31, -1e-31, 0.5, 0, 0, 0, 2.0};
    FourBandEQ::SanitiseState(s);
    EXPECT_EQ(s, (EqChannelState{1.0, 0, 0, 0.5, 0, 0, 0, 2.0}));
    s[6] = INFINITY;
    FourBandEQ::SanitiseState(s);
    EXPECT_EQ(s, EqChannelState{});
}

TEST(Equaliser, FlatRecordLeavesTheBufferAlone) {
    // The NaN serves as a marker: if the filter ran it would be replaced by 0, so its survival
    // shows that the buffer was not processed.
    std::vector<float> v = {0.5f, NAN, 0.25f};
    Bells(2, 0.0f, 0.0f).Process(48000, v.data(), 3);
    EXPECT_TRUE(std::isnan(v[1]));
}

TEST(Equaliser, BandDistanceAndThirdOctaves) {
    const EqBandSet s = DesignEQBiquads(Bells(2, 6.0f, 6.0f), kEqRate);
    // A section that passes sound through has no distance to any bell, so the unused low cut
    // counts as 0. Between two bells the distance adds the logarithmic differences in g and k.
    EXPECT_EQ(EqBandDistance(s[0], s[2]), 0.0);
    EXPECT_EQ(EqBandDistance(s[2], s[2]), 0.0);
    EXPECT_NEAR(EqBandDistance(s[2], s[3]),
                std::abs(std::log(s[3].g / s[2].g)) + std::abs(std::log(s[3].k / s[2].k)), 1e-12);
    EXPECT_GT(EqBandDistance(s[2], s[3]), 1.0);

    // Centres are 1000 * 10^((i - 17) / 10), so index 0 gives 10^-1.7 * 1000 = 19.95. Indexes
    // below 0 and above 30 follow the same formula and are not clamped.
    EXPECT_DOUBLE_EQ(ThirdOctaveCentre(17), 1000.0);
    EXPECT_NEAR(ThirdOctaveCentre(0), 19.95, 0.01);
    EXPECT_NEAR(ThirdOctaveCentre(30), 19952.6, 0.1);
    EXPECT_NEAR(ThirdOctaveCentre(-1), 15.85, 0.01);
    EXPECT_NEAR(ThirdOctaveCentre(40), 1000.0 * std::pow(10.0, 2.3), 1e-6);
}

TEST(Equaliser, VoiceGlidesDuringPlaybackAndJumpsAfterASeek) {
    CachedAudio voice;
    voice.eqTarget = DesignEQBiquads(Bells(1, 6.0f, 0.0f), kEqRate);
    voice.eqSerial = 1;
    voice.eqStates.resize(kVoiceEqStates - 1);
    EXPECT_FALSE(voice.BeginEqBlock(0, 1024));  // too few channel states
    voice.eqStates.resize(kVoiceEqStates);

    // First play: the target applies at once.
    ASSERT_TRUE(voice.BeginEqBlock(0, 1024));
    EXPECT_EQ(voice.eq.glideSteps, 0);
    EXPECT_EQ(voice.eq.current[2].m1, voice.eqTarget[2].m1);
    // Marks two filter memories: 0.5 has to survive into the next block, and the tiny value has to
    // be flushed when this one ends.
    voice.eqStates[0][2] = 0.5;
    voice.eqStates[1][3] = 1e-35;
    voice.EndEqBlock(512);
    EXPECT_EQ(voice.eqStates[1][3], 0.0);

    // A change during uninterrupted playback glides and keeps the filter memories.
    voice.eqTarget = DesignEQBiquads(Bells(2, -6.0f, 3.0f), kEqRate);
    voice.eqSerial = 2;
    // Starts at 512, exactly where the last block ended. That is what makes it uninterrupted
    // playback, so the change may glide.
    ASSERT_TRUE(voice.BeginEqBlock(512, EqGlideLength(48000)));
    EXPECT_EQ(voice.eq.glideSteps, 1024);
    EXPECT_EQ(voice.eqStates[0][2], 0.5);
    voice.StepEqTransition();
    EXPECT_EQ(voice.eq.glideSteps, 1023);
    voice.EndEqBlock(1024);

    // After a seek the next change jumps and the memories start from zero.
    voice.eqTarget = DesignEQBiquads(Bells(2, 3.0f, 3.0f), kEqRate);
    voice.eqSerial = 3;
    // The last block ended at 1024, so a start at 90000 is a jump. Gliding, or keeping memories of
    // sound from elsewhere, would be wrong here.
    ASSERT_TRUE(voice.BeginEqBlock(90000, 1024));
    EXPECT_EQ(voice.eq.glideSteps, 0);
    EXPECT_EQ(voice.eq.current[3].m1, voice.eqTarget[3].m1);
    EXPECT_EQ(voice.eqStates[0][2], 0.0);
    voice.EndEqBlock(90512);

    // A flat equaliser does not run.
    voice.eqTarget = DesignEQBiquads(ChannelEQ{}, kEqRate);
    voice.eqSerial = 4;
    EXPECT_FALSE(voice.BeginEqBlock(0, 1024));
    EXPECT_FALSE(voice.eqActive);
}

TEST(EqualiserDesignTest, TheDesignDropsNegativeCutsAndOrdersTheBells) {
    SyncEvent e;
    e.eqLowCut = -40.0f;
    e.eqHighCut = 8000.0f;
    ChannelEQ d = MakeEQDesign(e);
    EXPECT_EQ(d.lowCut, 0.0f);
    EXPECT_EQ(d.highCut, 8000.0f);
    EXPECT_EQ(d.bellCount, 0) << "no bell has gain";
    EXPECT_EQ(d.bells[0].freq, 1000.0f);
    // One bell with gain is enough for both to count: this one has 0 dB, yet the count becomes 2.
    // The bells are also put in order of frequency, so the one at 300 comes first.
    e.eqBell1 = {6000.0f, 0.0f, 2.0f};
    e.eqBell2 = {300.0f, -4.0f, 0.5f};
    e.eqBypass = true;
    d = MakeEQDesign(e);
    ASSERT_EQ(d.bellCount, 2) << "a bypassed equaliser still has its design";
    EXPECT_EQ(d.bells[0].freq, 300.0f);
    EXPECT_EQ(d.bells[1].q, 2.0f);
    EXPECT_EQ(EventEqualiserRecord(e).bellCount, 0) << "the voices get nothing while bypassed";
}

TEST(EqualiserDesignTest, TheResponseSumsTheSectionsInDecibels) {
    EXPECT_EQ(EQResponseDb(FilterBiquadSet{}, 1000.0, 48000.0), 0.0f);
    SyncEvent e;
    e.eqBell1 = {1000.0f, 6.0f, 1.0f};
    e.eqBell2 = {1000.0f, 3.0f, 1.0f};
    // Both bells sit at 1000 Hz, so their gains add in decibels there, 6 + 3 = 9, and have all but
    // vanished at 20 Hz.
    const FilterBiquadSet set = DesignFilterBiquads(MakeEQDesign(e), 48000.0);
    EXPECT_NEAR(EQResponseDb(set, 1000.0, 48000.0), 9.0f, 0.01f) << "two bells at their centre add up";
    EXPECT_NEAR(EQResponseDb(set, 20.0, 48000.0), 0.0f, 0.05f);
    e.eqBell1.gain = e.eqBell2.gain = 0.0f;
    e.eqLowCut = 1000.0f;
    const FilterBiquadSet cut = DesignFilterBiquads(MakeEQDesign(e), 48000.0);
    EXPECT_NEAR(EQResponseDb(cut, 1000.0, 48000.0), -3.01f, 0.05f) << "a Butterworth corner";
    // A low cut lets nothing through at 0 Hz, where the logarithm would be minus infinity; -200
    // stands in for it. At 100 Hz, a tenth of the corner, about -40 dB remain.
    EXPECT_EQ(EQResponseDb(cut, 0.0, 48000.0), -200.0f) << "no magnitude at DC";
    EXPECT_LT(EQResponseDb(cut, 100.0, 48000.0), -35.0f);
}
