/*
 * Checks the tests that decide, shot by shot, whether a matched segment can be believed: whether
 * its offset is certain, whether motion agrees, and how its tone residual compares with that of
 * nearby shots. A case computes features from synthetic pictures; the tests then often replace
 * cuts or motion by hand, and either call one check directly or run CheckMatchedShots over the
 * segments. That call splits segments into shots at cuts, so cuts and segments have to be set
 * first. Results are read from the shot list and from marks indexed by new frame, whose reasons
 * are bits that can be combined.
 */
#include "conform/match/ShotChecks.h"

#include <gtest/gtest.h>

#include <vector>

#include "conform/match/ShotToneResidual.h"
#include "tests/conform/match/SyntheticPictures.h"

using PictureConform::Fingerprint;
using PictureConform::MatchRegion;
using PictureConform::Params;
using PictureConform::detail::PassResult;
using PictureConform::detail::ShotCheck;
using PictureConform::detail::ShotMarks;

namespace {

// Frames of unrelated grain: no frame looks like another.
std::vector<uint8_t> GrainFrames(uint32_t seed, int32_t frames) {
    // The same seed gives the same grain, which is how tests make two identical pictures; a
    // different seed makes unrelated ones. Cell values lie between 30 and 30 + 189 = 219, so they
    // fit a byte.
    std::vector<uint8_t> cells(static_cast<size_t>(frames) * 576);
    for (size_t k = 0; k < cells.size(); ++k)
        cells[k] = static_cast<uint8_t>(30 + synthetic::Mix(seed * 2654435761U + static_cast<uint32_t>(k)) % 190);
    return cells;
}

// A texture drifting by (vx, vy) cells a frame.
std::vector<uint8_t> DriftFrames(uint32_t seed, int32_t frames, double vx, double vy) {
    std::vector<uint8_t> cells(static_cast<size_t>(frames) * 576);
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t y = 0; y < 18; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                // The sampling point moves by the frame number times the speed. At frame 0 the
                // speed has no effect, so two films with one seed start on the same picture and
                // then drift apart; speed 0 gives a still.
                const double v = synthetic::Lattice(seed, x + vx * f, y + vy * f, 4.0);
                cells[static_cast<size_t>(f) * 576 + y * 32 + x] = static_cast<uint8_t>(40 + 170 * v);
            }
    return cells;
}

// Appends the parts in the given order. The frames where they join are the picture changes that a
// test expects as cuts.
std::vector<uint8_t> Joined(const std::vector<const std::vector<uint8_t>*>& parts) {
    std::vector<uint8_t> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
}

// Takes the whole buffer as a single piece, so frame numbers in the print equal those in the
// buffer.
Fingerprint PrintOf(const std::vector<uint8_t>& cells) {
    return synthetic::Cut({{&cells, 0, synthetic::Frames(cells)}});
}

// The final pass over two pictures, with the segments the test says it found.
struct ShotCase {
    Fingerprint old, fresh;
    // Has to be filled before the constructor's body runs, since the features are computed with
    // it; an initialiser here ensures that.
    std::vector<uint8_t> mask = std::vector<uint8_t>(576, 1);
    PassResult pass;

    ShotCase(Fingerprint a, Fingerprint b) : old(std::move(a)), fresh(std::move(b)) {
        pass.oldFeatures = PictureConform::ComputeFeatures(old, mask, Params{});
        pass.newFeatures = PictureConform::ComputeFeatures(fresh, mask, Params{});
    }
    // Drops the cuts found by ComputeFeatures but keeps the arrays' length, so that a test can set
    // its own flags by frame number and knows that there are no others.
    void ClearCuts() {
        std::fill(pass.oldFeatures.cut.begin(), pass.oldFeatures.cut.end(), 0);
        std::fill(pass.newFeatures.cut.begin(), pass.newFeatures.cut.end(), 0);
    }
    // The reference points into the segment vector, so adding another segment may invalidate it.
    // Use it before the next call.
    MatchRegion& Segment(int32_t newStart, int32_t newEnd, int32_t offset) {
        pass.segments.push_back(synthetic::Segment(newStart, newEnd, offset));
        return pass.segments.back();
    }
    // For tests that call one marking function directly; CheckMatchedShots returns marks of its
    // own.
    ShotMarks EmptyMarks() const {
        ShotMarks marks;
        const size_t frames = fresh.filled.size();
        marks.frameAmbiguous.assign(frames, 0);
        marks.frameSuspect.assign(frames, 0);
        marks.frameReasons.assign(frames, 0);
        return marks;
    }
    // The range a-b is in new frames; the old frames tested are a - offset to b - offset.
    bool OffsetHolds(int32_t a, int32_t b, int32_t offset) const {
        return PictureConform::detail::ShotOffsetHolds(pass, a, b, offset, Params{});
    }
};

// Copies one frame over and over to make a still shot, in which consecutive frames do not differ
// at all.
std::vector<uint8_t> Repeated(const std::vector<uint8_t>& film, int32_t frame, int32_t frames) {
    std::vector<uint8_t> cells;
    for (int32_t f = 0; f < frames; ++f)
        cells.insert(cells.end(), film.begin() + frame * 576, film.begin() + (frame + 1) * 576);
    return cells;
}

}  // namespace

TEST(ShotChecksTest, AShotBetweenSharedCutsIsNeverOffsetTested) {
    // Unrelated pictures: only trust in the shot's ends can pass them.
    ShotCase c(PrintOf(GrainFrames(1, 100)), PrintOf(GrainFrames(2, 100)));
    c.ClearCuts();
    // At offset 0 the shot's start and end fall on cuts in both pictures. That is enough even
    // though the shot has just 5 frames and the pictures have nothing in common.
    c.pass.newFeatures.cut[20] = c.pass.oldFeatures.cut[20] = 1;
    c.pass.newFeatures.cut[25] = c.pass.oldFeatures.cut[25] = 1;
    EXPECT_TRUE(c.OffsetHolds(20, 25, 0));
    c.pass.oldFeatures.cut[25] = 0;
    EXPECT_FALSE(c.OffsetHolds(20, 25, 0)) << "a cut in one picture only is no trusted end";

    struct Case {
        int32_t a, b, offset, newCut, oldCut;
        bool holds;
    };
    // Each row sets one cut per picture, and the shot's other end has to be vouched for by the
    // limits of the pictures. In the second row new 0-10 at offset 5 means old -5 to 5: the end at
    // new 10 and old 5 is shared, but the start is not the start of both.
    const Case cases[] = {
        {0, 10, 0, 10, 10, true},    // frame 0 of both pictures
        {0, 10, 5, 10, 5, false},    // frame 0 of the new picture only
        {5, 10, 5, 5, 10, false},    // a "cut" at old frame 0 is not strictly inside
        {90, 100, 0, 90, 90, true},  // the end of both pictures
        {90, 100, 2, 90, 88, false}, // the new picture's end, old frame 98
    };
    for (const Case& k : cases) {
        // Without this the flags of the row before would still be set and could vouch for an end.
        c.ClearCuts();
        c.pass.newFeatures.cut[k.newCut] = 1;
        c.pass.oldFeatures.cut[k.oldCut] = 1;
        EXPECT_EQ(c.OffsetHolds(k.a, k.b, k.offset), k.holds) << k.a << "-" << k.b << " at " << k.offset;
    }
}

TEST(ShotChecksTest, AnUntrustedShotNeedsTwelveFramesToShowItsOffset) {
    // The same seed on both sides makes the pictures identical, so offset 0 is the right one and
    // any refusal comes from the length or from a wrong offset.
    ShotCase c(PrintOf(GrainFrames(3, 100)), PrintOf(GrainFrames(3, 100)));
    c.ClearCuts();
    EXPECT_FALSE(c.OffsetHolds(40, 51, 0)) << "11 frames leave 7 to test";
    EXPECT_TRUE(c.OffsetHolds(40, 52, 0));
    EXPECT_FALSE(c.OffsetHolds(40, 52, 1)) << "the wrong offset loses to the right one";
    // A still picture fits every offset as well as its own.
    const std::vector<uint8_t> still = Repeated(GrainFrames(4, 1), 0, 100);
    ShotCase s(PrintOf(still), PrintOf(still));
    s.ClearCuts();
    EXPECT_FALSE(s.OffsetHolds(40, 80, 0));

    // Through the checks: an 11-frame shot gets bit 1 untested, a 12-frame one nothing.
    c.pass.newFeatures.cut[11] = c.pass.oldFeatures.cut[11] = 1;
    // All three segments are equally right, so length and ends alone tell them apart: 0-11 is
    // short but has trusted ends, 30-41 is short without them, and 50-62 is long enough to be
    // tested.
    c.Segment(0, 11, 0);
    c.Segment(30, 41, 0);
    c.Segment(50, 62, 0);
    std::vector<ShotCheck> shots;
    const ShotMarks marks = PictureConform::detail::CheckMatchedShots(c.pass, c.old, c.fresh, c.mask, Params{}, shots);
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(marks.frameReasons[5] & 1, 0) << "between frame 0 and a shared cut";
    EXPECT_EQ(marks.frameReasons[35] & 1, 1);
    EXPECT_EQ(marks.frameAmbiguous[35], 1);
    EXPECT_EQ(marks.frameReasons[55] & 1, 0);
}

TEST(ShotChecksTest, AStillShotCannotDisagreeInMotion) {
    // Two different still pictures: nothing moves, so nothing can be said of motion.
    const std::vector<uint8_t> a = Repeated(DriftFrames(11, 1, 0, 0), 0, 60);
    const std::vector<uint8_t> b = Repeated(DriftFrames(12, 1, 0, 0), 0, 60);
    ShotCase c(PrintOf(a), PrintOf(b));
    // Starts as true, so that the false expected below shows that the function wrote it.
    bool reliable = true;
    EXPECT_EQ(PictureConform::detail::ShotMotionCorrelation(c.pass, c.old, c.fresh, c.mask, 0, 60, 0, 2.0f, 2.0f,
                                                            Params{}, reliable),
              0.0f);
    EXPECT_FALSE(reliable);
    c.Segment(0, 60, 0);
    std::vector<ShotCheck> shots;
    const ShotMarks marks = PictureConform::detail::CheckMatchedShots(c.pass, c.old, c.fresh, c.mask, Params{}, shots);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_FALSE(shots[0].motionReliable);
    // Only the two bits for disagreement in motion have to be clear; the pictures differ, so other
    // bits may well be set.
    for (uint8_t r : marks.frameReasons) ASSERT_EQ(r & (4 | 16), 0);

    // The same texture drifting one way and the other: reliable, and against each other.
    const std::vector<uint8_t> right = DriftFrames(13, 60, 0.5, 0), left = DriftFrames(13, 60, -0.5, 0);
    ShotCase d(PrintOf(right), PrintOf(left));
    EXPECT_LT(PictureConform::detail::ShotMotionCorrelation(d.pass, d.old, d.fresh, d.mask, 0, 60, 0, 2.0f, 2.0f,
                                                            Params{}, reliable),
              Params{}.minMotionCorrelation);
    EXPECT_TRUE(reliable);
    // Passes the old picture as both sides, so the changes are the same and the correlation has to
    // be close to 1.
    EXPECT_GT(PictureConform::detail::ShotMotionCorrelation(d.pass, d.old, d.old, d.mask, 0, 60, 0, 2.0f, 2.0f,
                                                            Params{}, reliable),
              0.99f);
    // Four frames back reach before the shot: only frames 4 on count, so 11 frames are not enough.
    PictureConform::detail::ShotMotionCorrelation(d.pass, d.old, d.fresh, d.mask, 0, 11, 0, 2.0f, 2.0f, Params{},
                                                  reliable);
    EXPECT_FALSE(reliable);
    // Counting from frame 4, a shot of 12 frames leaves 8 to compare, which is enough; the 11
    // frames above left 7.
    PictureConform::detail::ShotMotionCorrelation(d.pass, d.old, d.fresh, d.mask, 0, 12, 0, 2.0f, 2.0f, Params{},
                                                  reliable);
    EXPECT_TRUE(reliable);
}

TEST(ShotChecksTest, GrainIsNotMotion) {
    // A texture under grain of its own in every frame, the new encode smoothing
    // most of the grain away, then a clean still shot that sets the noise
    // floors low: the grain's changes show no motion to compare unless the
    // texture drifts.
    struct Case {
        double drift;
        int32_t oldGrain, newGrain;
        bool reliable;
    };
    const std::vector<uint8_t> still = Repeated(DriftFrames(72, 1, 0, 0), 0, 60);
    // The middle case does move, but by just 0.02 x 60 = 1.2 cells over the whole shot, which is
    // lost in the grain. At 0.3 it is 18 cells, and motion shows through.
    for (const Case& k : {Case{0.0, 6, 2, false}, Case{0.02, 6, 0, false}, Case{0.3, 6, 2, true}}) {
        SCOPED_TRACE(k.drift);
        const std::vector<uint8_t> texture = DriftFrames(71, 60, k.drift, 0);
        auto grained = [&](int32_t amount, uint32_t seed) {
            std::vector<uint8_t> cells = texture;
            // Amount 6 adds 0 to 5 to a cell. The test for amount > 0 also keeps the remainder
            // below from dividing by zero when a side has no grain.
            for (size_t j = 0; j < cells.size() && amount > 0; ++j)
                cells[j] = static_cast<uint8_t>(cells[j] + synthetic::Mix(seed + static_cast<uint32_t>(j)) % amount);
            cells.insert(cells.end(), still.begin(), still.end());
            return cells;
        };
        ShotCase c(PrintOf(grained(k.oldGrain, 1)), PrintOf(grained(k.newGrain, 2)));
        c.ClearCuts();
        // Splits the one segment into the grainy shot 0-60 and the still shot 60-120, hence two
        // shots.
        c.pass.oldFeatures.cut[60] = c.pass.newFeatures.cut[60] = 1;
        c.Segment(0, 120, 0);
        std::vector<ShotCheck> shots;
        const ShotMarks marks =
            PictureConform::detail::CheckMatchedShots(c.pass, c.old, c.fresh, c.mask, Params{}, shots);
        ASSERT_EQ(shots.size(), 2u);
        EXPECT_EQ(shots[0].motionReliable, k.reliable);
        // Unreliable motion must not count against a shot: no reason bit at all is set in any of
        // the cases.
        for (uint8_t r : marks.frameReasons) ASSERT_EQ(r, 0);
    }
}

TEST(ShotChecksTest, OneSideMovingForFourFramesIsMarked) {
    const std::vector<uint8_t> still = Repeated(DriftFrames(21, 1, 0, 0), 0, 80);
    ShotCase c(PrintOf(still), PrintOf(still));
    // Motion is set by hand from here on, so the levels and run lengths are exact and do not
    // depend on the pictures.
    std::fill(c.pass.oldFeatures.motion.begin(), c.pass.oldFeatures.motion.end(), 0.0f);
    std::fill(c.pass.newFeatures.motion.begin(), c.pass.newFeatures.motion.end(), 0.0f);
    auto moving = [&](std::vector<float>& motion, int32_t from, int32_t to, float level) {
        std::fill(motion.begin() + from, motion.begin() + to, level);
    };
    moving(c.pass.newFeatures.motion, 10, 13, 5.0f);   // 3 frames
    moving(c.pass.oldFeatures.motion, 30, 34, 5.0f);   // 4 frames, the other side
    moving(c.pass.newFeatures.motion, 50, 56, 5.0f);   // both move alike
    moving(c.pass.oldFeatures.motion, 50, 56, 4.0f);
    moving(c.pass.newFeatures.motion, 76, 80, 3.0f);   // up to the segment's end
    moving(c.pass.newFeatures.motion, 40, 45, 1.4f);   // too little to count
    ShotMarks marks = c.EmptyMarks();
    const MatchRegion& segment = c.Segment(0, 80, 0);
    PictureConform::detail::MarkMotionLevelRuns(c.pass, segment, Params{}, marks);
    // Two runs remain. 10-13 is one frame too short, at 50-56 both sides move, and 40-45 is long
    // enough but too weak. The run at 76-80 has no quiet frame after it, so it has to be closed by
    // the segment's end.
    std::vector<uint8_t> expected(80, 0);
    std::fill(expected.begin() + 30, expected.begin() + 34, 32);
    std::fill(expected.begin() + 76, expected.end(), 32);
    EXPECT_EQ(marks.frameReasons, expected);
    EXPECT_EQ(marks.frameSuspect[31], 1);
    // A difference in motion level makes a frame suspect, not ambiguous: its offset is not in
    // doubt.
    EXPECT_EQ(marks.frameAmbiguous[31], 0);
}

TEST(ShotChecksTest, BoundaryFramesAreMarkedUntilTheEvidenceIsDecisive) {
    const std::vector<uint8_t> grain = GrainFrames(31, 220);
    // Old frames 100-120 are left out, so new frame 100 shows old 120 and the second segment has
    // offset -20.
    ShotCase c(synthetic::Cut({{&grain, 0, 220}}), synthetic::Cut({{&grain, 0, 100}, {&grain, 120, 220}}));
    c.ClearCuts();
    c.Segment(0, 100, 0);
    c.Segment(100, 200, -20);
    ShotMarks marks = c.EmptyMarks();
    PictureConform::detail::RefineSegmentBoundary(c.pass, c.pass.segments[0], c.pass.segments[1], Params{}, marks);
    // Each frame is worth 0.7 to its own side: the second frame decides, the first stays marked.
    std::vector<uint8_t> expected(200, 0);
    // The walk goes both ways from the boundary at 100. Backwards, 99 is undecided at 0.7 and 98
    // brings the sum to 1.4; forwards the same happens at 100 and 101.
    expected[99] = expected[100] = 2;
    EXPECT_EQ(marks.frameReasons, expected);
    EXPECT_EQ(marks.frameAmbiguous[99], 1);
    EXPECT_EQ(marks.frameSuspect[99], 0);

    // A still picture decides only where the other offset reaches outside the current picture.
    const std::vector<uint8_t> still = Repeated(grain, 0, 60);
    ShotCase s(PrintOf(still), PrintOf(still));
    s.ClearCuts();
    s.Segment(0, 30, 0);
    // At offset 3 new frames 0-2 would need old frames -3 to -1, which do not exist. At offset 0
    // all new frames from 30 on have an old one, so going forwards nothing ever decides and the
    // marks run to the end.
    s.Segment(30, 60, 3);
    ShotMarks all = s.EmptyMarks();
    PictureConform::detail::RefineSegmentBoundary(s.pass, s.pass.segments[0], s.pass.segments[1], Params{}, all);
    // Backwards, frames before old frame 0 at the later offset decide at frame 1.
    std::vector<uint8_t> through(60, 2);
    // Frame 2 is the first to lack an old frame and is still marked; frame 1 decides, and frame 0
    // lies beyond it.
    through[0] = through[1] = 0;
    EXPECT_EQ(all.frameReasons, through);
}

TEST(ShotChecksTest, NoiseFloorsComeFromTheQuietestQuarter) {
    const std::vector<uint8_t> still = Repeated(GrainFrames(41, 1), 0, 20);
    // No cell changes between frames, so this is the lowest floor there is: the result never drops
    // to zero.
    EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(std::vector<uint8_t>(576, 1), PrintOf(still)), 2.0f);
    // Every cell changes by 5 from one frame to the next: 3 x 5 + 1.
    std::vector<uint8_t> steps = still;
    for (int32_t f = 0; f < 20; ++f)
        for (int32_t cell = 0; cell < 576; ++cell) steps[f * 576 + cell] = static_cast<uint8_t>(50 + 5 * (f % 2));
    Fingerprint print = PrintOf(steps);
    const std::vector<uint8_t> mask(576, 1);
    EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(mask, print), 16.0f);
    // Pairs with a filled frame do not count; three of four quiet pairs leave the quartile quiet.
    for (int32_t f = 0; f < 20; ++f)
        for (int32_t cell = 0; cell < 576; ++cell) steps[f * 576 + cell] = static_cast<uint8_t>(f < 4 ? 50 : 50 + 7 * (f % 2));
    print = PrintOf(steps);
    EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(mask, print), 22.0f);
    // Marks all frames as filled, which leaves no pair to measure and gives the lowest floor. A
    // mask without cells ends the same way.
    print.filled.assign(20, 1);
    EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(mask, print), 2.0f);
    EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(std::vector<uint8_t>(576, 0), PrintOf(steps)), 2.0f);
    // The last pair counts, on one thread or several: two frames are one pair.
    const std::vector<uint8_t> pair(steps.begin() + 4 * 576, steps.begin() + 6 * 576);
    for (int workers : {1, 4}) EXPECT_EQ(PictureConform::detail::FrameNoiseFloor(mask, PrintOf(pair), workers), 22.0f);
}

TEST(ShotChecksTest, TheLocalReferenceIsTheMedianOfReliableNeighbours) {
    // The defaults describe a neighbour that just qualifies with its group of 6, so each case
    // below can spoil one property and leave the others good.
    auto shot = [](float score, int32_t group = 6, uint8_t reliable = 1, float correlation = 0.95f) {
        ShotCheck s;
        s.score = score;
        s.groupSize = group;
        s.motionReliable = reliable;
        s.motionCorrelation = correlation;
        return s;
    };
    std::vector<ShotCheck> shots = {shot(1.0f), shot(9.0f), shot(3.0f), shot(2.0f)};
    // The shot at index 1 is left out of its own reference, so its 9 has no influence.
    EXPECT_EQ(PictureConform::detail::LocalShotReference(shots, 0.5f, 1), 2.0f) << "upper median of 1, 2, 3";
    EXPECT_EQ(PictureConform::detail::LocalShotReference(shots, 2.5f, 1), 2.5f) << "never below the floor";
    struct Case {
        ShotCheck other;
        const char* why;
    };
    for (const Case& c : {Case{shot(-1.0f), "unscored"}, Case{shot(4.0f, 5), "small group"},
                          Case{shot(4.0f, 6, 0), "motion not reliable"}, Case{shot(4.0f, 6, 1, 0.89f), "weak motion"}}) {
        std::vector<ShotCheck> two = {shot(7.0f), c.other, shot(1.0f)};
        // With the spoilt shot left out, one usable neighbour remains, with score 1. One is not
        // enough for a median, so the floor of 0.5 comes back.
        EXPECT_EQ(PictureConform::detail::LocalShotReference(two, 0.5f, 0), 0.5f) << c.why;
    }
    // Six each side, no further.
    std::vector<ShotCheck> row(15, shot(100.0f));
    // These two lie seven places from the middle shot. They matter in the last check: if they
    // counted, 8 of 14 scores would be 1 and the upper median would be 1, not 100.
    row[0] = row[14] = shot(1.0f);
    EXPECT_EQ(PictureConform::detail::LocalShotReference(row, 0.5f, 7), 100.0f);
    for (int32_t j : {1, 8, 9, 10, 11, 12, 13}) row[j] = shot(1.0f);
    EXPECT_EQ(PictureConform::detail::LocalShotReference(row, 0.5f, 7), 1.0f) << "7 of 12";
    row[1] = shot(100.0f);
    EXPECT_EQ(PictureConform::detail::LocalShotReference(row, 0.5f, 7), 100.0f) << "6 of 12: the upper median";
}

TEST(ShotChecksTest, AnotherTakeOfAShotEndsSuspect) {
    const std::vector<uint8_t> a = DriftFrames(51, 40, 0.4, 0.1), b = DriftFrames(52, 40, 0.1, 0.4),
                               c = DriftFrames(53, 40, -0.3, 0.2);
    const std::vector<uint8_t> otherTake = DriftFrames(52, 40, -0.2, -0.4);  // same layout, other motion
    // The cuts are not cleared in this test: the three shots have to be found from the joined
    // pictures, in both rounds.
    const Fingerprint old = PrintOf(Joined({&a, &b, &c}));
    for (bool retaken : {false, true}) {
        ShotCase k(old, PrintOf(Joined({&a, retaken ? &otherTake : &b, &c})));
        k.Segment(0, 120, 0);
        std::vector<ShotCheck> shots;
        const ShotMarks marks =
            PictureConform::detail::CheckMatchedShots(k.pass, k.old, k.fresh, k.mask, Params{}, shots);
        ASSERT_EQ(shots.size(), 3u) << retaken;
        for (int32_t f = 0; f < 120; ++f) {
            const bool inB = f >= 40 && f < 80;
            // The other take starts on the same picture and has the same ends, so its place in the
            // film is certain and the shot is suspect, not ambiguous. Its neighbours must not be
            // drawn in.
            ASSERT_EQ(marks.frameSuspect[f], retaken && inB ? 1 : 0) << retaken << " frame " << f;
            ASSERT_EQ(marks.frameAmbiguous[f], 0) << retaken << " frame " << f;
        }
    }
}

TEST(ShotChecksTest, AStillShotWhosePictureChangesIsABlockOutlier) {
    std::vector<uint8_t> old, fresh;
    for (uint32_t s = 0; s < 5; ++s) {
        const std::vector<uint8_t> shot = Repeated(DriftFrames(60 + s, 1, 0, 0), 0, 24);
        old.insert(old.end(), shot.begin(), shot.end());
        fresh.insert(fresh.end(), shot.begin(), shot.end());
    }
    // In shot 2 a patch of the new picture changes every six frames: still, so no motion to go by.
    for (int32_t f = 48; f < 72; ++f)
        for (int32_t cell = 200; cell < 260; ++cell)
            fresh[static_cast<size_t>(f) * 576 + cell] = static_cast<uint8_t>(40 + 120 * ((f / 6) % 2));
    ShotCase c(PrintOf(old), PrintOf(fresh));
    c.ClearCuts();
    // Set by hand so that the jumps of the patch inside shot 2 cannot count as cuts; the five
    // shots are 24 frames each.
    for (int32_t f : {24, 48, 72, 96}) c.pass.oldFeatures.cut[f] = c.pass.newFeatures.cut[f] = 1;
    c.Segment(0, 120, 0);
    // Shots are tested on one thread or several, with the same outcome.
    std::vector<float> scoresOfOneThread;
    for (int workers : {1, 4}) {
        Params params;
        params.workers = workers;
        std::vector<ShotCheck> shots;
        const ShotMarks marks = PictureConform::detail::CheckMatchedShots(c.pass, c.old, c.fresh, c.mask, params, shots);
        ASSERT_EQ(shots.size(), 5u) << workers;
        for (int32_t f = 0; f < 120; ++f) {
            const bool patched = f >= 48 && f < 72;
            ASSERT_EQ(marks.frameReasons[f] & 64, patched ? 64 : 0) << workers << " frame " << f;
        }
        EXPECT_GT(shots[2].selfScore, 5 * 0.05f);
        EXPECT_EQ(shots[0].groupSize, 6);
        std::vector<float> scores;
        for (const ShotCheck& shot : shots) scores.insert(scores.end(), {shot.score, shot.selfScore, shot.motionCorrelation});
        if (workers == 1) scoresOfOneThread = scores;
        else EXPECT_EQ(scores, scoresOfOneThread);
    }
}

TEST(ShotChecksTest, ASofterNewPictureIsScoredWithTheCurrentOneBlurred) {
    std::vector<uint8_t> old;
    for (uint32_t s = 0; s < 6; ++s) {
        const std::vector<uint8_t> shot = DriftFrames(70 + s, 24, 0.3 * (s % 3), 0.2);
        old.insert(old.end(), shot.begin(), shot.end());
    }
    std::vector<uint8_t> fresh = old;
    for (size_t f = 0; f < old.size() / 576; ++f) {
        float soft[576];
        PictureConform::detail::SmoothFrameCells(old.data() + f * 576, PictureConform::detail::BlurCurrent5, soft);
        // Adding 0.5 before the cast rounds to the nearest value instead of always down, which
        // would darken the new picture slightly.
        for (int32_t cell = 0; cell < 576; ++cell) fresh[f * 576 + cell] = static_cast<uint8_t>(soft[cell] + 0.5f);
    }
    ShotCase c(PrintOf(old), PrintOf(fresh));
    c.ClearCuts();
    // Cuts at 24, 48, 72, 96 and 120 divide the 144 frames into six shots.
    for (int32_t f = 24; f < 144; f += 24) c.pass.oldFeatures.cut[f] = c.pass.newFeatures.cut[f] = 1;
    c.Segment(0, 144, 0);
    std::vector<ShotCheck> shots;
    PictureConform::detail::CheckMatchedShots(c.pass, c.old, c.fresh, c.mask, Params{}, shots);
    ASSERT_EQ(shots.size(), 6u);
    // Recomputes a shot's residual at offset 0 with a given blur, using the same features and mask
    // as the checks did.
    const auto self = [&](const ShotCheck& shot, int32_t mode) {
        return PictureConform::detail::ShotToneResidual(c.old, c.fresh, c.mask, c.pass.oldFeatures,
                                                        c.pass.newFeatures, shot.newStart, shot.newEnd, 0, mode,
                                                        nullptr, nullptr, nullptr, nullptr, true);
    };
    for (const ShotCheck& shot : shots) {
        // An exact match shows which blur was used for the score: the one the new picture was made
        // with. The line below makes sure that this choice matters, since without a blur the
        // residual is higher.
        EXPECT_EQ(shot.selfScore, self(shot, PictureConform::detail::BlurCurrent5)) << shot.newStart;
        EXPECT_LT(shot.selfScore, self(shot, PictureConform::detail::BlurNone)) << shot.newStart;
    }
}
