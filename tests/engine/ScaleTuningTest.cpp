/*
 * Tests how a detected pitch is pulled onto a musical scale, from the degree tables up to whole
 * layers. The lower tests give frequencies and pitches directly and check the nearest-degree
 * offset and what gets recorded in a result block. The later ones build a streamed voice over a
 * generated sine, let the pitch be estimated from its pages, and check what happens to the voice
 * and the layer when tuning is needless or its placement fails.
 */
#include "engine/ScaleTuning.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"

namespace {
// Scale numbers share one index with ScaleTypeName and ScaleDegrees, where 16 is the last valid
// entry.
constexpr ScaleType kMajor = 1;
constexpr ScaleType kChromatic = 10;
constexpr ScaleType kPower = 16;
}  // namespace

TEST(ScaleDegrees, TableEndsAndOutsideValues) {
    EXPECT_STREQ(ScaleTypeName(0), "Off");
    EXPECT_STREQ(ScaleTypeName(16), "Power (1-5)");
    EXPECT_STREQ(ScaleTypeName(17), "");
    // Scale 0 is a valid entry named Off, yet it has no degrees, just like the numbers outside the
    // table.
    EXPECT_TRUE(ScaleDegrees(0).empty());
    EXPECT_TRUE(ScaleDegrees(-1).empty());
    EXPECT_TRUE(ScaleDegrees(17).empty());
    EXPECT_EQ(ScaleDegrees(8).size(), 6u);  // Blues
    EXPECT_EQ(ScaleDegrees(8)[3], 6);
}

TEST(TuneBlockToScale, CorrectionsOnMajor) {
    struct Case {
        float hz;
        int32_t root;
        float correction;
        int32_t note;
    } cases[] = {{440.0f, 0, 0.0f, 69}, {466.16f, 0, -1.0f, 70}, {466.16f, 1, 0.0f, 70}};
    for (const Case& c : cases) {
        ResultBlock b;
        TuneBlockToScale(b, c.hz, 0.5f, nullptr, 0, kMajor, c.root);
        // The correction lands exactly on the degree, so it carries the cents.
        EXPECT_NEAR(b.scaleCorrection, c.correction, 1e-3) << c.hz << " root " << c.root;
        EXPECT_FLOAT_EQ(b.pitchShift, b.scaleCorrection);
        EXPECT_EQ(b.detectedNote, c.note);
        EXPECT_FLOAT_EQ(b.detectedPitchHz, c.hz);
        EXPECT_FLOAT_EQ(b.pitchConfidence, 0.5f);
    }
}

TEST(TuneBlockToScale, PitchVariationShiftsWhatIsTuned) {
    ResultBlock b;
    b.pitchVarShift = 1.0f;  // 440 Hz + 1 semitone = pitch class 10: down to 9
    TuneBlockToScale(b, 440.0f, 0.9f, nullptr, 0, kMajor, 0);
    EXPECT_FLOAT_EQ(b.scaleCorrection, -1.0f);
    // The total shift is the variation plus the correction: 1 + (-1) = 0.
    EXPECT_FLOAT_EQ(b.pitchShift, 0.0f);
    EXPECT_NEAR(b.detectedCents, 0.0f, 1e-3);
}

TEST(TuneBlockToScale, OutOfRangeOrUnsureLeavesTheBlock) {
    struct Case {
        float hz, confidence;
    } cases[] = {{466.16f, 0.25f}, {20.0f, 0.9f}, {10000.0f, 0.9f}, {NAN, 0.9f}};
    for (const Case& c : cases) {
        ResultBlock b;
        b.pitchShift = 0.3f;
        TuneBlockToScale(b, c.hz, c.confidence, nullptr, 0, kMajor, 0);
        EXPECT_FLOAT_EQ(b.pitchShift, 0.3f) << c.hz;
        EXPECT_EQ(b.detectedPitchHz, 0.0f);
    }
}

TEST(TuneBlockToScale, OverrideTwoRecordsButDoesNotTune) {
    SyncEvent events[2];
    events[1].scaleTuneOverride = 2;
    ResultBlock b;
    b.eventIdx = 1;
    b.pitchVarShift = 0.7f;
    TuneBlockToScale(b, 466.16f, 0.5f, events, 2, kMajor, 0);
    EXPECT_FLOAT_EQ(b.detectedPitchHz, 466.16f);
    EXPECT_FLOAT_EQ(b.scaleCorrection, 0.0f);
    // Without a correction the shift is the variation alone.
    EXPECT_FLOAT_EQ(b.pitchShift, 0.7f);
    b.eventIdx = 5;  // out of bounds: the scale holds
    TuneBlockToScale(b, 466.16f, 0.5f, events, 2, kMajor, 0);
    // Note 70 plus 0.7 is 70.7 and the nearest C major degree is 71, which leaves about +0.3 to
    // correct.
    EXPECT_NE(b.scaleCorrection, 0.0f);
}

TEST(NearestScaleOffset, ChromaticAndPowerBounds) {
    float worstChromatic = 0.0f, worstPower = 0.0f;
    // 1200 steps of 0.01 cover one octave, 40.00 to 51.99, so each position between degrees is
    // met.
    for (int i = 0; i < 1200; ++i) {
        const double pitch = 40.0 + i * 0.01;
        worstChromatic = std::max(worstChromatic, std::fabs(NearestScaleOffset(pitch, kChromatic, 0)));
        worstPower = std::max(worstPower, std::fabs(NearestScaleOffset(pitch, kPower, 0)));
    }
    EXPECT_LE(worstChromatic, 0.5f);
    // Root and fifth lie 7 and 5 semitones apart in turn, so the farthest point is 3.5 from both
    // neighbours. 63.5 is such a point, between 60 and 67.
    EXPECT_LE(worstPower, 3.5f);
    EXPECT_FLOAT_EQ(NearestScaleOffset(63.5, kPower, 0), -3.5f);  // tie: the root comes first
    EXPECT_FLOAT_EQ(NearestScaleOffset(61.0, 0, 0), 0.0f);
    // NaN yields a finite offset, so it has to be screened out beforehand, as TuneBlockToScale
    // does with a NaN frequency.
    EXPECT_FLOAT_EQ(NearestScaleOffset(NAN, kMajor, 0), -6.0f);
    EXPECT_FLOAT_EQ(NearestScaleOffset(66.0, kMajor, 0), -1.0f);  // F sharp: F and G tie, F first
}

TEST(EstimateSourcePitch, StreamedVoiceFromItsPages) {
    const int rate = 48000;
    CachedAudio voice;
    voice.pagedSource = pagedtest::MemorySource(sinefixture::Sine(220.0, rate), rate);
    voice.streamed = true;
    voice.streamSegments = {FillChunk{0, rate, 0}};
    voice.BuildSegmentOffsets();
    voice.sourceFrames = rate;
    float hz = 0.0f, confidence = 0.0f;
    voice.EstimateSourcePitch(rate, rate, hz, confidence);
    // Two hertz at 220 is about 16 cents.
    EXPECT_NEAR(hz, 220.0f, 2.0f);
    EXPECT_GT(confidence, 0.25f);
}

namespace {

// A streamed voice playing the first second of a sine's pages.
CachedAudio SineVoice(double hz, int rate) {
    CachedAudio voice;
    // The source holds three seconds while the segment covers one, so reading the voice and
    // reading its whole source give different lengths.
    voice.pagedSource = pagedtest::MemorySource(sinefixture::Sine(hz, 3 * rate), rate);
    voice.streamed = true;
    voice.streamSegments = {FillChunk{0, rate, 0}};
    voice.BuildSegmentOffsets();
    voice.sourceFrames = rate;
    voice.length = rate;
    // These loudness and peak values act as markers: the tests below check whether they survive or
    // are reset.
    voice.loudness = -20.0f;
    voice.peak = 1.0f;
    return voice;
}

}  // namespace

TEST(TuneLayerToScale, OnTheScaleTheVoiceStaysAsItIs) {
    const int rate = 48000;
    CachedAudio voice = SineVoice(440.0, rate);
    ResultBlock layer;
    layer.duration = 1.0f;
    bool tuned = false;
    TuneLayerToScale(layer, rate, voice, nullptr, 0, kMajor, 0, tuned);
    EXPECT_LE(std::fabs(layer.pitchShift), 0.01f);
    EXPECT_FALSE(tuned);
    EXPECT_TRUE(voice.streamed && voice.pagedSource);
    EXPECT_EQ(voice.loudness, -20.0f);
    // No samples were loaded into memory, so a voice already in tune keeps streaming.
    EXPECT_TRUE(voice.samplesLeft.empty());
}

TEST(TuneLayerToScale, AFailedReplanKeepsTheChunksAndMaterialisesTheVoice) {
    const int rate = 48000;
    CachedAudio voice = SineVoice(466.16, rate);  // A sharp: a semitone off C major
    ResultBlock layer;
    layer.duration = 1.0f;  // no file: the varispeed placement cannot open it
    layer.fillChunks = {{0, rate, 0}};
    bool tuned = false;
    TuneLayerToScale(layer, rate, voice, nullptr, 0, kMajor, 0, tuned);
    // The size alone is checked, since A sharp lies a semitone from both A and B and a small
    // estimation error can tip it either way.
    EXPECT_NEAR(std::fabs(layer.pitchShift), 1.0f, 0.05f);
    EXPECT_FALSE(tuned);
    ASSERT_EQ(layer.fillChunks.size(), 1u);
    EXPECT_EQ(layer.fillChunks[0].l, rate);
    // Read into its own buffers for the caller to resample; not measured yet.
    EXPECT_FALSE(voice.streamed);
    EXPECT_FALSE(voice.pagedSource);
    EXPECT_EQ(voice.samplesLeft.size(), static_cast<size_t>(rate));
    // Frame 100 must match the original sine, which shows that the samples were copied without the
    // pitch shift applied.
    EXPECT_NEAR(voice.samplesLeft[100], std::sin(2.0 * 3.14159265358979 * 466.16 * 100 / rate), 1e-4);
    EXPECT_EQ(voice.loudness, -1000.0f);
    EXPECT_EQ(voice.peak, -1.0f);
}
