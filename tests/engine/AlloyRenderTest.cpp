/*
 * Tests the layer blending behind RenderAlloy from its parts up to the finished, cached voice.
 * Seeded noise and sines stand in for recordings: Loaded wraps them as bands, AlloyBlend mixes the
 * bands, and the results are judged by energy, peak, length and the crossovers reported back.
 * AlloyBandParams, BandCorrelation, LoopExtend, DecayPoint and AlloyBandPitch are checked alone
 * with values worked out by hand. RenderAlloy is then run on WAV files in a temporary folder,
 * where the shared render cache has to be emptied first for its size to mean anything.
 */
#include "engine/AlloyRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"
#include "engine/RenderCache.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A linear congruential generator that relies on unsigned wrap-around, so a seed gives the same
// samples on each run and in repeated calls within one test. The top 24 bits, 0 to 16777215, are
// divided by 8388608 and lowered by 1, which lands in [-1, 1) before the level is applied.
std::vector<float> Noise(int64_t n, uint32_t seed, float level = 0.5f) {
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Leaves the right channel empty, which makes the band mono; AlloyBlend then feeds it to both
// sides. Without the loaded flag the samples would not count as a band.
AlloyBand Loaded(std::vector<float> samples) {
    AlloyBand b;
    b.left = std::move(samples);
    b.loaded = true;
    return b;
}

// Energy of x above and below a frequency, by a sharp split.
double EnergyAbove(std::vector<float> x, double hz) {
    // Filtering twice doubles the slope, so little from below the split leaks into the sum. The
    // vector is taken by value, so the caller's samples stay as they were.
    ButterworthFilter4(x, hz, kRate, true);
    ButterworthFilter4(x, hz, kRate, true);
    double e = 0.0;
    for (float v : x) e += double(v) * v;
    return e;
}

double Energy(const std::vector<float>& x) {
    double e = 0.0;
    for (float v : x) e += double(v) * v;
    return e;
}

}  // namespace

TEST(AlloyBandParams, DefaultsTiltAndSeededDraws) {
    const AlloyParams plain = AlloyBandParams(0, -1.0);
    EXPECT_EQ(plain.semitones, (std::array<double, 3>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(plain.lowHz, 250.0);
    EXPECT_DOUBLE_EQ(plain.highHz, 3150.0);
    // A tilt of 2 is held at 1: the low crossover follows 120 * (13/3)^tilt, which is 520 at 1 but
    // would be about 2253 at 2.
    const AlloyParams bright = AlloyBandParams(0, 2.0);
    EXPECT_NEAR(bright.lowHz, 520.0, 1e-9);
    EXPECT_NEAR(bright.highHz, 6200.0, 1e-9);
    const AlloyParams dark = AlloyBandParams(0, 0.0);
    EXPECT_NEAR(dark.lowHz, 120.0, 1e-9);
    // The first draw for seed 1, worked by hand: 3967065 / 16777216 is about 0.2365, so the shift
    // is 1 + 4 * 0.2365 = 1.946 semitones, here downwards. A change to the generator or the order
    // of draws breaks this line, and with it the sound of stored seeds.
    EXPECT_NEAR(AlloyBandParams(1, -1.0).semitones[0], -(1.0 + 4.0 * 3967065.0 / 16777216.0), 1e-4);
    EXPECT_NEAR(AlloyBandParams(1, -1.0).semitones[0], -1.946, 1e-3);
    for (uint32_t seed : {1u, 2u, 99u, 123456789u, 0xffffffffu}) {
        const AlloyParams p = AlloyBandParams(seed, -1.0);
        // Shifts go either way but stay at least one semitone from zero, so a seeded band is
        // audibly moved.
        for (double s : p.semitones) {
            EXPECT_GE(std::fabs(s), 1.0);
            EXPECT_LT(std::fabs(s), 5.0);
        }
        EXPECT_GE(p.lowHz, 160.0);
        EXPECT_LT(p.lowHz, 400.0);
        EXPECT_GE(p.highHz, 1800.0);
        EXPECT_LT(p.highHz, 4500.0);
        // With both a seed and a tilt, the tilt sets the centre and the seed moves it by a factor
        // of at most 1.25 either way. At 0.5 the centre is about 249.8 Hz, so the range is about
        // 199.8 to 312.3 Hz.
        const AlloyParams t = AlloyBandParams(seed, 0.5);
        EXPECT_GE(t.lowHz, 120.0 * std::pow(13.0 / 3.0, 0.5) / 1.25 - 1e-9);
        EXPECT_LE(t.lowHz, 120.0 * std::pow(13.0 / 3.0, 0.5) * 1.25 + 1e-9);
    }
}

TEST(BandCorrelation, SelfNegationAndClampedCentre) {
    const std::vector<float> a = Noise(4800, 3);
    std::vector<float> neg(a.size());
    for (size_t i = 0; i < a.size(); ++i) neg[i] = -a[i];
    EXPECT_NEAR(BandCorrelation(a, a, 1000.0, kRate), 1.0, 1e-9);
    EXPECT_NEAR(BandCorrelation(a, neg, 1000.0, kRate), -1.0, 1e-9);
    const std::vector<float> b = Noise(3000, 11);
    // A centre of 30000 Hz is held at 0.45 of the rate, so both calls filter alike. The two inputs
    // also differ in length, 4800 against 3000 samples.
    EXPECT_DOUBLE_EQ(BandCorrelation(a, b, 30000.0, kRate), BandCorrelation(a, b, 0.45 * kRate, kRate));
    EXPECT_NE(BandCorrelation(a, b, 1000.0, kRate), BandCorrelation(a, b, 8000.0, kRate));
    // Silence has no energy to normalise by; the result must be 0 and not the NaN of a division by
    // zero. Empty input on the next line gives 0 as well.
    EXPECT_EQ(BandCorrelation(a, std::vector<float>(100, 0.0f), 1000.0, kRate), 0.0);
    EXPECT_EQ(BandCorrelation({}, a, 1000.0, kRate), 0.0);
}

TEST(LoopExtend, CrossfadeLengthAndSeams) {
    struct Case {
        int64_t n, crossfade;
    } cases[] = {{24000, 2400}, {2000, 500}, {400, 100}, {100, 50}};
    // The expected crossfade is a tenth of the longest source, a quarter of the middle two and
    // half of the shortest.
    for (const Case& c : cases) {
        const std::vector<float> source = Noise(c.n, 5);
        std::vector<float> x = source;
        LoopExtend(x, 4 * kRate, kRate);
        ASSERT_EQ(x.size(), size_t(4 * kRate));
        // A point a third of the way into the fade, where both sources contribute. For 2000
        // samples with a crossfade of 500, i is 166 and t is 0.332, so x[1666] must be 0.332 *
        // source[166] + 0.668 * source[1666].
        const int64_t i = c.crossfade / 3;
        const float t = float(i) / float(c.crossfade);
        EXPECT_NEAR(x[c.n - c.crossfade + i], t * source[i] + (1 - t) * source[c.n - c.crossfade + i], 1e-6) << c.n;
        EXPECT_FLOAT_EQ(x[c.n - c.crossfade - 1], source[c.n - c.crossfade - 1]);
        // The start of the source was already heard inside the fade, so the next pass goes on from
        // where the fade ended: x[2003] is source[503] for the 2000-sample case. With 100 samples
        // and a crossfade of 50, one fade runs straight into the next and there is no plain sample
        // to compare.
        if (c.n - c.crossfade > c.crossfade) { EXPECT_FLOAT_EQ(x[c.n + 3], source[c.crossfade + 3]) << c.n; }
    }
    std::vector<float> longer = Noise(10, 1);
    // A target shorter than the source must not cut it.
    LoopExtend(longer, 5, kRate);
    EXPECT_EQ(longer.size(), 10u);
}

TEST(DecayPoint, FindsTheFirstDecayAndRejectsSlowStarts) {
    std::vector<float> hit(kRate, 0.0f);
    // Flipping the sign on each sample keeps the magnitude equal to the envelope, so no zero
    // crossings disturb the level follower. The hit starts at 4800 and falls to 1/e, about 0.37,
    // by 7200.
    for (int i = 0; i < kRate; ++i) hit[i] = (i >= 4800 ? std::exp(-(i - 4800) / 2400.0f) : 0.0f) * ((i % 2) ? 1 : -1);
    const int64_t d = DecayPoint(hit, kRate, kRate);
    EXPECT_GT(d, 4800 + 1000);
    EXPECT_LT(d, 4800 + 2500);  // the follower's release lags the decay
    // The last argument caps the result, here well before the hit begins.
    EXPECT_EQ(DecayPoint(hit, kRate, 100), 100);
    EXPECT_EQ(DecayPoint(std::vector<float>(1000, 0.0f), kRate, kRate), 0);
    std::vector<float> swell(kRate);
    for (int i = 0; i < kRate; ++i) swell[i] = float(i) / kRate * ((i % 2) ? 1 : -1);
    EXPECT_EQ(DecayPoint(swell, kRate, kRate), 0);  // rises for longer than half a second
}

TEST(AlloyBlend, BoundedFadedAndCrossoversWidened) {
    const int32_t frames = kRate;
    std::array<AlloyBand, kAlloyBands> bands;
    // The three sounding bands are longer than, equal to and half of the layer, yet the output
    // must have exactly the layer's length.
    bands[kAlloyLow] = Loaded(Noise(frames + 100, 1, 0.9f));
    bands[kAlloyMid] = Loaded(Noise(frames, 2, 0.9f));
    bands[kAlloyHigh] = Loaded(Noise(frames / 2, 3, 0.9f));
    std::vector<float> env = Noise(frames, 4, 0.9f);
    // The envelope alternates between quiet and loud stretches of 4800 samples, so the gain has to
    // move while the peak bound holds.
    for (int i = 0; i < frames; ++i) env[i] *= (i / 4800) % 2 ? 1.0f : 0.05f;
    bands[kAlloyEnv] = Loaded(env);
    std::vector<float> left, right;
    const AlloyBlendResult r = AlloyBlend(bands, frames, kRate, 0.3f, true, left, right, 300.0, 1000.0, nullptr, 0, false);
    EXPECT_FLOAT_EQ(r.lowHz, 300.0f);
    // The high crossover is kept at least four times the low one: 300 Hz raises the requested 1000
    // to 1200.
    EXPECT_FLOAT_EQ(r.highHz, 1200.0f);
    ASSERT_EQ(left.size(), size_t(frames));
    ASSERT_EQ(right.size(), size_t(frames));
    float peak = 0.0f;
    for (size_t i = 0; i < left.size(); ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    EXPECT_LE(peak, 0.977f);
    EXPECT_GT(Energy(left), 0.0);
    EXPECT_EQ(left.front(), 0.0f);
    EXPECT_EQ(left.back(), 0.0f);
    EXPECT_LT(std::fabs(left[1]), 0.01f);
    // A low crossover of 0 means none was given, and both defaults apply even though 1000 is
    // passed for the high one. The mono call must also empty the right buffer, which still holds
    // the previous blend.
    const AlloyBlendResult d = AlloyBlend(bands, frames, kRate, 0.3f, false, left, right, 0.0, 1000.0, nullptr, 0, false);
    EXPECT_FLOAT_EQ(d.lowHz, 250.0f);
    EXPECT_FLOAT_EQ(d.highHz, 3150.0f);
    EXPECT_TRUE(right.empty());
}

TEST(AlloyBlend, ShortLayerFadesAQuarterEachEnd) {
    std::array<AlloyBand, kAlloyBands> bands;
    bands[kAlloyMid] = Loaded(std::vector<float>(40, 0.5f));
    std::vector<float> left, right;
    // The usual fade would not fit in 40 frames, so each end gets a quarter of the layer, 10
    // frames.
    AlloyBlend(bands, 40, kRate, 0.0f, false, left, right, 300.0, 1200.0, nullptr, 0, false);
    ASSERT_EQ(left.size(), 40u);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(left[39], 0.0f);
    EXPECT_LT(std::fabs(left[5]), std::fabs(left[20]) + 1e-6f);  // ramps within 10 frames
    std::vector<float> none;
    // Zero frames return zeroed crossovers and clear the buffer filled by the call above.
    EXPECT_EQ(AlloyBlend(bands, 0, kRate, 0.0f, false, left, right, 300, 1200, nullptr, 0, false).lowHz, 0.0f);
    EXPECT_TRUE(left.empty());
}

TEST(AlloyBlend, SilentEnvelopeWithoutLeadGivesSilence) {
    std::array<AlloyBand, kAlloyBands> bands;
    bands[kAlloyMid] = Loaded(Noise(kRate, 2));
    // With the last argument false the envelope alone shapes the bands, so a silent one mutes the
    // layer completely.
    bands[kAlloyEnv] = Loaded(std::vector<float>(kRate, 0.0f));
    std::vector<float> left, right;
    AlloyBlend(bands, kRate, kRate, 0.0f, false, left, right, 300.0, 1200.0, nullptr, 0, false);
    EXPECT_EQ(Energy(left), 0.0);
    AlloyBlend(bands, kRate, kRate, 0.0f, false, left, right, 300.0, 1200.0, nullptr, 0, true);
    EXPECT_GT(Energy(left), 0.0);  // the lead's ratio keeps the bands sounding
}

TEST(AlloyBlend, OwnSourceAloneIsLowPassedAtTheLowCrossover) {
    std::array<AlloyBand, kAlloyBands> bands;
    bands[kAlloyLow] = Loaded(Noise(kRate, 9));
    std::vector<float> left, right;
    AlloyBlend(bands, kRate, kRate, 0.0f, false, left, right, 300.0, 1200.0, nullptr, 0, false);
    const double total = Energy(left);
    ASSERT_GT(total, 0.0);
    // Measured two octaves above the 300 Hz crossover, where the filter has had room to fall off.
    EXPECT_LT(EnergyAbove(left, 1200.0) / total, 1e-3);
    // The plain noise has most of its energy above it.
    EXPECT_GT(EnergyAbove(Noise(kRate, 9), 1200.0) / Energy(Noise(kRate, 9)), 0.5);
}

TEST(AlloyBlend, WeightsMoveEnergyBetweenBands) {
    std::array<AlloyBand, kAlloyBands> bands;
    bands[kAlloyLow] = Loaded(sinefixture::Sine(100.0, kRate));
    bands[kAlloyHigh] = Loaded(sinefixture::Sine(6000.0, kRate));
    std::vector<float> dark(32, 0.0f), bright(32, 1.0f), left, right;
    // The same two sines are blended with 32 weights of 0 and then of 1. Each high share is taken
    // relative to its own total, so a change in overall level between the blends does not count.
    AlloyBlend(bands, kRate, kRate, 0.0f, false, left, right, 300.0, 1200.0, dark.data(), 32, false);
    const double darkHigh = EnergyAbove(left, 3000.0) / Energy(left);
    AlloyBlend(bands, kRate, kRate, 0.0f, false, left, right, 300.0, 1200.0, bright.data(), 32, false);
    const double brightHigh = EnergyAbove(left, 3000.0) / Energy(left);
    EXPECT_GT(brightHigh, 5.0 * darkHigh);
}

TEST(AlloyBandPitch, StartsAtTheDecayAndShiftsPitch) {
    // Twelve semitones up reads the source twice as fast, so half a second of output uses one
    // second of input; two seconds leave room for the skip to the decay.
    AlloyBand band = Loaded(sinefixture::Sine(440.0, 2 * kRate));
    band.preRoll = 100;
    AlloyBandPitch(band, kRate / 2, kRate, 12.0);
    ASSERT_EQ(band.left.size(), size_t(kRate / 2));
    // The pre-roll is used up by the pitch pass; left at 100 it would be applied again later.
    EXPECT_EQ(band.preRoll, 0);
    int crossings = 0;
    for (size_t i = 1; i < band.left.size(); ++i) crossings += (band.left[i - 1] < 0) != (band.left[i] < 0);
    // Half a second at 880 Hz is 440 cycles with two sign changes each, hence 880 crossings.
    EXPECT_NEAR(crossings, 880, 6);  // 880 Hz over half a second
    AlloyBand shortBand = Loaded(std::vector<float>(100, 1e-7f));  // too quiet to have a decay: no skip
    AlloyBandPitch(shortBand, 1000, kRate, 0.0);
    // Index 97 can still reach 99, the last sample, two places on; index 98 would need sample 100.
    EXPECT_FLOAT_EQ(shortBand.left[97], 1e-7f);
    EXPECT_EQ(shortBand.left[98], 0.0f);  // stops where the next neighbours run out
}

TEST(RenderAlloy, WholeLayerIsCachedBandRenderIsNot) {
    wavfixture::TempDir dir;
    ResultBlock block;
    block.procMode = ProcAlloy;
    block.duration = 0.5f;
    block.alloySeed = 3;
    block.filepath = pagedtest::WriteFloatWav(dir, "low.wav", Noise(kRate, 1), kRate);
    block.sourceDuration = 1.0f;
    block.alloyMid.filepath = pagedtest::WriteFloatWav(dir, "mid.wav", Noise(kRate / 4, 2), kRate);
    block.alloyMid.duration = 0.25f;
    block.alloyEnv.filepath = pagedtest::WriteFloatWav(dir, "env.wav", Noise(kRate, 3), kRate);
    block.alloyEnv.duration = 0.5f;
    // The cache is shared by the whole process, so entries from earlier tests would spoil the size
    // checks below.
    GetRenderCache().Clear();
    CachedAudio voice;
    // Asking for a single band renders it without leaving an entry behind.
    ASSERT_TRUE(RenderAlloy(block, kRate, false, voice, kAlloyMid));
    EXPECT_EQ(GetRenderCache().Size(), 0u);
    EXPECT_EQ(voice.length, kRate / 2);
    ASSERT_TRUE(RenderAlloy(block, kRate, false, voice, kAlloyWholeLayer));
    EXPECT_EQ(GetRenderCache().Size(), 1u);
    // The crossovers stay four to one here too; the 1 Hz allows for float rounding.
    EXPECT_GT(voice.alloyHighHz, 4.0f * voice.alloyLowHz - 1.0f);
    const std::vector<float> first = voice.samplesLeft;
    CachedAudio again;
    ASSERT_TRUE(RenderAlloy(block, kRate, false, again, kAlloyWholeLayer));
    EXPECT_EQ(again.samplesLeft, first);
    // The crossovers must come back along with the samples when the same layer is asked for again.
    EXPECT_EQ(again.alloyLowHz, voice.alloyLowHz);

    ResultBlock silent = block;
    // An envelope makes no sound of its own, so with both sounding sources missing the render
    // fails although the envelope file can still be read.
    silent.filepath = silent.alloyMid.filepath = dir.File("missing.wav");
    EXPECT_FALSE(RenderAlloy(silent, kRate, false, voice, kAlloyWholeLayer));
    silent = block;
    silent.duration = 0.0f;
    EXPECT_FALSE(RenderAlloy(silent, kRate, false, voice, kAlloyWholeLayer));
    GetRenderCache().Clear();
}

TEST(AlloyBlend, StereoBandsFeedEachSideFromItsOwnChannel) {
    std::array<AlloyBand, kAlloyBands> bands;
    bands[kAlloyMid] = Loaded(Noise(kRate, 2));
    // A filled right channel makes the band stereo even when it is silent, so the left samples are
    // not copied across.
    bands[kAlloyMid].right.assign(kRate, 0.0f);  // a silent right side
    bands[kAlloyHigh] = Loaded(Noise(kRate, 5));  // mono: both sides
    std::vector<float> left, right;
    AlloyBlend(bands, kRate, kRate, 0.0f, true, left, right, 300.0, 1200.0, nullptr, 0, false);
    // The middle band sounds only on the left; the right holds the high band alone.
    double diff = 0.0;
    for (int i = 0; i < kRate; ++i) diff += double(left[i] - right[i]) * (left[i] - right[i]);
    EXPECT_GT(diff, 0.02 * Energy(left));  // the middle band's share, on the left only
    EXPECT_GT(EnergyAbove(right, 3000.0) / Energy(right), 0.5);
}
