/*
 * Checks how the segments of a final matching pass become regions, removed old ranges, change
 * points, coverage and warnings. The tests cut synthetic pictures together, state by hand which
 * segments were found, if any, and then build the result, so no search takes part. Segments and
 * marks have to be in place before Build, which hands both to the region builder. Ranges are
 * half-open, and an offset is the new frame minus the old one: new frames 200-350 at offset 50
 * show old frames 150-300.
 */
#include "conform/match/MatchRegions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conform/match/SyntheticPictures.h"

using PictureConform::MatchRegion;
using PictureConform::MatchResult;
using PictureConform::Params;
using PictureConform::detail::PassResult;
using PictureConform::detail::ShotMarks;

namespace {

// The final pass over two cuts, with the segments the test says it found.
struct RegionsCase {
    PictureConform::Fingerprint old, fresh;
    PassResult pass;
    ShotMarks marks;

    // A frame is 32 x 18 = 576 cells, and the mask keeps them all in use. The segment list stays
    // empty here, so a case built without a Segment call means that nothing matched.
    RegionsCase(const std::vector<synthetic::Piece>& oldCut, const std::vector<synthetic::Piece>& newCut)
        : old(synthetic::Cut(oldCut)), fresh(synthetic::Cut(newCut)) {
        const std::vector<uint8_t> mask(576, 1);
        pass.oldFeatures = PictureConform::ComputeFeatures(old, mask, Params{});
        pass.newFeatures = PictureConform::ComputeFeatures(fresh, mask, Params{});
        // Marks are indexed by new frame, so their length comes from the new cut, not the old one.
        const size_t frames = fresh.filled.size();
        marks.frameAmbiguous.assign(frames, 0);
        marks.frameSuspect.assign(frames, 0);
        marks.frameReasons.assign(frames, 0);
    }
    // Takes the segment as claimed, without comparing pictures. A test has to choose the offset
    // its pieces really have, or leave a stretch out on purpose to make a gap.
    void Segment(int32_t newStart, int32_t newEnd, int32_t offset) {
        pass.segments.push_back(synthetic::Segment(newStart, newEnd, offset));
    }
    MatchResult Build() {
        MatchResult result;
        // The frame counts go in before the call: BuildMatchRegions gets no fingerprints, just the
        // pass, the marks and this result.
        result.oldFrames = static_cast<int32_t>(old.filled.size());
        result.newFrames = static_cast<int32_t>(fresh.filled.size());
        PictureConform::detail::BuildMatchRegions(pass, marks, Params{}, result);
        return result;
    }
};

// Compares whole warnings, not parts of them, so new wording in the matcher has to be copied into
// these tests.
bool Has(const std::vector<std::string>& warnings, const std::string& text) {
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

// Built on first use and then shared between tests, which put its address into their pieces; it
// must therefore stay constant.
const std::vector<uint8_t>& FilmA() {
    static const std::vector<uint8_t> film = synthetic::Film(101, 800);
    return film;
}
const std::vector<uint8_t>& FilmB() {
    static const std::vector<uint8_t> film = synthetic::Film(202, 300);
    return film;
}

}  // namespace

// Both segments show old frames 100-200: new 0-100 at offset -100 and new 100-200 at offset 0.
// With equal strength the offset nearer to zero wins, so size counts and not sign. The loser stays
// in the list as a region that is not primary.
TEST(MatchRegionsTest, EqualStrengthGoesToTheSmallerOffset) {
    const auto& a = FilmA();
    RegionsCase c({{&a, 0, 200}}, {{&a, 100, 200}, {&a, 100, 200}});
    c.Segment(0, 100, -100);
    c.Segment(100, 200, 0);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_EQ(r.regions[0].strongFrames, r.regions[1].strongFrames);
    EXPECT_EQ(r.regions[0].primary, 0) << "the larger offset loses";
    EXPECT_EQ(r.regions[1].primary, 1);
    for (int o = 100; o < 200; ++o) {
        // Ownership and reuse are separate: the old frames belong to region 1 alone, yet are
        // flagged as reused because region 0 shows them too.
        EXPECT_EQ(r.oldFrameRegion[o], 1);
        EXPECT_EQ(r.oldFrameReused[o], 1);
    }
    EXPECT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0].start, 0);
    EXPECT_EQ(r.removed[0].end, 100);
    // 100 primary frames out of 200 new ones give 0.5.
    EXPECT_DOUBLE_EQ(r.coverage, 0.5) << "the loser does not count";
    EXPECT_TRUE(Has(r.warnings, "Large changes - check carefully"));
}

TEST(MatchRegionsTest, CoverageAtTheVerdictEdges) {
    const auto& a = FilmA();
    struct Case {
        int matched;
        int status;
        bool largeChanges;
    };
    // The cases sit on both sides of the two limits: 24% is refused and 25% accepted, 59% still
    // warns and 60% no longer does. A refused match gets the message instead of the warning about
    // large changes.
    for (const Case& c : {Case{24, 1, false}, Case{25, 0, true}, Case{59, 0, true}, Case{60, 0, false}}) {
        SCOPED_TRACE(c.matched);
        RegionsCase rc({{&a, 0, 100}}, {{&a, 0, 100}});
        // Rules out unusable frames, so that the expected coverage is simply the matched count
        // over 100.
        ASSERT_EQ(std::count(rc.pass.newFeatures.unusable.begin(), rc.pass.newFeatures.unusable.end(), 1), 0);
        rc.Segment(0, c.matched, 0);
        const MatchResult r = rc.Build();
        EXPECT_DOUBLE_EQ(r.coverage, c.matched / 100.0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.status == 1 ? "This doesn't look like a new version of the current picture" : "");
        EXPECT_EQ(Has(r.warnings, "Large changes - check carefully"), c.largeChanges);
    }
}

TEST(MatchRegionsTest, ShortSegmentsWarnOfAFragmentedMatch) {
    const auto& a = FilmA();
    RegionsCase five({{&a, 0, 216}}, {{&a, 0, 216}});
    // Four segments of 40 frames and a last one of 56, on average 43.2. They touch and share
    // offset 0, so it is the number and length of the segments that raise the warning, not a
    // change of timing.
    for (int s = 0; s < 5; ++s) five.Segment(s * 40, s == 4 ? 216 : s * 40 + 40, 0);
    const MatchResult r5 = five.Build();
    EXPECT_EQ(r5.status, 0);
    EXPECT_EQ(r5.warnings, std::vector<std::string>{"unusually fragmented match - check input"});

    RegionsCase four({{&a, 0, 216}}, {{&a, 0, 216}});
    // The same 216 frames in four segments of 54 each.
    for (int s = 0; s < 4; ++s) four.Segment(s * 54, s * 54 + 54, 0);
    const MatchResult r4 = four.Build();
    EXPECT_EQ(r4.status, 0);
    EXPECT_TRUE(r4.warnings.empty()) << "four segments never are";
}

// No segment covers new frames 100-200. Both neighbours have offset 0, so the old gap is 100-200
// as well, equally long and owned by nobody else; that makes it a replacement with the same timing
// although the pictures differ.
TEST(MatchRegionsTest, AShotReplacedInPlaceCarriesItsOldFrames) {
    const auto& a = FilmA();
    const auto& b = FilmB();
    RegionsCase c({{&a, 0, 300}}, {{&a, 0, 100}, {&b, 0, 100}, {&a, 200, 300}});
    c.Segment(0, 100, 0);
    c.Segment(200, 300, 0);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 3u);
    const MatchRegion& gap = r.regions[1];
    EXPECT_EQ(gap.kind, PictureConform::RegionReplacedSameTiming);
    EXPECT_EQ(gap.oldStart, 100);
    EXPECT_EQ(gap.oldEnd, 200);
    EXPECT_EQ(gap.offset, 0);
    EXPECT_EQ(gap.primary, 1);
    EXPECT_EQ(gap.large, 0);
    EXPECT_LT(gap.meanNcc, 0.5);
    for (int o = 100; o < 200; ++o) ASSERT_EQ(r.oldFrameRegion[o], 1);
    EXPECT_TRUE(r.removed.empty());
    EXPECT_TRUE(r.changePoints.empty()) << "the timing runs on through a replacement in place";
    // The 100 replaced frames count along with the 200 matched ones, unlike those of a retimed
    // replacement.
    EXPECT_DOUBLE_EQ(r.coverage, 1.0);
    EXPECT_EQ(r.status, 0);
}

// A replacement in place of 240 frames is still not large, while one of 300 is. The old film is
// 800 frames long so that a long matched stretch remains after the gap in both rounds.
TEST(MatchRegionsTest, ALongUnlikeReplacementIsLarge) {
    const auto& a = FilmA();
    const auto& b = FilmB();
    for (int length : {240, 300}) {
        SCOPED_TRACE(length);
        RegionsCase c({{&a, 0, 800}}, {{&a, 0, 100}, {&b, 0, length}, {&a, 100 + length, 800}});
        c.Segment(0, 100, 0);
        c.Segment(100 + length, 800, 0);
        const MatchResult r = c.Build();
        ASSERT_EQ(r.regions.size(), 3u);
        EXPECT_EQ(r.regions[1].kind, PictureConform::RegionReplacedSameTiming);
        EXPECT_EQ(r.regions[1].large, length > 240 ? 1 : 0);
    }
}

// The neighbours of the gap at new 100-200 both have offset 0, which would make it a replacement
// of old 100-200. The last segment, new 300-400 at offset 200, already owns those frames, so the
// gap becomes new and its old range is left at 0-0.
TEST(MatchRegionsTest, AGapWhoseOldFramesAreOwnedElsewhereIsNew) {
    const auto& a = FilmA();
    // The gap's old counterpart [100, 200) is used again at the end.
    RegionsCase c({{&a, 0, 300}}, {{&a, 0, 100}, {&a, 150, 250}, {&a, 200, 300}, {&a, 100, 200}});
    c.Segment(0, 100, 0);
    c.Segment(200, 300, 0);
    c.Segment(300, 400, 200);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 4u);
    EXPECT_EQ(r.regions[1].kind, PictureConform::RegionNew);
    EXPECT_EQ(r.regions[1].oldStart, 0);
    EXPECT_EQ(r.regions[1].oldEnd, 0);
    EXPECT_EQ(r.oldFrameRegion[150], 3);
    // Edits where the new cut leaves the old order; none inside a run of old frames.
    std::vector<int> edits;
    for (const auto& p : r.changePoints) edits.push_back(p.newFrame);
    // The old position breaks off at 100, where new material starts, resumes at 200, and jumps
    // back from old 300 to old 100 at new 300.
    EXPECT_EQ(edits, (std::vector<int>{100, 200, 300}));
}

// The new gap is 200 - 100 = 100 frames, the old one 150 - 100 = 50. Unequal lengths, neither of
// them empty, make a retimed replacement.
TEST(MatchRegionsTest, ARetimedReplacementTakesTheOldGap) {
    const auto& a = FilmA();
    // Old frames 100-149 shown twice as long: the offset changes from 0 to 50 around them.
    std::vector<uint8_t> slow;
    for (int f = 100; f < 150; ++f)
        for (int twice = 0; twice < 2; ++twice) slow.insert(slow.end(), a.begin() + f * 576, a.begin() + f * 576 + 576);
    RegionsCase c({{&a, 0, 300}}, {{&a, 0, 100}, {&slow, 0, 100}, {&a, 150, 300}});
    c.Segment(0, 100, 0);
    c.Segment(200, 350, 50);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 3u);
    const MatchRegion& gap = r.regions[1];
    EXPECT_EQ(gap.kind, PictureConform::RegionReplacedRetimed);
    EXPECT_EQ(gap.oldStart, 100);
    EXPECT_EQ(gap.oldEnd, 150);
    EXPECT_EQ(gap.offset, 0);
    // Exactly zero: there is no frame-to-frame pairing at one offset to measure here.
    EXPECT_EQ(gap.meanNcc, 0.0);
    EXPECT_EQ(r.oldFrameRegion[120], 1);
    std::vector<int> edits;
    for (const auto& p : r.changePoints) edits.push_back(p.newFrame);
    EXPECT_EQ(edits, (std::vector<int>{100, 200}));
    EXPECT_NEAR(r.coverage, 250.0 / 350.0, 1e-12) << "a retimed replacement is not covered";
}

// Without a matched region there are no neighbours to derive an old range from. The removal of all
// 100 old frames is reported at the change point on new frame 0.
TEST(MatchRegionsTest, NoSegmentsIsOneNewRegionAndEverythingRemoved) {
    const auto& a = FilmA();
    const auto& b = FilmB();
    RegionsCase c({{&a, 0, 100}}, {{&b, 0, 120}});
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 1u);
    EXPECT_EQ(r.regions[0].kind, PictureConform::RegionNew);
    EXPECT_EQ(r.regions[0].newEnd, 120);
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0].end, 100);
    ASSERT_EQ(r.changePoints.size(), 1u);
    EXPECT_EQ(r.changePoints[0].newFrame, 0);
    EXPECT_EQ(r.changePoints[0].removed, 1);
    EXPECT_EQ(r.coverage, 0.0);
    EXPECT_EQ(r.status, 1);
}

// Marks cut the segment into 0-40, 40-50 and 50-100. The offset runs on through all three, so
// there are no change points, and the strong frames are divided between the parts without loss.
TEST(MatchRegionsTest, MarkedFramesSplitARegion) {
    const auto& a = FilmA();
    RegionsCase c({{&a, 0, 100}}, {{&a, 0, 100}});
    c.Segment(0, 100, 0);
    for (int f = 40; f < 50; ++f) c.marks.frameSuspect[f] = 1, c.marks.frameReasons[f] = 4;
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 3u);
    EXPECT_EQ(r.regions[1].newStart, 40);
    EXPECT_EQ(r.regions[1].oldStart, 40);
    EXPECT_EQ(r.regions[1].suspect, 1);
    EXPECT_EQ(r.regions[1].reasons, 4);
    EXPECT_EQ(r.regions[1].strongFrames, 10);
    EXPECT_EQ(r.regions[2].suspect, 0);
    EXPECT_EQ(r.regions[0].strongFrames + r.regions[1].strongFrames + r.regions[2].strongFrames, 100);
    EXPECT_TRUE(r.changePoints.empty());
    EXPECT_EQ(r.oldFrameRegion[45], 1);
}

// The gap is new 124-224; less the offset of 24 that gives old 100-200. The opening 24 frames have
// a match on one side only, so they cannot be a replacement.
TEST(MatchRegionsTest, AReplacementInPlaceKeepsTheOffsetOfItsNeighbours) {
    const auto& a = FilmA();
    const auto& b = FilmB();
    // 24 frames of something else first: everything sits 24 frames later.
    RegionsCase c({{&a, 0, 300}}, {{&b, 200, 224}, {&a, 0, 100}, {&b, 0, 100}, {&a, 200, 300}});
    c.Segment(24, 124, 24);
    c.Segment(224, 324, 24);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 4u);
    EXPECT_EQ(r.regions[0].kind, PictureConform::RegionNew) << "before the first matched region";
    const MatchRegion& gap = r.regions[2];
    EXPECT_EQ(gap.kind, PictureConform::RegionReplacedSameTiming);
    EXPECT_EQ(gap.offset, 24);
    EXPECT_EQ(gap.oldStart, 100);
    EXPECT_EQ(gap.oldEnd, 200);
    EXPECT_EQ(r.oldFrameRegion[199], 2);
}

// The first segment ends at old 100, and the second starts at 110 - 10 = old 100. Ten new frames
// face no old ones, so nothing was replaced.
TEST(MatchRegionsTest, RepeatedFramesBetweenTwoOffsetsAreNew) {
    const auto& a = FilmA();
    // Old frames 95-104 shown again: the old gap between the two offsets is empty.
    RegionsCase c({{&a, 0, 300}}, {{&a, 0, 100}, {&a, 95, 105}, {&a, 100, 300}});
    c.Segment(0, 100, 0);
    c.Segment(110, 310, 10);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 3u);
    EXPECT_EQ(r.regions[1].kind, PictureConform::RegionNew);
}

// With an overlap of 50 the second region shows old 150-250, and half of its frames are already
// claimed: it stays primary. With 51 it shows old 149-249, and 51 of 100 is too many.
TEST(MatchRegionsTest, AHalfClaimedRegionStaysPrimary) {
    const auto& a = FilmA();
    for (int overlap : {50, 51}) {
        SCOPED_TRACE(overlap);
        // The second region's 100 old frames start overlap frames before the first region's end.
        RegionsCase c({{&a, 0, 300}}, {{&a, 0, 200}, {&a, 200 - overlap, 300 - overlap}});
        c.Segment(0, 200, 0);
        c.Segment(200, 300, overlap);
        const MatchResult r = c.Build();
        ASSERT_EQ(r.regions.size(), 2u);
        EXPECT_EQ(r.regions[1].primary, overlap == 50 ? 1 : 0);
        // This is the second region's last old frame. Once the region has lost, even the old
        // frames that it alone shows are left without an owner, hence -1.
        EXPECT_EQ(r.oldFrameRegion[299 - overlap], overlap == 50 ? 1 : -1);
        EXPECT_EQ(r.oldFrameRegion[199], 0) << "the stronger region keeps what it claimed";
    }
}

// A run of marks at the very start has no unmarked frame before it, so the split has to take its
// first state from frame 0 itself.
TEST(MatchRegionsTest, TheFirstFrameCarriesItsMarks) {
    const auto& a = FilmA();
    RegionsCase c({{&a, 0, 100}}, {{&a, 0, 100}});
    c.Segment(0, 100, 0);
    for (int f = 0; f < 5; ++f) c.marks.frameAmbiguous[f] = 1, c.marks.frameReasons[f] = 1;
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 2u);
    EXPECT_EQ(r.regions[0].newEnd, 5);
    EXPECT_EQ(r.regions[0].ambiguous, 1);
    EXPECT_EQ(r.regions[0].reasons, 1);
    EXPECT_EQ(r.regions[1].ambiguous, 0);
}

TEST(MatchRegionsTest, ALoneFrameAtAnInsertMatchedToTheOldCutIsNewMaterial) {
    // Three seconds of B inserted at old frame 144. The pass carried the
    // insert's first frame along with the shot before it, and its marks set it
    // apart; the old frame 144 it points at belongs to the shot after the insert.
    const auto& a = FilmA();
    const auto& b = FilmB();
    RegionsCase c({{&a, 0, 300}}, {{&a, 0, 144}, {&b, 0, 72}, {&a, 144, 300}});
    c.marks.frameSuspect[144] = 1;
    // Ends one frame past the real cut at 144, so new frame 144 claims old 144. The second segment
    // claims the same old frame: 216 - 72 = 144.
    c.Segment(0, 145, 0);
    c.Segment(216, 372, 72);
    const MatchResult r = c.Build();
    ASSERT_EQ(r.regions.size(), 3u);
    EXPECT_EQ(r.regions[0].kind, PictureConform::RegionMatched);
    EXPECT_EQ(r.regions[0].newEnd, 144);
    EXPECT_EQ(r.regions[1].kind, PictureConform::RegionNew);
    EXPECT_EQ(r.regions[1].newStart, 144);
    // The lone frame 144 and the gap 145-216 have to come out as one region, not two.
    EXPECT_EQ(r.regions[1].newEnd, 216) << "all 72 inserted frames are new";
    EXPECT_EQ(r.regions[2].kind, PictureConform::RegionMatched);
    EXPECT_EQ(r.oldFrameRegion[144], 2);
    EXPECT_TRUE(r.removed.empty());
}

TEST(MatchRegionsTest, ALoneFrameInsideARepeatedShotStaysMatched) {
    // The new cut shows old frames 0-100 and then 0-150 again; frame 50 of the
    // first showing is set apart by its marks. Inside its run it is material
    // shown twice, not a cut's neighbour, and stays matched.
    const auto& a = FilmA();
    RegionsCase c({{&a, 0, 150}}, {{&a, 0, 100}, {&a, 0, 150}});
    c.marks.frameSuspect[50] = 1;
    c.Segment(0, 100, 0);
    c.Segment(100, 250, 100);
    const MatchResult r = c.Build();
    // The marked frame splits the first showing into 0-50, 50-51 and 51-100; the second showing is
    // the fourth region.
    ASSERT_EQ(r.regions.size(), 4u);
    for (const MatchRegion& region : r.regions) EXPECT_EQ(region.kind, PictureConform::RegionMatched);
    EXPECT_EQ(r.regions[1].newStart, 50);
    EXPECT_EQ(r.regions[1].newEnd, 51);
    // The second showing has 150 strong frames and claims old frame 50 first. Losing its old frame
    // does not turn the lone frame into new material here, because the same offset continues on
    // both sides of it.
    EXPECT_EQ(r.regions[1].primary, 0);
}
