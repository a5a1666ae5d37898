/*
 * Checks a score for how far a stretch of new frames still differs from old ones once a tone curve
 * between the two has been fitted, and the cell blur that goes with it. The tests cut fingerprints
 * from one shared film, alter a copy in a known way and hand both to TonePair, which computes the
 * features and forwards to the scorer. Lower scores mean closer pictures, and -1 means that no
 * score could be made. Later tests run the separate steps, gathering frames, fitting the curve,
 * then scoring, and expect exactly the floats the single call returns.
 */
#include "conform/match/ShotToneResidual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "tests/conform/match/SyntheticPictures.h"

using PictureConform::Features;
using PictureConform::Fingerprint;
using PictureConform::Params;
using PictureConform::detail::ShotToneResidual;
using PictureConform::detail::SmoothFrameCells;

namespace {

// Two pictures and their features under a mask.
struct TonePair {
    // The old side is the current picture and the fresh side the new one. A frame holds 576 cells,
    // 18 rows of 32, one byte each.
    Fingerprint old, fresh;
    // Scoring reads this mask at call time, while the features keep the mask they were built with.
    // Tests can therefore narrow it afterwards and leave the frames' usability as it was.
    std::vector<uint8_t> mask;
    Features oldFeatures, newFeatures;

    TonePair(Fingerprint a, Fingerprint b, std::vector<uint8_t> m = std::vector<uint8_t>(576, 1))
        : old(std::move(a)), fresh(std::move(b)), mask(std::move(m)) {
        // Built from the members, because a, b and m have already been moved from here.
        oldFeatures = PictureConform::ComputeFeatures(old, mask, Params{});
        newFeatures = PictureConform::ComputeFeatures(fresh, mask, Params{});
    }
    // Scores new frames first up to but not including end; new frame f is compared with old frame
    // f - offset. The optional outputs come in another order here than in the scorer's own
    // parameter list, so take care when adding one. With reference null and self false, no
    // residual pattern is subtracted.
    float Score(int32_t first, int32_t end, int32_t offset, int32_t mode, int32_t* groupSize = nullptr,
                int32_t* counter = nullptr, double* accumulator = nullptr, const float* reference = nullptr,
                bool self = false) const {
        return ShotToneResidual(old, fresh, mask, oldFeatures, newFeatures, first, end, offset, mode, reference,
                                accumulator, counter, groupSize, self);
    }
};

// Static, so that the film is built once and the pointers the tests hand to Cut stay valid.
const std::vector<uint8_t>& ToneFilm() {
    static const std::vector<uint8_t> film = synthetic::Film(5, 120);
    return film;
}

// Clamps at 255, since a plain cast would wrap bright cells round to dark. The clamped result
// still depends on the old tone alone, so a tone curve can follow it.
Fingerprint Brighter(const Fingerprint& print, int add) {
    Fingerprint out = print;
    for (uint8_t& v : out.frames) v = static_cast<uint8_t>(std::min(255, v + add));
    return out;
}

}  // namespace

// Below twelve usable frames the whole shot is one group; from twelve on the groups hold six, and
// a remainder is dropped. 17 frames give two groups, so 12 are counted and 5 left over.
TEST(ShotToneResidualTest, GroupsOfSixFromTwelveUsableFramesOn) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 60}});
    const TonePair pair(print, Brighter(print, 3));
    struct Case {
        int32_t frames, groupSize, counted;
    };
    for (const Case& c : {Case{3, 3, 3}, Case{11, 11, 11}, Case{12, 6, 12}, Case{17, 6, 12}, Case{18, 6, 18}}) {
        // -7 can't be a group size, so finding it later proves that the call left the output
        // alone.
        int32_t groupSize = -7, counter = 0;
        std::vector<double> accumulator(576, 0.0);
        EXPECT_GE(pair.Score(10, 10 + c.frames, 0, 0, &groupSize, &counter, accumulator.data()), 0.0f) << c.frames;
        EXPECT_EQ(groupSize, c.groupSize) << c.frames;
        EXPECT_EQ(counter, c.counted) << c.frames << ": leftover frames are not scored";
    }
    int32_t groupSize = -7, counter = 0;
    EXPECT_EQ(pair.Score(10, 12, 0, 0, &groupSize, &counter), -1.0f);
    EXPECT_EQ(groupSize, -7) << "two usable frames write nothing";
    EXPECT_EQ(counter, 0);
    // Old frames before the current picture drop out, not the shot: 5 of these 14 lie before frame 0.
    EXPECT_GE(pair.Score(0, 14, 5, 0, &groupSize), 0.0f);
    EXPECT_EQ(groupSize, 9);
}

TEST(ShotToneResidualTest, TheToneCurveTakesUpAGradingChange) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 60}});
    const TonePair same(print, Brighter(print, 10));
    // The raw difference is 10 in unclamped cells, yet the curve maps each old tone to its
    // brighter one and almost nothing remains.
    EXPECT_LT(same.Score(0, 60, 0, 0), 0.5f);
    // Another shot at the same place scores far higher.
    const TonePair other(print, synthetic::Cut({{&ToneFilm(), 60, 120}}));
    EXPECT_GT(other.Score(0, 60, 0, 0), 20.0f);
}

TEST(ShotToneResidualTest, TheScoreIsTheUpperMedianOfTheGroups) {
    // Frames 6 to 11 have a patch of another picture: of groups [clean, patched]
    // the upper median is the patched one, of [clean, patched, clean] a clean one.
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 18}});
    Fingerprint patched = print;
    for (int32_t f = 6; f < 12; ++f)
        for (int32_t cell = 0; cell < 60; ++cell)
            patched.frames[static_cast<size_t>(f) * 576 + cell] = ToneFilm()[static_cast<size_t>(f + 80) * 576 + cell];
    const TonePair pair(print, patched);
    // 12 frames make two groups and 18 make three. The upper median is the second lowest score in
    // both cases: the patched group of two, but a clean group of three.
    const float two = pair.Score(0, 12, 0, 0);
    const float three = pair.Score(0, 18, 0, 0);
    EXPECT_GT(two, 10.0f);
    EXPECT_LT(three, two / 10);
}

TEST(ShotToneResidualTest, ReferencesAreSubtractedBeforeSquaring) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 30}});
    // A fixed pattern on top of the picture: every frame's residual repeats it.
    Fingerprint patterned = print;
    // Every seventh cell gets brighter while its neighbours of the same tone do not. One curve
    // can't serve both, so the pattern stays in the residual.
    for (int32_t f = 0; f < 30; ++f)
        for (int32_t cell = 0; cell < 576; cell += 7) {
            uint8_t& v = patterned.frames[static_cast<size_t>(f) * 576 + cell];
            v = static_cast<uint8_t>(std::min(255, v + 25));
        }
    const TonePair pair(print, patterned);
    const float plain = pair.Score(0, 30, 0, 0);
    EXPECT_GT(plain, 5.0f);
    // The last argument has the shot's own mean residual per cell subtracted, with no reference
    // passed in.
    EXPECT_LT(pair.Score(0, 30, 0, 0, nullptr, nullptr, nullptr, nullptr, true), plain / 20)
        << "its own mean residual takes the pattern out";
    std::vector<double> accumulator(576, 0.0);
    int32_t counter = 0;
    pair.Score(0, 30, 0, 0, nullptr, &counter, accumulator.data());
    // 30 frames are five full groups of six, so none is left out of the sums.
    ASSERT_EQ(counter, 30);
    std::vector<float> reference(576);
    // The accumulator holds residual sums per cell, so dividing by the counted frames gives the
    // mean residual. Passed back as the reference, it does the same work as the self option.
    for (int32_t cell = 0; cell < 576; ++cell) reference[cell] = static_cast<float>(accumulator[cell] / counter);
    EXPECT_LT(pair.Score(0, 30, 0, 0, nullptr, nullptr, nullptr, reference.data()), plain / 20);
}

TEST(ShotToneResidualTest, CellsInThinBinsCannotBeScored) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 30}});
    // Features under the whole grid keep the frames usable; the comparison uses one cell.
    TonePair one(print, print);
    one.mask.assign(576, 0);
    one.mask[300] = 1;
    int32_t groupSize = 0;
    EXPECT_EQ(one.Score(0, 3, 0, 0, &groupSize), -1.0f) << "three samples in at most three bins";
    // The group size is written even though the score fails: three frames were usable, but their
    // samples were too few for a curve.
    EXPECT_EQ(groupSize, 3);
    EXPECT_GE(one.Score(0, 30, 0, 0), 0.0f);
}

TEST(ShotToneResidualTest, BlurModesSmoothTheChosenSide) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 30}});
    Fingerprint soft = print;
    for (int32_t f = 0; f < 30; ++f) {
        float cells[576];
        SmoothFrameCells(print.frames.data() + static_cast<size_t>(f) * 576, 2, cells);
        // Adding 0.5 rounds to the nearest byte instead of cutting down. The rounding still leaves
        // small differences, so the checks below ask for a fifth of the plain score, not zero.
        for (int32_t c = 0; c < 576; ++c) soft.frames[static_cast<size_t>(f) * 576 + c] = static_cast<uint8_t>(cells[c] + 0.5f);
    }
    const TonePair softer(print, soft);
    const float plain = softer.Score(0, 30, 0, 0);
    EXPECT_LT(softer.Score(0, 30, 0, 2), plain / 5) << "blurring the current picture as much matches the new one";
    EXPECT_GT(softer.Score(0, 30, 0, 4), plain) << "blurring the new one makes it worse";
    const TonePair sharper(soft, print);
    // With the sides exchanged, mode 4 blurs the new picture as strongly as mode 2 blurs the
    // current one. Mode 3 is the weaker blur of the new side, so it only has to improve on no
    // blur.
    EXPECT_LT(sharper.Score(0, 30, 0, 4), sharper.Score(0, 30, 0, 0) / 5);
    EXPECT_LT(sharper.Score(0, 30, 0, 3), sharper.Score(0, 30, 0, 0));
}

TEST(ShotToneResidualTest, SmoothingKeepsUniformFramesAndRepeatsEdges) {
    std::vector<uint8_t> uniform(576, 77);
    float out[576];
    // The blur weights add up to 1, so a flat frame must come out unchanged, at its borders too.
    for (int mode : {0, 1, 2}) {
        SmoothFrameCells(uniform.data(), mode, out);
        for (float v : out) ASSERT_FLOAT_EQ(v, 77.0f) << mode;
    }
    // Column 0 at 128, the rest 0: missing taps beyond the left edge repeat column 0.
    std::vector<uint8_t> edge(576, 0);
    for (int32_t y = 0; y < 18; ++y) edge[y * 32] = 128;
    SmoothFrameCells(edge.data(), 1, out);
    EXPECT_FLOAT_EQ(out[0], 96.0f);       // 0.25 x 128 + 0.5 x 128
    // Only the left tap reaches column 0: 0.25 x 128 = 32.
    EXPECT_FLOAT_EQ(out[1], 32.0f);
    EXPECT_FLOAT_EQ(out[17 * 32], 96.0f);  // rows repeat too: the column stays even
    SmoothFrameCells(edge.data(), 2, out);
    // Taps two and one to the left both repeat column 0 and join the centre tap: 0.6875 x 128 =
    // 88. The next columns get 40 and 8, and column 3 is out of reach.
    EXPECT_FLOAT_EQ(out[0], 128.0f * (0.0625f + 0.25f + 0.375f));
    EXPECT_FLOAT_EQ(out[1], 128.0f * (0.0625f + 0.25f));
    EXPECT_FLOAT_EQ(out[2], 128.0f * 0.0625f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
    // Rows are blurred as columns are: a top row of 128 spreads downwards.
    std::vector<uint8_t> top(576, 0);
    std::fill_n(top.begin(), 32, 128);
    SmoothFrameCells(top.data(), 1, out);
    EXPECT_FLOAT_EQ(out[5], 96.0f);
    EXPECT_FLOAT_EQ(out[32 + 5], 32.0f);
    // Mode 0 copies the cells without blurring.
    SmoothFrameCells(edge.data(), 0, out);
    EXPECT_FLOAT_EQ(out[0], 128.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
}

TEST(ShotToneResidualTest, EveryModeAtOnceScoresAsEachAlone) {
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 60}});
    Fingerprint graded = print;
    // Lower contrast, a lift of 20 and a ripple of 0 to 6 that no tone curve can absorb. As 576
    // leaves 2 when divided by 7, the ripple shifts from frame to frame. The highest value is 191
    // + 20 + 6 = 217, so the clamp is never reached.
    for (size_t k = 0; k < graded.frames.size(); ++k)
        graded.frames[k] = static_cast<uint8_t>(std::min(255, graded.frames[k] * 3 / 4 + 20 + static_cast<int>(k % 7)));
    std::vector<uint8_t> mask(576, 1);
    for (int32_t cell = 0; cell < 576; cell += 5) mask[cell] = 0;
    const TonePair pair(print, graded, mask);
    const std::vector<int32_t> cells = PictureConform::MaskCellList(mask);
    // The three stretches cover full groups of six, 17 frames with a remainder of five, and 7
    // frames that form a single group. Offset 2 pairs new frame 3 with old frame 1; offset -1
    // pairs new frame 10 with old frame 11.
    for (const auto& [first, end, offset] : {std::tuple{0, 60, 0}, std::tuple{3, 20, 2}, std::tuple{10, 17, -1}}) {
        PictureConform::detail::ShotTone tone = PictureConform::detail::ShotToneFrames(
            pair.old, pair.fresh, pair.oldFeatures, pair.newFeatures, first, end, offset);
        float scores[PictureConform::detail::kShotBlurModes];
        PictureConform::detail::ScoreShotToneModes(pair.old, pair.fresh, cells, tone, scores);
        for (int32_t mode = 0; mode < PictureConform::detail::kShotBlurModes; ++mode) {
            const float alone = pair.Score(first, end, offset, mode);
            ASSERT_GE(alone, 0.0f) << first << " mode " << mode;
            // Compared exactly, not within a tolerance: scoring the modes together must not change
            // a single bit.
            EXPECT_EQ(scores[mode], alone) << first << " mode " << mode;
        }
        // Guards against a pass that means nothing, as equal scores in all modes would also
        // satisfy the loop above.
        EXPECT_NE(scores[0], scores[2]);
        EXPECT_NE(scores[0], scores[4]);
    }
}

TEST(ShotToneResidualTest, AShotPastTheKeptGroupSumsScoresAsOneWithin) {
    // Ten groups of six: with no room for their sums the shot's own mean is
    // scored by a second pass, to the same result.
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 60}});
    Fingerprint patterned = Brighter(print, 5);
    // Flips the low five bits in even frames only, starting at a cell that moves with the frame.
    // The shot's mean residual can't remove such a change, so the self score stays above zero.
    for (int32_t f = 0; f < 60; f += 2)
        for (int32_t cell = f; cell < 576; cell += 11) patterned.frames[static_cast<size_t>(f) * 576 + cell] ^= 0x1f;
    const TonePair pair(print, patterned);
    const std::vector<int32_t> cells = PictureConform::MaskCellList(pair.mask);
    PictureConform::detail::ShotTone tone = PictureConform::detail::ShotToneFrames(
        pair.old, pair.fresh, pair.oldFeatures, pair.newFeatures, 0, 60, 0);
    std::vector<float> reference(576);
    for (int32_t cell = 0; cell < 576; ++cell) reference[cell] = static_cast<float>(cell % 9) * 0.25f;
    for (int32_t mode = 0; mode < PictureConform::detail::kShotBlurModes; ++mode) {
        // The curve belongs to one mode, so it is fitted again before that mode is scored.
        ASSERT_TRUE(PictureConform::detail::FitShotTone(pair.old, pair.fresh, cells, mode, tone));
        // -2 is neither a score nor the -1 for no score, so an output left unwritten would show.
        float kept = -2.0f, recomputed = -2.0f;
        const float score = PictureConform::detail::ScoreShotTone(pair.old, pair.fresh, cells, tone, mode,
                                                                  reference.data(), nullptr, nullptr, &kept);
        // The final 0 leaves no room for group sums and forces the second pass. Both the score
        // against the reference and the self score must match the first call's.
        const float again = PictureConform::detail::ScoreShotTone(pair.old, pair.fresh, cells, tone, mode,
                                                                  reference.data(), nullptr, nullptr, &recomputed, 0);
        EXPECT_EQ(score, again) << mode;
        EXPECT_EQ(score, pair.Score(0, 60, 0, mode, nullptr, nullptr, nullptr, reference.data())) << mode;
        const float self = pair.Score(0, 60, 0, mode, nullptr, nullptr, nullptr, nullptr, true);
        EXPECT_GT(self, 0.0f) << mode;
        EXPECT_EQ(kept, self) << mode;
        EXPECT_EQ(recomputed, self) << mode;
    }
}

TEST(ShotToneResidualTest, BlackCellsAndUnfittedModes) {
    // A black patch of the current picture shows grey in the new one: the
    // curve takes black to that grey, leaving nothing.
    const Fingerprint print = synthetic::Cut({{&ToneFilm(), 0, 30}});
    Fingerprint old = print, fresh = print;
    std::vector<uint8_t> patch(576, 0);
    for (int32_t cell = 200; cell < 260; ++cell) patch[cell] = 1;
    for (int32_t f = 0; f < 30; ++f)
        for (int32_t cell = 200; cell < 260; ++cell) {
            old.frames[static_cast<size_t>(f) * 576 + cell] = 0;
            fresh.frames[static_cast<size_t>(f) * 576 + cell] = 50;
        }
    TonePair pair(old, fresh);
    // Narrowed after the features were built, so only the 60 patch cells are compared while the
    // frames stay usable.
    pair.mask = patch;
    const std::vector<int32_t> cells = PictureConform::MaskCellList(patch);
    PictureConform::detail::ShotTone tone =
        PictureConform::detail::ShotToneFrames(pair.old, pair.fresh, pair.oldFeatures, pair.newFeatures, 0, 30, 0);
    float scores[PictureConform::detail::kShotBlurModes];
    PictureConform::detail::ScoreShotToneModes(pair.old, pair.fresh, cells, tone, scores);
    // All samples have old tone 0 and new tone 50, so the curve gives exactly 50 and the residual
    // is exactly zero.
    EXPECT_EQ(scores[0], 0.0f);
    EXPECT_EQ(pair.Score(0, 30, 0, 0), 0.0f);

    // Three frames of one cell give no bin enough samples: no curve, no score.
    pair.mask.assign(576, 0);
    pair.mask[300] = 1;
    const std::vector<int32_t> one = PictureConform::MaskCellList(pair.mask);
    // The frame list has to be gathered again, as the earlier one covers 30 frames.
    tone = PictureConform::detail::ShotToneFrames(pair.old, pair.fresh, pair.oldFeatures, pair.newFeatures, 0, 3, 0);
    PictureConform::detail::ScoreShotToneModes(pair.old, pair.fresh, one, tone, scores);
    for (int32_t mode = 0; mode < PictureConform::detail::kShotBlurModes; ++mode) {
        EXPECT_EQ(scores[mode], -1.0f) << mode;
        // Starts at 0, a valid score, so the -1 checked below must have been written by the call.
        float self = 0.0f;
        EXPECT_EQ(PictureConform::detail::ScoreShotTone(pair.old, pair.fresh, one, tone, mode, nullptr, nullptr,
                                                        nullptr, &self),
                  -1.0f)
            << mode;
        EXPECT_EQ(self, -1.0f) << mode;
    }
}
