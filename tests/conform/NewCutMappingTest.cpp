/*
 * Carries frames, event spans, the work area and scenes from an old picture to a new cut and
 * checks the numbers that come out. A MatchResult built from a list of regions is the common
 * input. Single frames and spans are mapped through it directly; a scene becomes one or more
 * ScenePieces, whose entries pair new time with old time, and BuildEventPieceMap turns a piece
 * into a map relative to one event, the form in which ResampleCurveThroughMap redraws a curve.
 * ConformSignature is tested apart, as a fingerprint of an event's timing.
 */
#include "conform/NewCutMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "conform/PictureUpdate.h"
#include "core/SyncEvent.h"
#include "tests/conform/CutFixtures.h"

using PictureConform::MatchResult;
using PictureConform::Params;

namespace {

constexpr double kEps = 1e-9;

// Regions are given in new frames with an exclusive end. Matched and Replaced add the offset from
// old to new, so Matched(75, 105, 5) shows old 70..100; Retimed gives its new range, then its old
// one.
TEST(MapFrameThroughChanges, PlacesFramesByRegionKind) {
    // Old 0..50 kept, 50 retimed into one old frame spread over ten new ones,
    // 51..60 replaced in place, 60..70 removed, 70..100 moved 5 frames later.
    const MatchResult match = cutfixture::Cut(
        100, {cutfixture::Matched(0, 50, 0), cutfixture::Retimed(50, 60, 50, 51), cutfixture::Replaced(60, 69, 9),
              cutfixture::Matched(75, 105, 5)});
    // Old 50.0 already belongs to region 1, as region 0 ends before it. Old 50.5 is halfway
    // through the retimed frame: 50 + 0.5 * 10 = 55. Old 55 shifts by 9 to 64. Frames in the
    // removed stretch, before 0 or at the exclusive end 100 have no region and report -1.
    struct Case {
        double oldFrame;
        int32_t how;
        double newFrame;
        int32_t region;
    } cases[] = {
        {10.25, FrameMatched, 10.25, 0},  {50.0, FrameRetimed, 50.0, 1}, {50.5, FrameRetimed, 55.0, 1},
        {55.0, FrameShifted, 64.0, 2},    {65.0, FrameNotShown, 0.0, -1}, {80.0, FrameMatched, 85.0, 3},
        {-0.5, FrameNotShown, 0.0, -1},   {100.0, FrameNotShown, 0.0, -1},
    };
    for (const Case& c : cases) {
        const FrameMapping m = MapFrameThroughChanges(match, c.oldFrame);
        EXPECT_EQ(m.how, c.how) << c.oldFrame;
        EXPECT_NEAR(m.newFrame, c.newFrame, kEps) << c.oldFrame;
        EXPECT_EQ(m.region, c.region) << c.oldFrame;
    }
}

TEST(MapFrameThroughChanges, CopiesTheRegionsFlags) {
    PictureConform::MatchRegion r = cutfixture::Matched(0, 10, 0);
    r.ambiguous = 1;
    r.suspect = 1;
    r.large = 1;
    const FrameMapping m = MapFrameThroughChanges(cutfixture::Cut(10, {r}), 3.0);
    EXPECT_EQ(m.ambiguous, 1);
    EXPECT_EQ(m.suspect, 1);
    EXPECT_EQ(m.large, 1);
}

// Old 0..100 kept, then a new shot, then old 100..300 ten frames later.
MatchResult TwoRuns() {
    // Old 100..300 sits at new 110..310, so the two matched regions have offsets 0 and 10 and
    // cannot join into one run.
    return cutfixture::Cut(300, {cutfixture::Matched(0, 100, 0), cutfixture::NewMaterial(100, 110),
                                 cutfixture::Matched(110, 310, 10)});
}

TEST(MapSpanThroughMatch, FlagsEventsReachingPastTheirRun) {
    const MatchResult match = TwoRuns();
    // The frame at the sync decides the shift for the whole event; start and end only decide the
    // flag. Sync 150 lies in the run from old 100, so a start at 94 reaches 6 frames out and
    // passes, while 93 makes 7 and is flagged. The other run ends at old 100, giving 106 and 107
    // the same limit. At the head or tail of both pictures the reach does not count, since no
    // neighbouring shot was cut away there.
    struct Case {
        const char* what;
        double sync, start, end;
        int32_t flags;
        double shift;
    } cases[] = {
        {"lead of 6 frames", 150, 94, 160, 0, 10},
        {"lead of 7 frames", 150, 93, 160, ConformAcrossEdit, 10},
        {"trail of 6 frames", 50, 40, 106, 0, 0},
        {"trail of 7 frames", 50, 40, 107, ConformAcrossEdit, 0},
        {"lead at the head of both pictures", 10, -40, 20, 0, 0},
        {"trail at the tail of both pictures", 250, 240, 400, 0, 10},
    };
    for (const Case& c : cases) {
        const SpanMapping s = MapSpanThroughMatch(match, c.sync, c.start, c.end, Params{});
        EXPECT_FALSE(s.removed) << c.what;
        EXPECT_EQ(s.flags, c.flags) << c.what;
        EXPECT_NEAR(s.shift, c.shift, kEps) << c.what;
        EXPECT_NEAR(s.newFrame, c.sync + c.shift, kEps) << c.what;
    }
}

TEST(MapSpanThroughMatch, RunJoinsAdjacentRegionsOfOneOffset) {
    // A flag change splits one shot into two regions; they still form one run.
    PictureConform::MatchRegion a = cutfixture::Matched(10, 60, 10);
    // The two regions show old 0..50 and 50..100. Were the second taken alone, a start at 3 would
    // lie 47 frames before its run and be flagged.
    PictureConform::MatchRegion b = cutfixture::Matched(60, 110, 10);
    b.ambiguous = 1;
    const MatchResult match = cutfixture::Cut(100, {cutfixture::NewMaterial(0, 10), a, b});
    EXPECT_EQ(MapSpanThroughMatch(match, 80, 3, 90, Params{}).flags, ConformNearStill);
    // Ten frames before the run's start is over the limit, and the head exemption does not apply
    // because new material now precedes the run.
    EXPECT_EQ(MapSpanThroughMatch(match, 80, -10, 90, Params{}).flags, ConformNearStill | ConformAcrossEdit);
}

TEST(MapSpanThroughMatch, EventsOutsideTheOldPicture) {
    // The earliest solid region in the old picture is the second in the list;
    // the non-primary copy of old 0..20 does not count.
    const MatchResult match = cutfixture::Cut(
        200, {cutfixture::Matched(0, 20, 0, 0), cutfixture::Matched(20, 120, 20), cutfixture::Matched(125, 225, 25)});
    // An event before the picture borrows the shift of the region that shows the old head: -10 +
    // 20 = 10.
    const SpanMapping before = MapSpanThroughMatch(match, -10, -20, 0, Params{});
    EXPECT_FALSE(before.removed);
    EXPECT_EQ(before.flags, ConformOutsidePicture);
    EXPECT_EQ(before.region, 1);
    EXPECT_NEAR(before.shift, 20, kEps);
    EXPECT_NEAR(before.newFrame, 10, kEps);

    // Sync 200 is one past the last old frame, so the region showing the old tail lends its shift
    // of 25.
    const SpanMapping after = MapSpanThroughMatch(match, 200, 200, 230, Params{});
    EXPECT_EQ(after.flags, ConformOutsidePicture);
    EXPECT_EQ(after.region, 2);
    EXPECT_NEAR(after.shift, 25, kEps);

    // A retimed region has no single offset to lend, so an event outside the picture has nothing
    // to follow and counts as removed.
    const MatchResult nothingSolid = cutfixture::Cut(200, {cutfixture::Retimed(0, 50, 0, 200)});
    EXPECT_TRUE(MapSpanThroughMatch(nothingSolid, -10, -20, 0, Params{}).removed);
    EXPECT_TRUE(MapSpanThroughMatch(nothingSolid, 200, 200, 210, Params{}).removed);
}

TEST(MapSpanThroughMatch, RegionFlagsBecomeConformFlags) {
    // Bit 0x80 in reasons is the EDL's. Alone it gives ConformEdlDisagrees; with another bit,
    // 0x81, ConformOtherTake joins it. A suspect region with no reasons still becomes
    // ConformOtherTake, and reasons without suspect raise nothing.
    struct Case {
        const char* what;
        std::function<void(PictureConform::MatchRegion&)> mark;
        int32_t flags;
    } cases[] = {
        {"clean", [](PictureConform::MatchRegion&) {}, 0},
        {"EDL only", [](PictureConform::MatchRegion& r) { r.suspect = 1; r.reasons = 0x80; }, ConformEdlDisagrees},
        {"EDL and near-still", [](PictureConform::MatchRegion& r) { r.suspect = 1; r.reasons = 0x81; },
         ConformEdlDisagrees | ConformOtherTake},
        {"suspect without reasons", [](PictureConform::MatchRegion& r) { r.suspect = 1; r.reasons = 0; },
         ConformOtherTake},
        {"EDL reason without suspect", [](PictureConform::MatchRegion& r) { r.reasons = 0x80; }, 0},
        {"ambiguous", [](PictureConform::MatchRegion& r) { r.ambiguous = 1; }, ConformNearStill},
        {"replaced in place", [](PictureConform::MatchRegion& r) { r.kind = PictureConform::RegionReplacedSameTiming; },
         ConformReplaced},
    };
    // The span 40..60 stays well inside the region, so no edge flag can mix with the one under
    // test.
    for (const Case& c : cases) {
        PictureConform::MatchRegion r = cutfixture::Matched(0, 100, 0);
        c.mark(r);
        const MatchResult match = cutfixture::Cut(100, {r});
        EXPECT_EQ(MapSpanThroughMatch(match, 50, 40, 60, Params{}).flags, c.flags) << c.what;
    }
}

TEST(MapSpanThroughMatch, RetimedReusedAndRemovedPicture) {
    // Old 20..40 is shown twice; old 40..60 and 80..100 are gone; old 60..80
    // was retimed to 30 new frames.
    const MatchResult match = cutfixture::Cut(
        100, {cutfixture::Matched(0, 40, 0), cutfixture::Matched(40, 60, 20), cutfixture::Retimed(60, 90, 60, 80)});
    const SpanMapping reused = MapSpanThroughMatch(match, 25, 25, 30, Params{});
    EXPECT_EQ(reused.flags & ConformReused, ConformReused);
    EXPECT_EQ(reused.region, 0);

    // 70 is halfway through old 60..80, so it lands halfway through the 30 new frames: 60 + 15 =
    // 75.
    const SpanMapping retimed = MapSpanThroughMatch(match, 70, 70, 72, Params{});
    EXPECT_EQ(retimed.flags, ConformRetimed);
    EXPECT_NEAR(retimed.newFrame, 75, kEps);

    ASSERT_EQ(match.removed.size(), 2u);
    // removedSpan is an index into match.removed: old 40..60 is span 0 and old 80..100 is span 1.
    const SpanMapping first = MapSpanThroughMatch(match, 45.5, 45, 50, Params{});
    EXPECT_TRUE(first.removed);
    EXPECT_EQ(first.removedSpan, 0);
    EXPECT_EQ(MapSpanThroughMatch(match, 99, 90, 99, Params{}).removedSpan, 1);
}

TEST(MapWorkAreaThroughMatch, FollowsTheShownPicture) {
    // 24 fps; old frames 0..48 removed, old 48..240 shown 48 frames earlier.
    const MatchResult match = cutfixture::Cut(240, {cutfixture::Matched(0, 192, -48)});
    double in = 0, out = 0;
    ASSERT_TRUE(MapWorkAreaThroughMatch(match, 24.0, 0.0, 0.5, 3.0, 5.0, in, out));
    EXPECT_NEAR(in, 3.0 - 2.0 + 0.5, kEps);
    // Out is exclusive, so the last frame inside the area is mapped and one is added. 5 s is frame
    // 120; frame 119 goes to 71, which ends at 72, or 3 s plus the new offset of 0.5.
    EXPECT_NEAR(out, (119.0 - 48.0 + 1.0) / 24.0 + 0.5, kEps);

    // Starting in removed picture: In moves with the first shown frame.
    ASSERT_TRUE(MapWorkAreaThroughMatch(match, 24.0, 0.0, 0.0, 0.0, 3.0, in, out));
    // The first shown frame, old 48, moves by -48, and In takes the same shift: 0 - 48 frames is
    // -2 s. The result may lie before the picture, which keeps the area's 3 s length.
    EXPECT_NEAR(in, -2.0, kEps);
    EXPECT_NEAR(out, 1.0, kEps);

    in = out = -7;
    // 0.2 s to 1.5 s is frames 4.8 to 36, all removed, and the second call has no rate. Both must
    // leave the outputs at -7.
    EXPECT_FALSE(MapWorkAreaThroughMatch(match, 24.0, 0.0, 0.0, 0.2, 1.5, in, out));
    EXPECT_FALSE(MapWorkAreaThroughMatch(match, 0.0, 0.0, 0.0, 3.0, 5.0, in, out));
    EXPECT_EQ(in, -7);
    EXPECT_EQ(out, -7);
}

void ExpectEntry(const PieceMapEntry& e, double newStart, double newEnd, bool sameTiming, double oldStart,
                 double oldEnd, const char* what) {
    EXPECT_NEAR(e.newStart, newStart, kEps) << what;
    EXPECT_NEAR(e.newEnd, newEnd, kEps) << what;
    EXPECT_EQ(e.sameTiming, sameTiming) << what;
    EXPECT_NEAR(e.oldStart, oldStart, kEps) << what;
    EXPECT_NEAR(e.oldEnd, oldEnd, kEps) << what;
}

// ASSERT_EQ leaves this helper on a size mismatch, before the loop could index past the end of
// want.
void ExpectMap(const std::vector<PieceMapEntry>& map, const std::vector<PieceMapEntry>& want, const char* what) {
    ASSERT_EQ(map.size(), want.size()) << what;
    for (size_t i = 0; i < map.size(); ++i)
        ExpectEntry(map[i], want[i].newStart, want[i].newEnd, want[i].sameTiming, want[i].oldStart, want[i].oldEnd,
                    what);
}

TEST(ScenePiecesInNewPicture, InsertedShotKeepsOnePieceWithAHold) {
    const MatchResult match = cutfixture::Cut(200, {cutfixture::Matched(0, 50, 0), cutfixture::NewMaterial(50, 60),
                                                    cutfixture::Matched(60, 210, 10)});
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 0.0, 0.0, 1.0, 3.0);
    ASSERT_EQ(pieces.size(), 1u);
    const ScenePiece& p = pieces[0];
    // Counts old frames, 24 to 72, so the ten inserted ones are not in it although the piece is 58
    // new frames long.
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.start, 1.0, kEps);
    EXPECT_NEAR(p.end, 82.0 / 24, kEps);
    ASSERT_EQ(p.entries.size(), 3u);
    ExpectEntry(p.entries[0], 1.0, 50.0 / 24, true, 1.0, 50.0 / 24, "before the shot");
    ExpectEntry(p.entries[1], 50.0 / 24, 60.0 / 24, false, 50.0 / 24, 50.0 / 24, "hold");
    ExpectEntry(p.entries[2], 60.0 / 24, 82.0 / 24, true, 50.0 / 24, 72.0 / 24, "after the shot");
}

TEST(ScenePiecesInNewPicture, MiddleReplacedByOtherMatchedMaterialGivesTwoPieces) {
    const MatchResult match = cutfixture::Cut(300, {cutfixture::Matched(0, 50, 0), cutfixture::Matched(50, 60, -150),
                                                    cutfixture::Matched(60, 210, 10)});
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 0.0, 0.0, 1.0, 3.0);
    // New 50..60 shows old 200..210, not new material, so the gap is no hold and the scene breaks
    // there. The old frames divide into 50 - 24 = 26 and 72 - 50 = 22, again 48 in all.
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].frames, 26);
    EXPECT_EQ(pieces[1].frames, 22);
    EXPECT_NEAR(pieces[0].end, 50.0 / 24, kEps);
    EXPECT_NEAR(pieces[1].start, 60.0 / 24, kEps);
    ASSERT_EQ(pieces[1].entries.size(), 1u);
    EXPECT_NEAR(pieces[1].entries[0].oldStart, 50.0 / 24, kEps);
}

TEST(ScenePiecesInNewPicture, TimeBeforeTheHeadStaysInFront) {
    // The scene starts 12 frames before the old picture, which now starts at new frame 5.
    const MatchResult match = cutfixture::Cut(100, {cutfixture::NewMaterial(0, 5), cutfixture::Matched(5, 105, 5)});
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 0.0, 0.0, -0.5, 2.0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_NEAR(pieces[0].start, (5.0 - 12.0) / 24, kEps);
    EXPECT_NEAR(pieces[0].entries[0].oldStart, -0.5, kEps);
    EXPECT_NEAR(pieces[0].end, 53.0 / 24, kEps);
    // The 12 frames of lead count as well: 12 + 48 = 60.
    EXPECT_EQ(pieces[0].frames, 60);
}

TEST(ScenePiecesInNewPicture, FloatTimesOnAWholeFrameStayOnIt) {
    // A shot starts at old frame 1442, now after a new shot; times stored as
    // float read back just below it (60.083332 s is frame 1441.99997).
    const MatchResult match = cutfixture::Cut(
        2000, {cutfixture::Matched(0, 1442, 0), cutfixture::NewMaterial(1442, 1500), cutfixture::Matched(1500, 2058, 58)});
    const double sceneIn = static_cast<float>(1442.0 / 24);
    const double sceneOut = static_cast<float>(1600.0 / 24);
    // Guards the premise: if the float did not fall below the whole frame, the checks that follow
    // would prove nothing.
    ASSERT_LT(sceneIn * 24, 1442.0);
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 0.0, 0.0, sceneIn, sceneOut);
    ASSERT_EQ(pieces.size(), 1u);
    // 1600 - 1442 = 158. A start rounded down to 1441 would pull in the last frame of the earlier
    // shot and a hold over the new one.
    EXPECT_EQ(pieces[0].frames, 158);
    EXPECT_NEAR(pieces[0].start, 1500.0 / 24, 1e-4);
    // Mapping a single frame snaps in the same way; adding 58 to the raw value would give
    // 1499.99997 and miss the tolerance.
    const FrameMapping m = MapFrameThroughChanges(match, sceneIn * 24);
    EXPECT_EQ(m.region, 2);
    EXPECT_NEAR(m.newFrame, 1500.0, 1e-9);
}

TEST(ScenePiecesInNewPicture, TrimsToInAndOutInsideFramesAndAfterTheTail) {
    // Offsets of 1 s old and 2 s new; the scene runs past the old picture's end.
    const MatchResult match = cutfixture::Cut(96, {cutfixture::Matched(0, 96, 0)});
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 1.0, 2.0, 1.0 + 10.5 / 24, 1.0 + 100.25 / 24);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].entries.size(), 1u);
    ExpectEntry(pieces[0].entries[0], 2.0 + 10.5 / 24, 2.0 + 100.25 / 24, true, 1.0 + 10.5 / 24, 1.0 + 101.0 / 24,
                "trimmed");
    // Each frame touched counts whole: 10 up to 100 is 91, of which 96 to 100 lie past the old
    // tail.
    EXPECT_EQ(pieces[0].frames, 91);
}

TEST(ScenePiecesInNewPicture, NothingShownOrNoRate) {
    const MatchResult match = cutfixture::Cut(200, {cutfixture::Matched(0, 100, 0)});
    // 5 s to 7 s is old 120..168, inside the removed 100..200. The next call has its out before
    // its in.
    EXPECT_TRUE(ScenePiecesInNewPicture(match, 0.0, 0.0, 5.0, 7.0).empty());
    EXPECT_TRUE(ScenePiecesInNewPicture(match, 0.0, 0.0, 2.0, 1.0).empty());
    MatchResult noRate = match;
    noRate.fpsDen = 0;
    EXPECT_TRUE(ScenePiecesInNewPicture(noRate, 0.0, 0.0, 0.0, 1.0).empty());
}

TEST(ScenePiecesInNewPicture, RetimedRegionsGiveHoldlessFractionalRuns) {
    const MatchResult match = cutfixture::Cut(48, {cutfixture::Retimed(0, 96, 0, 48)});
    const std::vector<ScenePiece> pieces = ScenePiecesInNewPicture(match, 0.0, 0.0, 0.0, 1.0);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].entries.size(), 1u);
    // The scene's 24 old frames are stretched over 48 new ones. That is a single entry with
    // sameTiming false, told from a hold by its old time moving.
    ExpectEntry(pieces[0].entries[0], 0.0, 2.0, false, 0.0, 1.0, "retimed");
}

TEST(AddPieceMapEntry, HoldsSameTimingEntriesInsideTheSpan) {
    // The last argument is the event's length, 5 s. The part of a same-timing entry outside 0..5
    // becomes a hold on the nearer end, so the new time covered stays the same: old 0..7 gives 5 s
    // of play and 2 s held at 5. Entries that are not same-timing go in as they are, even at old
    // time 9.
    struct Case {
        const char* what;
        PieceMapEntry in;
        std::vector<PieceMapEntry> out;
    } cases[] = {
        {"2 s past a 5 s event", {0, 7, true, 0, 7}, {{0, 5, true, 0, 5}, {5, 7, false, 5, 5}}},
        {"starting before the event", {0, 3, true, -1, 2}, {{0, 1, false, 0, 0}, {1, 3, true, 0, 2}}},
        {"wholly after the event", {1, 2, true, 6, 7}, {{1, 2, false, 5, 5}}},
        {"wholly before the event", {1, 2, true, -4, -3}, {{1, 2, false, 0, 0}}},
        {"a hold passes unchanged", {1, 2, false, 9, 9}, {{1, 2, false, 9, 9}}},
        {"empty", {1, 1, true, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        std::vector<PieceMapEntry> map;
        AddPieceMapEntry(map, c.in, 5.0);
        ExpectMap(map, c.out, c.what);
    }
}

TEST(BuildEventPieceMap, LaysASpanAcrossAPiece) {
    ScenePiece piece;
    piece.start = 11.0;
    piece.end = 16.0;
    piece.frames = 96;
    piece.entries = {{11.0, 13.0, true, 1.0, 3.0}, {13.0, 14.0, false, 3.0, 3.0}, {14.0, 16.0, true, 3.0, 5.0}};
    // Entries count from the event's own start in both times. The first span, 0.5 to 5.5,
    // overhangs the scene by 0.5 s on each side, so it starts at 11 - 0.5 and lasts 0.5 + 5 + 0.5
    // = 6. The second span, 2 to 3, grows to fill the whole 5 s piece: the second before it holds
    // at 0, and the inserted second and the scene's last 2 s hold at 1.
    struct Case {
        const char* what;
        double spanStart, spanLength, newStart, newLength;
        std::vector<PieceMapEntry> entries;
    } cases[] = {
        {"0.5 s before and after the scene (in 1, out 5)", 0.5, 5.0, 10.5, 6.0,
         {{0, 0.5, true, 0, 0.5}, {0.5, 2.5, true, 0.5, 2.5}, {2.5, 3.5, false, 2.5, 2.5},
          {3.5, 5.5, true, 2.5, 4.5}, {5.5, 6, true, 4.5, 5}}},
        {"inside the scene: the scene's time around it holds its ends", 2.0, 1.0, 11.0, 5.0,
         {{0, 1, false, 0, 0}, {1, 2, true, 0, 1}, {2, 3, false, 1, 1}, {3, 5, false, 1, 1}}},
    };
    for (const Case& c : cases) {
        const EventPieceMap map = BuildEventPieceMap(piece, 1.0, 5.0, c.spanStart, c.spanLength);
        EXPECT_NEAR(map.newStart, c.newStart, kEps) << c.what;
        EXPECT_NEAR(map.newLength, c.newLength, kEps) << c.what;
        ExpectMap(map.entries, c.entries, c.what);
    }
}

TEST(ResampleCurveThroughMap, FollowsTheMap) {
    std::vector<float> ramp(5);
    for (int i = 0; i < 5; ++i) ramp[static_cast<size_t>(i)] = static_cast<float>(i);
    std::vector<float> out(5, -1.0f);
    // Same length, 1:1: unchanged.
    ResampleCurveThroughMap(ramp.data(), out.data(), 5, 4.0, {{0, 4, true, 0, 4}}, 4.0);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], static_cast<float>(i));
    // Twice as long: first half 1:1, second half holds the end.
    ResampleCurveThroughMap(ramp.data(), out.data(), 5, 4.0, {{0, 4, true, 0, 4}, {4, 8, false, 4, 4}}, 8.0);
    // Five points over 8 s fall at 0, 2, 4, 6 and 8 s; the last two read the hold at old 4.
    const float twice[] = {0, 2, 4, 4, 4};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)], twice[i]) << i;
    // A stretch entry spreads the old half over the whole new length, in place.
    std::vector<float> inPlace = ramp;
    // Source and destination are one buffer, so points must be read before they are overwritten.
    // Point 2 needs the old value 1 of point 1, which by then would already have become 0.5.
    ResampleCurveThroughMap(inPlace.data(), inPlace.data(), 5, 4.0, {{0, 4, false, 0, 2}}, 4.0);
    const float stretched[] = {0, 0.5f, 1, 1.5f, 2};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(inPlace[static_cast<size_t>(i)], stretched[i]) << i;
    // Nothing to do: the destination keeps what it had.
    std::vector<float> untouched(5, -1.0f);
    ResampleCurveThroughMap(ramp.data(), untouched.data(), 5, 0.0, {{0, 4, true, 0, 4}}, 4.0);
    ResampleCurveThroughMap(ramp.data(), untouched.data(), 5, 4.0, {}, 4.0);
    EXPECT_EQ(untouched, std::vector<float>(5, -1.0f));
}

TEST(ConformSignature, ChangesWithWhatTheUserEditsOfTiming) {
    SyncEvent base;
    base.time = 3.0f;
    base.duration = 2.0f;
    base.intensity.fill(0.5f);
    base.weight.fill(0.25f);
    const uint64_t sig = ConformSignature(base);
    // Zero has to stay free, since events can carry a conformSig of 0 that is no signature.
    EXPECT_NE(sig, 0u);
    EXPECT_EQ(ConformSignature(base), sig);
    const std::function<void(SyncEvent&)> changes[] = {
        [](SyncEvent& e) { e.time += 0.01f; },          [](SyncEvent& e) { e.duration += 0.01f; },
        [](SyncEvent& e) { e.syncOffset = 0.1f; },      [](SyncEvent& e) { e.weight[255] = 0.9f; },
        [](SyncEvent& e) { e.intensity[0] = 0.9f; },    [](SyncEvent& e) { e.shape = ShapeFill; },
        [](SyncEvent& e) { e.intensityScale = 0.8f; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SyncEvent e = base;
        changes[i](e);
        EXPECT_NE(ConformSignature(e), sig) << i;
    }
    // What the event sounds like, its keywords, files, gain and stored layers, stays out of the
    // signature.
    SyncEvent same = base;
    std::snprintf(same.keywords, sizeof same.keywords, "door slam");
    same.pinnedFiles = {"a.wav"};
    same.gain = 0.5f;
    same.preAlloy = std::make_shared<const SyncEvent::LayerList>(1);
    EXPECT_EQ(ConformSignature(same), sig);
}

}  // namespace
