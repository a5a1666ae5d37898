/*
 * Checks the step before matching: which grid cells two pictures are compared on, what is computed
 * for each frame on those cells, and how a pair of frames is scored from it. The helpers make
 * synthetic film, blacken rows or flatten frames in it, and pass it through BuildMask or
 * ComputeFeatures; the tests then compare masks, marks and scores with values worked out by hand.
 * A frame is 576 bytes, 18 rows of 32 cells, and a mask has one byte for each cell.
 */
#include "conform/match/FrameFeatures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/ParallelFor.h"
#include "tests/conform/match/SyntheticPictures.h"

using PictureConform::BuildMask;
using PictureConform::ComputeFeatures;
using PictureConform::Features;
using PictureConform::Fingerprint;
using PictureConform::Params;

namespace {

// frames frames of textured picture whose rows in darkRows are black.
Fingerprint LetterboxedPicture(const std::vector<int>& darkRows, int frames = 60, uint32_t seed = 3) {
    const std::vector<uint8_t> film = synthetic::Film(seed, frames);
    Fingerprint print = synthetic::Cut({{&film, 0, frames}});
    // Row r of frame f starts at byte f * 576 + r * 32, and its 32 cells are set to 0 in every
    // frame, so the row is dark through the whole picture.
    for (int f = 0; f < frames; ++f)
        for (int r : darkRows)
            std::fill_n(print.frames.begin() + f * 576 + r * 32, 32, uint8_t{0});
    return print;
}

// Sums the mask bytes of each row, which works because a set cell is 1. A partly set row fails the
// test and is left out of the result, so callers can compare plain row numbers.
std::vector<int> MaskRows(const std::vector<uint8_t>& mask) {
    std::vector<int> rows;
    for (int r = 0; r < 18; ++r) {
        int set = 0;
        for (int c = 0; c < 32; ++c) set += mask[r * 32 + c];
        EXPECT_TRUE(set == 0 || set == 32) << "row " << r << " is only partly in the mask";
        if (set == 32) rows.push_back(r);
    }
    return rows;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> rows;
    for (int r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

int Cells(const std::vector<uint8_t>& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), 1)); }

// One frame per entry: a flat frame of the given mean (stddev < 1) or, for a
// negative mean, a textured one.
Features FeaturesOf(const std::vector<int>& means) {
    // Every frame starts as textured film and the flat ones are overwritten, so frame i of the
    // result belongs to entry i. The mask covers the whole grid, which makes a flat frame's mean
    // exactly the given value.
    const std::vector<uint8_t> film = synthetic::Film(9, static_cast<int>(means.size()));
    Fingerprint print = synthetic::Cut({{&film, 0, static_cast<int>(means.size())}});
    for (size_t f = 0; f < means.size(); ++f)
        if (means[f] >= 0) std::fill_n(print.frames.begin() + f * 576, 576, static_cast<uint8_t>(means[f]));
    return ComputeFeatures(print, std::vector<uint8_t>(576, 1), Params{});
}

}  // namespace

TEST(BuildMaskTest, LetterboxAndEdgeRowsLeaveTheMask) {
    struct Case {
        const char* what;
        std::vector<int> currentDark, newDark;
        int contentCells;
        std::vector<int> maskRows;
    };
    // Two dark rows at each end leave 14 rows, or 448 content cells; the mask then drops two more
    // rows at each end and keeps rows 4 to 13, 320 cells. With three dark rows the same step would
    // leave only 8 rows.
    const std::vector<int> two = {0, 1, 16, 17}, three = {0, 1, 2, 15, 16, 17};
    const Case cases[] = {
        {"two black rows at top and bottom", two, two, 448, Range(4, 13)},
        // rows 5-12 keep 256 cells, too few: the content mask is used
        {"three black rows", three, three, 384, Range(3, 14)},
        {"no letterbox", {}, {}, 576, Range(2, 15)},
        {"rows dark in the current picture only", two, {}, 448, Range(4, 13)},
        {"different letterboxes count edge rows per picture", {0, 1}, {16, 17}, 448, Range(4, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> content;
        const std::vector<uint8_t> mask =
            BuildMask(LetterboxedPicture(c.currentDark), LetterboxedPicture(c.newDark, 60, 4), Params{}, content);
        EXPECT_EQ(Cells(content), c.contentCells);
        EXPECT_EQ(MaskRows(mask), c.maskRows);
    }
}

// Neither picture can say which rows are dark: one is dark throughout and the other has only
// filled frames, so its black rows do not count. The content mask stays whole, and the mask loses
// just two rows at each end, 14 * 32 = 448 cells.
TEST(BuildMaskTest, PicturesWithNoUsableFrameDropOnlyTheEdgeRows) {
    Fingerprint dark = LetterboxedPicture({});
    std::fill(dark.frames.begin(), dark.frames.end(), uint8_t{30});  // mean 30 is a dark frame
    Fingerprint filled = LetterboxedPicture({0, 1, 2, 15, 16, 17});
    std::fill(filled.filled.begin(), filled.filled.end(), uint8_t{1});
    std::vector<uint8_t> content;
    const std::vector<uint8_t> mask = BuildMask(dark, filled, Params{}, content);
    EXPECT_EQ(Cells(content), 576);
    EXPECT_EQ(Cells(mask), 448);
    EXPECT_EQ(MaskRows(mask), Range(2, 15));
}

TEST(BuildMaskTest, DarkColumnsLeaveInEveryRow) {
    Fingerprint pillar = LetterboxedPicture({});
    // Column 31 is black in all frames of one picture only, which is enough to take it out for
    // both: 18 cells leave the content mask, and the 14 mask rows keep 31 cells each.
    for (size_t f = 0; f < pillar.filled.size(); ++f)
        for (int r = 0; r < 18; ++r) pillar.frames[f * 576 + r * 32 + 31] = 0;
    std::vector<uint8_t> content;
    const std::vector<uint8_t> mask = BuildMask(pillar, LetterboxedPicture({}, 60, 4), Params{}, content);
    EXPECT_EQ(Cells(content), 576 - 18);
    EXPECT_EQ(Cells(mask), 14 * 31);
}

TEST(FramePairScoreTest, ScoresOfFrameKinds) {
    // Frames: 0 textured, 1 flat mean 50, 2 flat mean 59, 3 flat mean 61, 4 textured.
    const Features f = FeaturesOf({-1, 50, 59, 61, -1});
    ASSERT_EQ(f.unusable, (std::vector<uint8_t>{0, 1, 1, 1, 0}));
    const Params p;
    struct Case {
        const char* what;
        int newFrame, offset;
        bool outsideIsMismatch;
        float score;
    };
    // The old frame compared is newFrame minus offset, so new frame 1 at offset -2 meets old frame
    // 3. Flat frames with means 9 apart (50 and 59) count as alike, those 11 apart (50 and 61) do
    // not.
    const Case cases[] = {
        {"flat against textured", 0, -1, false, -0.3f},
        {"alike flat frames", 1, -1, false, 0.02f},
        {"flat frames 11 apart", 1, -2, false, -0.3f},
        {"a frame with itself", 0, 0, false, 0.2f},
        {"old index -1, outside a mismatch", 0, 1, true, -0.3f},
        {"old index -1, outside impossible", 0, 1, false, -1e30f},
        {"old index past the end", 4, -1, true, -0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance grows with the score, since an absolute 1e-5 would mean nothing beside
        // -1e30.
        EXPECT_NEAR(PictureConform::FramePairScore(f, f, c.newFrame, c.offset, p, c.outsideIsMismatch), c.score,
                    1e-5f * std::max(1.0f, std::fabs(c.score)));
    }
    EXPECT_NEAR(PictureConform::FrameFeatureCorrelation(f, 0, f, 0), 1.0f, 1e-6);
    EXPECT_EQ(PictureConform::FrameFeatureCorrelation(f, 0, f, 1), 0.0f) << "a flat frame has no deviation";
    const float unrelated = PictureConform::FrameFeatureCorrelation(f, 0, f, 4);
    // Two textured frames score their correlation less 0.8, held between -0.5 and 0.2. A perfect
    // match therefore gives 0.2, as the frame compared with itself shows above.
    EXPECT_FLOAT_EQ(PictureConform::FramePairScore(f, f, 4, 4, p, false), std::clamp(unrelated - 0.8f, -0.5f, 0.2f));
}

TEST(FramePairScoreTest, FilledFramesScoreZeroAndCutsAddTheBonus) {
    Features f = FeaturesOf({-1, -1, 50});
    f.filled[1] = 1;
    // The frame is unusable as well as filled, and filled must win: compared with itself it scores
    // 0, not the 0.02 that two alike flat frames get.
    f.unusable[1] = 1;
    f.cut = {1, 0, 0};
    const Params p;
    EXPECT_FLOAT_EQ(PictureConform::FramePairScore(f, f, 1, 0, p, false), 0.0f);
    EXPECT_FLOAT_EQ(PictureConform::FramePairScore(f, f, 2, 0, p, false), 0.02f);
    // The cut bonus is 0.6 on top of the 0.2 of a perfect match. It needs a cut at both frames;
    // new frame 2 against old frame 0 has one on the old side only and stays at -0.3.
    EXPECT_FLOAT_EQ(PictureConform::FramePairScore(f, f, 0, 0, p, false), 0.8f) << "both frames follow a cut";
    EXPECT_FLOAT_EQ(PictureConform::FramePairScore(f, f, 2, 2, p, false), -0.3f) << "a cut on one side only";
}

TEST(FrameFeaturesTest, AFrameBelowTheLeastDeviationIsUnusable) {
    Fingerprint print = LetterboxedPicture({}, 2);
    // Frame 0: half the cells 97, half 103 (stddev 3); frame 1: 97.1 and 102.9 in effect
    // through a few cells moved to the mean (stddev about 2.9).
    for (int c = 0; c < 576; ++c) print.frames[c] = c % 2 ? 103 : 97;
    // Of the first 36 cells 18 were 97 and 18 were 103, so the mean stays 100 while the variance
    // falls to 9 * 540 / 576 = 8.44, a deviation of 2.90. A deviation of exactly 3 is still
    // usable, and an unusable frame gets hash 0.
    for (int c = 0; c < 576; ++c) print.frames[576 + c] = c < 36 ? 100 : (c % 2 ? 103 : 97);
    const Features f = ComputeFeatures(print, std::vector<uint8_t>(576, 1), Params{});
    EXPECT_FLOAT_EQ(f.stddev[0], 3.0f);
    EXPECT_NEAR(f.stddev[1], 2.9f, 0.01f);
    EXPECT_EQ(f.unusable[0], 0);
    EXPECT_EQ(f.unusable[1], 1);
    EXPECT_NE(f.hash[0], 0u);
    EXPECT_EQ(f.hash[1], 0u);
}

TEST(FrameFeaturesTest, CutsNeedAChangeWellAboveTheirNeighbours) {
    struct Case {
        float change, jump, median;
        bool cut;
    };
    // A jump of 30 lowers the bar: a change of 0.35 over a median of 0.1 is a cut at 30.0 but not
    // at 29.9. It does not remove the bar, as 0.5 over a median of 0.2 fails even with a jump of
    // 40. Without a jump, 0.09 is too small a change even over a median of 0.
    const Case cases[] = {
        {0.35f, 0.0f, 0.1f, false}, {0.35f, 29.9f, 0.1f, false}, {0.35f, 30.0f, 0.1f, true},
        {0.45f, 0.0f, 0.1f, true},  {0.4f, 0.0f, 0.14f, false},  {0.2f, 0.0f, 0.01f, true},
        {0.09f, 0.0f, 0.0f, false}, {0.09f, 30.0f, 0.0f, true}, {0.5f, 40.0f, 0.2f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureConform::detail::IsCutChange(c.change, c.jump, c.median, Params{}), c.cut)
            << c.change << " " << c.jump << " " << c.median;
}

TEST(FrameFeaturesTest, ShotChangesOfAFilmAreCuts) {
    const std::vector<uint8_t> a = synthetic::Film(21, 200), b = synthetic::Film(22, 200);
    Fingerprint print = synthetic::Cut({{&a, 0, 100}, {&b, 0, 100}});
    // A filled frame repeats its predecessor and is never a cut.
    std::copy_n(print.frames.begin() + 49 * 576, 576, print.frames.begin() + 50 * 576);
    print.filled[50] = 1;
    const Features f = ComputeFeatures(print, std::vector<uint8_t>(576, 1), Params{});
    // Frame 0 has no predecessor to differ from, so it has neither a cut nor motion. Frame 100 is
    // the first frame of the second film.
    EXPECT_EQ(f.cut[0], 0);
    EXPECT_EQ(f.cut[100], 1);
    EXPECT_EQ(f.cut[50], 0);
    EXPECT_EQ(f.unusable[50], 1);
    EXPECT_EQ(f.filled[50], 1);
    int cuts = 0;
    for (uint8_t c : f.cut) cuts += c;
    EXPECT_LE(cuts, 8) << "only the shot changes of the two films";
    EXPECT_GT(f.motion[1], 0.0f);
    EXPECT_EQ(f.motion[0], 0.0f);
    for (uint64_t h : f.hash) EXPECT_EQ(h >> 63, 0u);
}

TEST(FrameFeaturesTest, TheHashSetsBitsAboveTheMedian) {
    const std::vector<uint8_t> film = synthetic::Film(5, 20);
    const std::vector<uint8_t> mask(576, 1);
    for (int f = 0; f < 20; ++f) {
        const uint8_t* frame = film.data() + f * 576;
        double s = 0, q = 0;
        for (int c = 0; c < 576; ++c) s += frame[c], q += frame[c] * frame[c];
        const double mean = s / 576, sd = std::sqrt(q / 576 - mean * mean);
        const uint64_t hash = PictureConform::FrameDctFeatures(frame, mask.data(), static_cast<float>(mean),
                                                               static_cast<float>(sd));
        // The hash uses 63 bits and leaves the top one clear. Of 63 distinct values 31 lie
        // strictly above the median, so each textured frame has exactly 31 bits set.
        EXPECT_EQ(std::popcount(hash), 31);
        EXPECT_EQ(hash >> 63, 0u);
    }
}

TEST(FrameFeaturesTest, SampledRangeCorrelationAveragesUsablePairs) {
    const Features f = FeaturesOf({-1, -1, -1, -1, 50, -1, -1, -1});
    const Params p;
    // Flat frame 4 lies in this range and correlates to 0 even with itself, so it has to be
    // skipped: counted as a sample it would pull the average below 1. A range with no usable pair,
    // or no samples at all, gives 0.
    EXPECT_NEAR(PictureConform::SampledRangeCorrelation(f, 0, 8, f, 0, 8, p), 1.0, 1e-5);
    EXPECT_EQ(PictureConform::SampledRangeCorrelation(f, 4, 5, f, 4, 5, p), 0.0) << "only a flat frame";
    Params none;
    none.rangeSamples = 0;
    EXPECT_EQ(PictureConform::SampledRangeCorrelation(f, 0, 8, f, 0, 8, none), 0.0);
}

TEST(FrameFeaturesTest, AChunkThatCannotRunFailsTheWholeComputation) {
    const std::vector<uint8_t> film = synthetic::Film(8, 640);
    const Fingerprint print = synthetic::Cut({{&film, 0, 640}});
    Params p;
    p.workers = 4;
    // The check is shared state outside this test: it has to be cleared before the second
    // computation, which would otherwise fail too. That second run shows that a failure leaves
    // nothing behind to stop the next one.
    detail::SetThreadStartCheck([](int worker) {
        if (worker == 1) throw std::runtime_error("no thread");
    });
    EXPECT_THROW(ComputeFeatures(print, std::vector<uint8_t>(576, 1), p), std::runtime_error);
    detail::SetThreadStartCheck(nullptr);
    const Features f = ComputeFeatures(print, std::vector<uint8_t>(576, 1), p);
    EXPECT_EQ(f.mean.size(), 640u);
}

TEST(FrameFeaturesTest, TheMaskCellListHoldsTheSetCellsInOrder) {
    std::vector<uint8_t> mask(PictureConform::kGridCells + 4, 1);
    // Leaves cells 0, 1 and the last grid cell set, plus the four past the grid that must be
    // ignored. Any nonzero byte counts as set, as the 3 below shows, and a mask shorter than the
    // grid is accepted.
    std::fill(mask.begin() + 2, mask.begin() + PictureConform::kGridCells - 1, uint8_t{0});
    EXPECT_EQ(PictureConform::MaskCellList(mask), (std::vector<int32_t>{0, 1, PictureConform::kGridCells - 1}))
        << "cells past the grid are no cells";
    EXPECT_EQ(PictureConform::MaskCellList({0, 3, 0, 1}), (std::vector<int32_t>{1, 3}));
    EXPECT_TRUE(PictureConform::MaskCellList({}).empty());
}
