#include "build/FileMatchScore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "build/BuildMeasures.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"

namespace {

// A neutral file whose terms are easy to add up: even bands, no punch, no
// flux, no attack, centred in time, silent crossings.
LibraryFile NeutralFile(float duration) {
    LibraryFile f;
    f.path = "/lib/Impacts/Door Slam.wav";
    f.name = "Door Slam";
    f.description = "wooden door slammed hard";
    f.keywordText = "door slam wood";
    f.duration = duration;
    for (float& b : f.bands) b = 1.0f;
    f.weight = 0.5f;
    f.peakToRmsDb = 0.0f;
    f.spectralFlux = 0.0f;
    f.riseTime = 0.0f;
    f.temporalCentroid = 0.5f;
    f.zeroCrossingRate = 0.0f;
    return f;
}

std::vector<KeywordTerm> Terms(const char* text) { return ParseKeywordTerms(text); }

// Without weight, terms or intensity the neutral file collects 22 for
// softness plus its length and shape terms, unscaled.
constexpr float kSoft = 22.0f;

// With a weight wanted, the neutral file's even bands sit 0.32 (weighted
// distance) from the tone the middle weight implies: a tone fit L of 0.4493.
// A file weight g off the wanted one fits by h = exp(-4 g) alone, exp(-3 g)
// with words; the sum is scaled by sqrt(h L) above a floor of 0.01 (0.1 with
// words), capped at exp(-2.5 g) with words.
constexpr float kWeightedExact = 50.6747f;    // g = 0: 44.5 + 50 (0.7 L + 0.3), times 0.99 sqrt(L) + 0.01
constexpr float kWeightedOff = 27.6456f;      // g = 0.2 alone
constexpr float kWeightedOffWord = 57.8842f;  // g = 0.2 with a name match (50), the sqrt(h L) factor
constexpr float kWeightedFarWord = 35.3146f;  // g = 0.45 with a name match, Spot: the exp(-2.5 g) cap

}  // namespace

TEST(FileMatchScore, Cases) {
    struct Case {
        const char* what;
        LibraryFile file;
        float weightTarget;
        float eventDuration;
        int32_t shape;
        const char* terms;
        float expected;
    };
    LibraryFile heavy = NeutralFile(2.0f);
    heavy.weight = 0.95f;
    LibraryFile heavier = NeutralFile(2.0f);
    heavier.weight = 0.7f;
    const Case cases[] = {
        {"missing required word", NeutralFile(2), 0.5f, 2, ShapeSpot, "+metal", 0.0f},
        {"one-byte required word", NeutralFile(2), 0.5f, 2, ShapeSpot, "+d door", 0.0f},
        {"excluded word in the description", NeutralFile(2), 0.5f, 2, ShapeSpot, "door -wooden", 0.0f},
        {"weight far off without words", heavy, 0.5f, 2, ShapeSpot, "", 0.0f},
        {"weight far off with a word", heavy, 0.5f, 2, ShapeSpot, "door", kWeightedFarWord},
        {"weight as wanted", NeutralFile(2), 0.5f, 2, ShapeClip, "", kWeightedExact},
        {"weight a little off", heavier, 0.5f, 2, ShapeClip, "", kWeightedOff},
        {"weight a little off with a word", heavier, 0.5f, 2, ShapeClip, "door", kWeightedOffWord},
        {"no weight, Clip: no final factor", NeutralFile(2), -1.0f, 2, ShapeClip, "", 15 + kSoft + 7.5f},
        {"no weight, Bed", NeutralFile(2), -1.0f, 2, ShapeBed, "", 15 + kSoft + 7.5f},
        {"twice as long: full length marks", NeutralFile(4), -1.0f, 2, ShapeClip, "", 15 + kSoft + 7.5f},
        {"half as long", NeutralFile(1), -1.0f, 2, ShapeClip, "", 3.75f + kSoft + 7.5f},
        {"half as long Bloom halves", NeutralFile(1), -1.0f, 2, ShapeBloom, "", 3.75f * 0.5f + kSoft + 10.0f},
        {"as long Bloom", NeutralFile(2), -1.0f, 2, ShapeBloom, "", 15 + kSoft + 10.0f},
        {"Spot of the same length", NeutralFile(2), -1.0f, 2, ShapeSpot, "", 15 + kSoft + 10.0f + 5.0f},
        {"name match, no weight", NeutralFile(2), -1.0f, 2, ShapeClip, "door", 50 + 15 + kSoft + 7.5f},
    };
    for (const Case& c : cases) {
        float v = ScoreFileForEvent(c.file, c.weightTarget, c.eventDuration, c.shape, Terms(c.terms), 0.0f);
        EXPECT_NEAR(v, c.expected, 1e-3f) << c.what;
    }
}

TEST(FileMatchScore, GivenKeywordScoreIsUsedUnscaled) {
    LibraryFile f = NeutralFile(2);
    auto terms = Terms("rain");  // no text match: only the given part counts
    EXPECT_NEAR(ScoreFileForEvent(f, -1, 2, ShapeClip, terms, 0, nullptr, -1, 0, 20.0f), 20 + 15 + kSoft + 7.5f, 1e-3f);
    EXPECT_EQ(ScoreFileForEvent(f, -1, 2, ShapeClip, terms, 0, nullptr, -1, 0, -1.0f), 0.0f);
    // A keyword part that rounds to nothing with words wanted rules the file out.
    EXPECT_EQ(ScoreFileForEvent(f, -1, 2, ShapeClip, terms, 0, nullptr, -1, 0, 0.0f), 0.0f);
}

TEST(FileMatchScore, WeightTermsScaleTheResult) {
    LibraryFile close = NeutralFile(2), far = NeutralFile(2);
    close.weight = 0.5f;
    far.weight = 0.8f;
    float a = ScoreFileForEvent(close, 0.5f, 2, ShapeSpot, {}, 0.5f);
    float b = ScoreFileForEvent(far, 0.5f, 2, ShapeSpot, {}, 0.5f);
    EXPECT_GT(a, b);
    EXPECT_GT(b, 0.0f);
    // A target that is not a number reads as no weight wanted.
    EXPECT_NEAR(ScoreFileForEvent(far, std::nanf(""), 2, ShapeClip, {}, 0), 15 + kSoft + 7.5f, 1e-3f);
}

TEST(FileMatchScore, IntensityFavoursHardSounds) {
    LibraryFile soft = NeutralFile(2), hard = NeutralFile(2);
    hard.peakToRmsDb = 18.0f;
    hard.spectralFlux = 0.4f;
    hard.riseTime = 0.001f;
    EXPECT_GT(ScoreFileForEvent(hard, -1, 2, ShapeClip, {}, 1.0f), ScoreFileForEvent(soft, -1, 2, ShapeClip, {}, 1.0f));
    EXPECT_LT(ScoreFileForEvent(hard, -1, 2, ShapeClip, {}, 0.0f), ScoreFileForEvent(soft, -1, 2, ShapeClip, {}, 0.0f));
}

TEST(FileMatchScore, CharacterTargetRewardsDifference) {
    LibraryFile f = NeutralFile(2);  // character 0.5
    float base = ScoreFileForEvent(f, -1, 2, ShapeClip, {}, 0);
    EXPECT_NEAR(ScoreFileForEvent(f, -1, 2, ShapeClip, {}, 0, nullptr, 1.0f, 1), base + 12.0f, 1e-3f);
    // Too close to two layers already chosen: cut.
    EXPECT_NEAR(ScoreFileForEvent(f, -1, 2, ShapeClip, {}, 0, nullptr, 0.5f, 2), base * 0.7f, 1e-3f);
    // No layers yet: nothing changes.
    EXPECT_NEAR(ScoreFileForEvent(f, -1, 2, ShapeClip, {}, 0, nullptr, 1.0f, 0), base, 1e-3f);
}

TEST(FileMatchScore, ToneProfileRewardsMissingBands) {
    LibraryFile low = NeutralFile(2), high = NeutralFile(2);
    for (int k = 0; k < 5; ++k) {
        low.bands[k] = k < 2 ? 1.0f : 0.05f;
        high.bands[k] = k >= 3 ? 1.0f : 0.05f;
    }
    ToneProfile lowHeavy;  // the layers so far fill the low bands
    lowHeavy.bands[0] = 1.0f;
    lowHeavy.bands[1] = 0.8f;
    float lowScore = ScoreFileForEvent(low, -1, 2, ShapeClip, {}, 0, &lowHeavy);
    float highScore = ScoreFileForEvent(high, -1, 2, ShapeClip, {}, 0, &lowHeavy);
    EXPECT_GT(highScore, lowScore);
}

TEST(FileMatchScore, ZeroLengthEventStaysFinite) {
    float v = ScoreFileForEvent(NeutralFile(1), 0.5f, 0.0f, ShapeSpot, {}, 0.5f);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(v, 0.0f);
}

TEST(BuildMeasures, CharacterAndTone) {
    LibraryFile f;
    f.harmonicRatio = 1.0f;
    f.pitchConfidence = 0.9f;
    EXPECT_NEAR(FileCharacterScore(f), 0.5f - 0.35f - 0.1f, 1e-6f);
    f.harmonicRatio = 0.0f;
    f.spectralFlatness = 1.0f;
    f.zeroCrossingRate = 3.0f;
    f.pitchConfidence = 0.0f;
    EXPECT_NEAR(FileCharacterScore(f), 0.95f, 1e-6f);
    f.peakToRmsDb = 10.0f;
    ToneDescriptor d = ToneProfileOf(f);  // silent bands share evenly
    EXPECT_EQ(d.values[0], 0.2f);
    EXPECT_EQ(d.values[4], 0.2f);
    EXPECT_EQ(d.values[10], 0.5f);
}
