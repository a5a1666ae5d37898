/*
 * Checks the picture match from its inner steps up to the whole call, on films cut together from
 * known pieces so that the right regions can be worked out by hand. The MatchPass tests look at
 * one pass: hash candidates, runs, segments and the offset of each new frame. The RefineMask tests
 * cover the step that corrects the mask from a pass's segments, and the MatchPictures tests cover
 * the full result with its refusals, cancelling and progress. Throughout, offset is new frame
 * minus old frame, and ranges are half-open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "conform/PictureMatch.h"
#include "conform/match/FrameFeatures.h"
#include "conform/match/MaskRefinement.h"
#include "conform/match/MatchPass.h"
#include "tests/conform/match/SyntheticPictures.h"

using PictureConform::Fingerprint;
using PictureConform::MatchRegion;
using PictureConform::MatchResult;
using PictureConform::Params;
using PictureConform::detail::NoOffset;

namespace {

// Built on first use and then shared by the tests, so the film must stay unchanged; callers take
// pieces of it by pointer.
const std::vector<uint8_t>& Film1500() {
    static const std::vector<uint8_t> film = synthetic::Film(1, 1500);
    return film;
}
// Has 100 frames, so a piece taken from it must end at 100 or earlier.
const std::vector<uint8_t>& Unrelated() {
    static const std::vector<uint8_t> film = synthetic::Film(77, 100);
    return film;
}

MatchResult Match(const Fingerprint& current, const Fingerprint& incoming, const std::atomic<bool>* cancel = nullptr,
                  std::vector<float>* progress = nullptr) {
    // The callback is passed even when no progress list is given, and then does nothing. The
    // values are kept in the order reported, so tests can look at the first and last.
    return PictureConform::MatchPictures(current, incoming, Params{}, cancel, [progress](float p) {
        if (progress) progress->push_back(p);
    });
}

// Kind 0 is matched material, where new equals old plus offset. Kind 3 is new material, whose old
// range and offset are 0.
struct Expected {
    int kind, newStart, newEnd, oldStart, oldEnd, offset;
};

// The regions with the cuts that only the shot checks' marks made taken out.
std::vector<MatchRegion> Unmarked(const MatchResult& r) {
    std::vector<MatchRegion> merged;
    for (const MatchRegion& g : r.regions) {
        if (!merged.empty()) {
            MatchRegion& last = merged.back();
            // Two regions join only if they continue each other in both pictures at one offset. A
            // real edit breaks at least one of these conditions, so it survives the merge.
            if (last.kind == g.kind && last.offset == g.offset && last.newEnd == g.newStart &&
                last.oldEnd == g.oldStart) {
                last.newEnd = g.newEnd;
                last.oldEnd = g.oldEnd;
                continue;
            }
        }
        merged.push_back(g);
    }
    return merged;
}

void ExpectRegions(const MatchResult& r, const std::vector<Expected>& expected) {
    const std::vector<MatchRegion> regions = Unmarked(r);
    // Stops this helper before the loop could index past the shorter list. It does not stop the
    // calling test, whose later checks still run.
    ASSERT_EQ(regions.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const MatchRegion& g = regions[k];
        const Expected& e = expected[k];
        EXPECT_EQ(g.kind, e.kind);
        EXPECT_EQ(g.newStart, e.newStart);
        EXPECT_EQ(g.newEnd, e.newEnd);
        EXPECT_EQ(g.oldStart, e.oldStart);
        EXPECT_EQ(g.oldEnd, e.oldEnd);
        EXPECT_EQ(g.offset, e.offset);
    }
}

// Each cell is 100, so the frames have no deviation and none is usable for matching. That leaves
// the frame count and the irregular count as the only things that differ between two such
// pictures.
Fingerprint Flat(int frames, int irregular) {
    Fingerprint print;
    print.frames.assign(static_cast<size_t>(frames) * 576, 100);
    print.filled.assign(static_cast<size_t>(frames), 0);
    print.irregularFrames = irregular;
    return print;
}

}  // namespace

TEST(MatchPassTest, IdenticalPicturesAreOneRunAtOffsetZero) {
    const auto& film = Film1500();
    const Fingerprint print = synthetic::Cut({{&film, 0, 1500}});
    const auto pass = PictureConform::detail::MatchPass(print, print, std::vector<uint8_t>(576, 1), Params{}, nullptr,
                                                        {}, 0.0f, 1.0f);
    ASSERT_EQ(pass.segments.size(), 1u);
    EXPECT_EQ(pass.segments[0].newStart, 0);
    EXPECT_EQ(pass.segments[0].newEnd, 1500);
    EXPECT_EQ(pass.segments[0].offset, 0);
    EXPECT_EQ(pass.segments[0].strongFrames, 1500);
    EXPECT_NEAR(pass.segments[0].meanNcc, 1.0, 1e-6);
    EXPECT_EQ(pass.offsets, std::vector<int32_t>(1500, 0));
    // Other runs may exist at other offsets, so only those at offset 0 are counted.
    int onZero = 0;
    for (const auto& run : pass.runs) onZero += run.offset == 0;
    EXPECT_EQ(onZero, 1) << "later seeds on offset 0 lie inside the first run";
}

TEST(MatchPassTest, FilledFramesNeitherGrowNorEndARun) {
    const auto& film = Film1500();
    const Fingerprint current = synthetic::Cut({{&film, 0, 200}});
    // New frames 100 and 101 fill a hole, 102 to 104 are other material.
    Fingerprint incoming = synthetic::Cut({{&film, 0, 102}, {&Unrelated(), 0, 3}, {&film, 105, 200}});
    // The run at offset 0 ends at 100, not 102: the filled frames do not lengthen it, nor do they
    // count as misses. Frames 102, 103 and 104 are the three misses that end it, and film frame
    // 105 starts a new run of 95 good frames.
    incoming.filled[100] = incoming.filled[101] = 1;
    const auto pass = PictureConform::detail::MatchPass(current, incoming, std::vector<uint8_t>(576, 1), Params{},
                                                        nullptr, {}, 0.0f, 1.0f);
    std::vector<std::pair<int, int>> onZero;
    std::vector<int> good;
    for (const auto& run : pass.runs)
        if (run.offset == 0) onZero.emplace_back(run.newStart, run.newEnd), good.push_back(run.goodFrames);
    EXPECT_EQ(onZero, (std::vector<std::pair<int, int>>{{0, 100}, {105, 200}}))
        << "the third miss after the filled frames ends the run";
    EXPECT_EQ(good, (std::vector<int>{100, 95}));
}

TEST(MatchPassTest, PicturesWithoutUsableFramesGiveNoSegments) {
    const Fingerprint flat = Flat(100, 0);
    const Fingerprint empty = Flat(0, 0);
    // The new picture is the flat one both times, so the offsets have 100 entries even when the
    // current picture has no frames. The progress steps are still all reported, so a caller's bar
    // reaches the end.
    for (const Fingerprint* other : {&flat, &empty}) {
        std::vector<float> progress;
        const auto pass = PictureConform::detail::MatchPass(*other, flat, std::vector<uint8_t>(576, 1), Params{},
                                                            nullptr, [&](float p) { progress.push_back(p); }, 0, 1);
        EXPECT_TRUE(pass.segments.empty());
        EXPECT_TRUE(pass.runs.empty());
        EXPECT_EQ(pass.offsets, std::vector<int32_t>(100, NoOffset));
        EXPECT_EQ(progress, (std::vector<float>{0.15f, 0.5f, 0.6f, 0.65f, 0.8f, 0.9f, 1.0f}));
    }
}

TEST(MatchPassTest, TheNearestHashesComeFirst) {
    const std::vector<uint64_t> hashes = {0xff, 0x0, 0x1, 0xffff, 0x3, 0x1, 0x7};
    const std::vector<int32_t> frames = {0, 1, 2, 3, 4, 5, 6};
    Params p;
    p.hashCandidates = 3;
    p.maxHashDistance = 8;
    std::vector<std::pair<int32_t, int32_t>> nearest;
    PictureConform::detail::NearestHashes(0x1, hashes, frames, p, nearest);
    // Pairs are bit distance, then frame. Against 0x1 the hashes 0x0 and 0x3 both differ by one
    // bit, and the lower frame 1 takes the last place from frame 4. Frame 3 is 15 bits away,
    // beyond the limit of 8.
    EXPECT_EQ(nearest, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 5}, {1, 1}}));
    // Beyond four times the kept count the list is cut and the limit tightens.
    std::vector<uint64_t> many(40, 0x3);
    // The exact hash comes last, after 40 at distance 1, so it must still get in once the list has
    // been cut and the limit tightened. The vector still holds the first answer, which the call
    // has to replace.
    many.push_back(0x1);
    std::vector<int32_t> order(41);
    for (int k = 0; k < 41; ++k) order[k] = k;
    p.hashCandidates = 2;
    PictureConform::detail::NearestHashes(0x1, many, order, p, nearest);
    EXPECT_EQ(nearest, (std::vector<std::pair<int32_t, int32_t>>{{0, 40}, {1, 0}}));
}

TEST(MatchPicturesTest, IdenticalPicturesGiveOneMatchedRegion) {
    const auto& film = Film1500();
    const Fingerprint print = synthetic::Cut({{&film, 0, 1500}});
    std::vector<float> progress;
    const MatchResult r = Match(print, print, nullptr, &progress);
    EXPECT_EQ(r.status, 0);
    ExpectRegions(r, {{0, 0, 1500, 0, 1500, 0}});
    EXPECT_EQ(r.regions[0].primary, 1);
    EXPECT_EQ(r.regions[0].strongFrames, 1500);
    EXPECT_TRUE(r.removed.empty());
    EXPECT_TRUE(r.changePoints.empty());
    EXPECT_DOUBLE_EQ(r.coverage, 1.0);
    EXPECT_EQ(r.passes, 2);
    // 144 is a quarter of the 576 grid cells, the least a refined mask may keep.
    EXPECT_GE(r.maskPixels, 144);
    EXPECT_TRUE(r.warnings.empty());
    // Each old frame holds an index into r.regions. All zeros means the raw result has one region,
    // without the merging that ExpectRegions does.
    EXPECT_EQ(r.oldFrameRegion, std::vector<int32_t>(1500, 0));
    EXPECT_EQ(r.oldFrameReused, std::vector<uint8_t>(1500, 0));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    // The first pass fills the range from 0 to 0.45 of the whole match, and its own first report
    // is 0.15, so the caller first sees 0.0675.
    EXPECT_FLOAT_EQ(progress.front(), 0.15f * 0.45f);
}

TEST(MatchPicturesTest, InsertedMaterialIsNewAndMovesWhatFollows) {
    const auto& film = Film1500();
    const Fingerprint current = synthetic::Cut({{&film, 0, 1500}});
    const Fingerprint incoming = synthetic::Cut({{&film, 0, 1000}, {&Unrelated(), 0, 100}, {&film, 1000, 1500}});
    const MatchResult r = Match(current, incoming);
    EXPECT_EQ(r.status, 0);
    // The 100 inserted frames have no source; old frame 1000 now stands at new frame 1100, hence
    // offset 100 from there on.
    ExpectRegions(r, {{0, 0, 1000, 0, 1000, 0}, {3, 1000, 1100, 0, 0, 0}, {0, 1100, 1600, 1000, 1500, 100}});
    EXPECT_TRUE(r.removed.empty());
    ASSERT_EQ(r.changePoints.size(), 2u);
    EXPECT_EQ(r.changePoints[0].newFrame, 1000);
    EXPECT_EQ(r.changePoints[1].newFrame, 1100);
    EXPECT_EQ(r.changePoints[1].removed, 0);
    // Coverage is the share of the new picture's frames that were matched: 1500 of 1600, or
    // 0.9375.
    EXPECT_NEAR(r.coverage, 1500.0 / 1600.0, 1e-12);
    // Looked up through oldFrameRegion because the raw regions may be split further than the three
    // merged ones, so their positions in the list are not known here.
    EXPECT_EQ(r.regions[r.oldFrameRegion[999]].newEnd, 1000);
    EXPECT_EQ(r.regions[r.oldFrameRegion[1000]].newStart, 1100);
    // The edit falls inside a shot: the match cannot be sure of the offset of the pieces on either side.
    EXPECT_EQ(r.regions[r.oldFrameRegion[999]].ambiguous, 1);
    EXPECT_EQ(r.regions[r.oldFrameRegion[1000]].ambiguous, 1);
    EXPECT_EQ(r.regions[r.oldFrameRegion[500]].ambiguous, 0);
}

TEST(MatchPicturesTest, DroppedFramesAreRemovedWhereTheirPredecessorEnds) {
    const auto& film = Film1500();
    const Fingerprint current = synthetic::Cut({{&film, 0, 1500}});
    const Fingerprint incoming = synthetic::Cut({{&film, 0, 100}, {&film, 200, 1500}});
    const MatchResult r = Match(current, incoming);
    EXPECT_EQ(r.status, 0);
    // New frame 100 shows old frame 200, so the offset falls to -100 and the two regions touch in
    // the new picture. Old frames 100 to 199 have no place there and are listed as removed, with
    // region index -1.
    ExpectRegions(r, {{0, 0, 100, 0, 100, 0}, {0, 100, 1400, 200, 1500, -100}});
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0].start, 100);
    EXPECT_EQ(r.removed[0].end, 200);
    ASSERT_EQ(r.changePoints.size(), 2u);
    EXPECT_EQ(r.changePoints[0].newFrame, 100);
    EXPECT_EQ(r.changePoints[0].removed, 0) << "the edit comes before the removal";
    EXPECT_EQ(r.changePoints[1].newFrame, 100);
    EXPECT_EQ(r.changePoints[1].removed, 1);
    EXPECT_EQ(r.changePoints[1].oldStart, 100);
    EXPECT_EQ(r.changePoints[1].oldEnd, 200);
    EXPECT_EQ(r.oldFrameRegion[150], -1);
    // The first frame on each side of the join is not yet decisive for its own side.
    EXPECT_EQ(r.regions[r.oldFrameRegion[99]].reasons & 2, 2);
    EXPECT_EQ(r.regions[r.oldFrameRegion[200]].reasons & 2, 2);
    EXPECT_EQ(r.regions[r.oldFrameRegion[97]].reasons & 2, 0);
}

TEST(MatchPicturesTest, FrameRatesAndLengthsThatRefuseAMatch) {
    const auto& film = Film1500();
    struct Case {
        const char* what;
        int64_t oldNum, oldDen, newNum, newDen;
        int newFrames, newFilled;
        int status;
        const char* message;
    };
    // The two NTSC forms are 23.97602 and 23.976 fps, close enough to count as equal. A rate with
    // denominator 0 is treated as 0 fps and refused. Length counts decoded frames only: 60 frames
    // with 13 filled leave 47, one fewer than needed.
    const Case cases[] = {
        {"NTSC rate written two ways", 24000, 1001, 23976, 1000, 200, 0, 0, ""},
        {"25 against 24", 24, 1, 25, 1, 200, 0, 2, "The new picture is 25.000 fps and the current one 24.000 fps"},
        {"no current rate", 24, 0, 24, 1, 200, 0, 2, "The new picture is 24.000 fps and the current one 0.000 fps"},
        {"47 decoded frames", 24, 1, 24, 1, 60, 13, 3, "The picture is too short to match"},
        {"48 decoded frames", 24, 1, 24, 1, 60, 12, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fingerprint current = synthetic::Cut({{&film, 0, 200}}, c.oldNum, c.oldDen);
        Fingerprint incoming = synthetic::Cut({{&film, 0, c.newFrames}}, c.newNum, c.newDen);
        // Spreads the filled frames four apart, starting at frame 1, so none follows another. With
        // 13 of them the last is frame 49, inside the 60 frames.
        for (int f = 0; f < c.newFilled; ++f) incoming.filled[1 + 4 * f] = 1;
        current.fileName = "reel 1 v1.mov";
        current.contentId = 7;
        incoming.irregularFrames = 3;
        std::vector<float> progress;
        const MatchResult r = Match(current, incoming, nullptr, &progress);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.oldFile, "reel 1 v1.mov");
        EXPECT_EQ(r.oldContentId, 7u);
        EXPECT_EQ(r.fpsNum, c.oldNum);
        EXPECT_EQ(r.newFrames, c.newFrames);
        EXPECT_EQ(r.irregularFrames, 3);
        // Status 2 and 3 are refusals made before the first pass. The file name, content id, rate
        // and frame counts are filled in all the same, so the caller can tell which pictures were
        // refused.
        if (c.status >= 2) {
            EXPECT_TRUE(r.regions.empty());
            EXPECT_TRUE(r.oldFrameRegion.empty());
            EXPECT_EQ(r.passes, 0);
            EXPECT_TRUE(progress.empty()) << "an early refusal makes no final call";
        } else {
            EXPECT_EQ(r.passes, 2);
            EXPECT_EQ(progress.back(), 1.0f);
        }
    }
}

TEST(MatchPicturesTest, CancellingEndsTheMatchWithoutAResult) {
    const auto& film = Film1500();
    const Fingerprint print = synthetic::Cut({{&film, 0, 300}});
    // At 0 the first report already sets the flag, so no pass is completed. At 0.45 the report
    // that ends the first pass is not above the limit; the next one, from the second pass, sets
    // the flag, and one pass counts as done.
    for (float at : {0.0f, 0.45f}) {
        SCOPED_TRACE(at);
        std::atomic<bool> cancel{false};
        std::vector<float> seen;
        const MatchResult r = PictureConform::MatchPictures(print, print, Params{}, &cancel, [&](float p) {
            seen.push_back(p);
            if (p > at) cancel = true;
        });
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.passes, at == 0.0f ? 0 : 1);
        EXPECT_TRUE(r.message.empty());
        EXPECT_TRUE(r.regions.empty());
        EXPECT_TRUE(r.oldFrameRegion.empty());
        EXPECT_EQ(r.maskPixels, 0);
        // The picture's length is still reported after a cancel, while regions, old frame lists
        // and mask size stay empty, and a final progress of 1 is never sent.
        EXPECT_EQ(r.oldFrames, 300);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1.0f), 0);
    }
}

TEST(MatchPicturesTest, IrregularTimingWarnsAboveOneFrameInAThousand) {
    struct Case {
        int oldIrregular, newIrregular;
        bool warns;
    };
    // 10 irregular frames in 10000 are exactly one in a thousand and do not warn; 11 do. Two
    // irregular pictures still give a single warning, though their counts are added up to 22.
    for (const Case& c : {Case{10, 0, false}, Case{0, 11, true}, Case{11, 11, true}}) {
        const MatchResult r = Match(Flat(10000, c.oldIrregular), Flat(10000, c.newIrregular));
        const int warnings = static_cast<int>(
            std::count(r.warnings.begin(), r.warnings.end(), "irregular frame timing (variable frame rate?)"));
        EXPECT_EQ(warnings, c.warns ? 1 : 0) << c.oldIrregular << " " << c.newIrregular;
        EXPECT_EQ(r.irregularFrames, c.oldIrregular + c.newIrregular);
        EXPECT_EQ(r.status, 1) << "flat pictures have nothing to match";
    }
}

TEST(MatchPicturesTest, AWorkerThatThrowsFailsTheWholeMatch) {
    const auto& film = Film1500();
    const Fingerprint print = synthetic::Cut({{&film, 0, 1500}});
    // Progress inside the candidate search is reported from the workers.
    auto throwing = [](float p) {
        // The bounds are the pass steps 0.15 and 0.5 scaled by the first pass's share of 0.45.
        // Being strict, they leave out the reports at the steps themselves, so the exception
        // starts inside the candidate search and has to reach the caller from there.
        if (p > 0.15f * 0.45f && p < 0.5f * 0.45f) throw std::runtime_error("worker failed");
    };
    EXPECT_THROW(PictureConform::MatchPictures(print, print, Params{}, nullptr, throwing), std::runtime_error);
}

namespace {

// First-pass features in which every frame has mean 100 and deviation 10, so
// a cell's normalised difference is its raw difference over 10.
struct RefineCase {
    Fingerprint current, incoming;
    PictureConform::detail::PassResult pass;
    std::vector<uint8_t> mask = std::vector<uint8_t>(576, 0);

    // Changes the first changedCells cells in every frame and sets the first maskCells cells of
    // the mask, so the two overlap from cell 0. Flipping bit 0x40 moves a cell by 64, a normalised
    // difference of 6.4; the other cells do not differ at all.
    RefineCase(int frames, int changedCells, int maskCells) {
        const std::vector<uint8_t> film = synthetic::Film(5, frames);
        current = synthetic::Cut({{&film, 0, frames}});
        incoming = current;
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < changedCells; ++c) incoming.frames[f * 576 + c] ^= 0x40;
        for (auto* features : {&pass.oldFeatures, &pass.newFeatures}) {
            features->mean.assign(frames, 100.0f);
            features->stddev.assign(frames, 10.0f);
            features->unusable.assign(frames, 0);
        }
        std::fill_n(mask.begin(), maskCells, uint8_t{1});
    }
    // Old and new spans are the same because incoming is a frame by frame copy of current. The
    // strong count is given separately and need not agree with the length, so each limit can be
    // tested alone.
    void Segment(int start, int end, int strong, double ncc) {
        MatchRegion s;
        s.newStart = s.oldStart = start;
        s.newEnd = s.oldEnd = end;
        s.strongFrames = strong;
        s.meanNcc = ncc;
        pass.segments.push_back(s);
    }
    std::vector<uint8_t> Refine(const std::vector<uint8_t>& content) {
        return PictureConform::detail::RefineMask(pass, current, incoming, mask, content, Params{});
    }
};

int CountCells(const std::vector<uint8_t>& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), 1)); }

}  // namespace

TEST(RefineMaskTest, ReliableFramesDecideWhetherTheMaskIsRefined) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> segments;  // start, end, strong frames, mean NCC
        bool refined;
    };
    // A segment is relied on with 24 strong frames but not with 23, and with a mean correlation of
    // 0.85 but not 0.79. The lengths of those segments are then added, 30 + 18 = 48 in the third
    // case, and 48 frames are enough to refine.
    const Case cases[] = {
        {"47 reliable frames", {{0, 47, 47, 0.95}}, false},
        {"48 reliable frames", {{0, 48, 48, 0.95}}, true},
        {"48 frames over two segments", {{0, 30, 30, 0.95}, {50, 68, 24, 0.85}}, true},
        {"too few strong frames", {{0, 100, 23, 0.95}}, false},
        {"too low a correlation", {{0, 100, 100, 0.79}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RefineCase rc(100, 50, 300);
        for (const auto& s : c.segments)
            rc.Segment(static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2]), s[3]);
        // Passing the mask as its own content mask means no cell can be added, so the result shows
        // only removals: 300 - 50 = 250. Cell 49 is the last changed one.
        const std::vector<uint8_t> out = rc.Refine(rc.mask);
        EXPECT_EQ(CountCells(out), c.refined ? 250 : 300);
        if (c.refined) {
            EXPECT_EQ(out[49], 0);
            EXPECT_EQ(out[50], 1);
        }
    }
}

TEST(RefineMaskTest, ARefinedMaskNeedsAQuarterOfTheCells) {
    // 200 - 57 leaves 143 cells, one short of a quarter of 576, so the old mask comes back whole.
    // 200 - 56 leaves exactly 144, which is accepted.
    for (int changed : {57, 56}) {
        SCOPED_TRACE(changed);
        RefineCase rc(60, changed, 200);
        rc.Segment(0, 60, 60, 0.95);
        const std::vector<uint8_t> out = rc.Refine(rc.mask);
        EXPECT_EQ(CountCells(out), changed == 57 ? 200 : 144);
    }
}

TEST(RefineMaskTest, ContentCellsThatAgreeComeBack) {
    // Cells 200 to 575 are outside the mask but agree in both pictures, so a full content mask
    // lets them in: 576 - 56 = 520. With an empty one nothing is added, yet the 144 agreeing cells
    // already in the mask stay; content limits only what may be added.
    RefineCase rc(60, 56, 200);
    rc.Segment(0, 60, 60, 0.95);
    const std::vector<uint8_t> out = rc.Refine(std::vector<uint8_t>(576, 1));
    EXPECT_EQ(CountCells(out), 576 - 56);
    std::vector<uint8_t> content(576, 0);
    EXPECT_EQ(CountCells(rc.Refine(content)), 144) << "cells outside the content mask stay out";
}

TEST(MatchPicturesTest, TwoSwappedShotsEachFindTheirNewPlace) {
    // 58 s at 24 fps: 3 s put in front, two 8 s shots swapped, 5 s taken out.
    const auto& film = Film1500();
    const Fingerprint current = synthetic::Cut({{&film, 0, 1392}});
    const Fingerprint incoming = synthetic::Cut(
        {{&Unrelated(), 0, 72}, {&film, 0, 336}, {&film, 528, 720}, {&film, 336, 528}, {&film, 840, 1392}});
    const MatchResult r = Match(current, incoming);
    EXPECT_EQ(r.status, 0);
    // Regions follow the new picture, so the old ranges need not rise: the shot from old frame 528
    // comes before the one from 336. Their offsets are 408 - 528 = -120 and 600 - 336 = 264. Old
    // frames 720 to 839, the 5 s taken out, appear nowhere.
    ExpectRegions(r, {{3, 0, 72, 0, 0, 0},
                      {0, 72, 408, 0, 336, 72},
                      {0, 408, 600, 528, 720, -120},
                      {0, 600, 792, 336, 528, 264},
                      {0, 792, 1344, 840, 1392, -48}});
}

namespace {

// Shots of 40, 48 and 40 frames, the middle one drifting so slowly that its
// frames 14 apart still look alike; shot 3 is another slow shot.
std::vector<uint8_t> SlowShots() {
    std::vector<uint8_t> cells;
    // Over 14 frames the slow shots move 14 * 0.02 = 0.28 of a cell, against 5.6 cells for the
    // first shot. The shots start at frames 0, 40, 88 and 128, and the film ends at 176.
    const struct {
        uint32_t seed;
        int32_t frames;
        double drift;
    } shots[] = {{5, 40, 0.4}, {6, 48, 0.02}, {7, 40, -0.3}, {8, 48, 0.02}};
    for (const auto& shot : shots)
        for (int32_t f = 0; f < shot.frames; ++f)
            for (int32_t y = 0; y < 18; ++y)
                for (int32_t x = 0; x < 32; ++x)
                    cells.push_back(static_cast<uint8_t>(40 + 170 * synthetic::Lattice(shot.seed, x + shot.drift * f, y, 6.0)));
    return cells;
}

}  // namespace

TEST(MatchPassTest, AShotsMatchedFramesHoldTheOffsetThatFitsItBetweenItsCuts) {
    using Span = std::tuple<int32_t, int32_t, int32_t>;  // new frames [first, end) at an offset
    struct Case {
        const char* what;
        std::vector<synthetic::Piece> fresh;
        std::vector<int32_t> freshCuts;
        std::vector<Span> path, expected;
    };
    const std::vector<uint8_t> film = SlowShots();
    const Fingerprint current = synthetic::Cut({{&film, 0, 128}});
    // In the first case both cuts agree on offset 0, so the slipped frames move back, while the
    // gap at 50 and 51 stays unmatched. In the second the slow shot's first cut fits offset 0 and
    // its last 78 - 88 = -10, so no single offset fits and the path stays. In the third the cuts
    // suggest 0, but new frames 60 to 87 come from another shot and do not look like old frames 60
    // to 87.
    const Case cases[] = {
        {"the path slips inside the first shot and by 14 frames inside the slow shot", {{&film, 0, 128}}, {40, 88},
         {{0, 20, 0}, {20, 40, 3}, {40, 50, 0}, {52, 60, 0}, {60, 88, 14}, {88, 128, 0}},
         {{0, 40, 0}, {40, 50, 0}, {52, 88, 0}, {88, 128, 0}}},
        {"ten frames dropped inside the slow shot where no cut shows", {{&film, 0, 60}, {&film, 70, 128}}, {40, 78},
         {{0, 60, 0}, {60, 118, -10}}, {{0, 60, 0}, {60, 118, -10}}},
        {"the offset the cuts fit does not fit the frames", {{&film, 0, 60}, {&film, 128, 156}, {&film, 88, 128}},
         {40, 88}, {{0, 60, 0}, {60, 88, 14}, {88, 128, 0}}, {{0, 60, 0}, {60, 88, 14}, {88, 128, 0}}},
    };
    const std::vector<uint8_t> mask(576, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Fingerprint incoming = synthetic::Cut(c.fresh);
        PictureConform::Features old = PictureConform::ComputeFeatures(current, mask, Params{});
        PictureConform::Features features = PictureConform::ComputeFeatures(incoming, mask, Params{});
        // The computed cut marks are wiped and set by hand, so the outcome depends on the cuts
        // named in the case and not on what cut detection finds in such slow film.
        std::fill(old.cut.begin(), old.cut.end(), 0);
        old.cut[40] = old.cut[88] = 1;
        std::fill(features.cut.begin(), features.cut.end(), 0);
        for (int32_t f : c.freshCuts) features.cut[f] = 1;
        // Both lists start with no offset anywhere, so frames that no span covers count as
        // unmatched and must still be so afterwards. HoldShotOffsets changes the list in place.
        std::vector<int32_t> offsets(features.cut.size(), NoOffset), expected = offsets;
        for (const auto& [a, b, v] : c.path) std::fill(offsets.begin() + a, offsets.begin() + b, v);
        for (const auto& [a, b, v] : c.expected) std::fill(expected.begin() + a, expected.begin() + b, v);
        PictureConform::detail::HoldShotOffsets(old, features, offsets, Params{});
        EXPECT_EQ(offsets, expected);
    }
}
