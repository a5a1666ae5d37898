/*
 * Checks the path from the text of a change list to a confirmed picture match. The lower steps
 * come first: splitting the runs of a cut, replaying changes into an old and a new EDL, and
 * choosing the start frame. The later tests hand whole lists to ConfirmMatchWithChangeList, which
 * reads the text and judges the match by it, and last to ApplyChangeListCheck, which does the same
 * on a picture state. Positions are absolute frames counted from kEdlStart, and ranges exclude
 * their end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conform/PictureConform.h"
#include "conform/edl/EdlConfirm.h"
#include "tests/conform/edl/EdlPairs.h"

using edlpairs::kEdlStart;
using edlpairs::Match;
using edlpairs::Region;
using PictureConform::MatchResult;

namespace {

struct ExpectedEvent {
    const char* reel;
    int64_t sourceIn, sourceOut, recordIn, recordOut;
};

// Compares event by event and then the record range of the whole list. The expected list must not
// be empty, since front() and back() are read. A failed size check leaves only this helper, not
// the test that called it.
void ExpectEvents(const EdlList& edl, const std::vector<ExpectedEvent>& expected) {
    ASSERT_EQ(edl.events.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        const EdlEvent& e = edl.events[k];
        EXPECT_EQ(e.reel, expected[k].reel);
        EXPECT_EQ(e.clipName, "");
        EXPECT_FALSE(e.speedChanged);
        EXPECT_EQ(e.sourceIn, expected[k].sourceIn);
        EXPECT_EQ(e.sourceOut, expected[k].sourceOut);
        EXPECT_EQ(e.recordIn, expected[k].recordIn);
        EXPECT_EQ(e.recordOut, expected[k].recordOut);
    }
    EXPECT_EQ(edl.firstRecordFrame, expected.front().recordIn);
    EXPECT_EQ(edl.lastRecordFrame, expected.back().recordOut);
}

// Takes the position relative to the start of the cut; a negative one lies before it.
ChangeRecord Change(bool adds, int64_t at, int64_t length) { return {adds, kEdlStart + at, length}; }

std::string ChangeListOf(const std::vector<std::string>& lines) {
    std::string text = "CHANGE LIST  Reel 1 v2 vs Reel 1 v1\r\n\r\n";
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

}  // namespace

TEST(ChangeListConfirmTest, RunsSplitWhereChangesFall) {
    // In the cut these runs cover 0-100, 100-120 (added) and 120-170. The function takes a
    // position in the cut and returns the index of the run that starts there.
    std::vector<CutRun> runs = {{true, 0, 100}, {false, 0, 20}, {true, 100, 50}};
    EXPECT_EQ(SplitCutRunAt(runs, 0), 0);
    EXPECT_EQ(SplitCutRunAt(runs, 120), 2);
    EXPECT_EQ(runs.size(), 3u) << "a run's start splits nothing";
    // 130 lies 10 frames into the last run, so that run becomes old 100-110 and old 110-150, and
    // the second piece has index 3.
    EXPECT_EQ(SplitCutRunAt(runs, 130), 3);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[2].oldPosition, 100);
    EXPECT_EQ(runs[2].length, 10);
    EXPECT_EQ(runs[3].oldPosition, 110);
    EXPECT_EQ(runs[3].length, 40);
    // 110 halves the added run. Both halves keep old position 0, whereas the second piece of an
    // old run moves on by the split length.
    EXPECT_EQ(SplitCutRunAt(runs, 110), 2);
    EXPECT_FALSE(runs[2].fromOld);
    EXPECT_EQ(runs[2].oldPosition, 0) << "added material has no old position";
    EXPECT_EQ(runs[2].length, 10);
    // There are five runs by now, so 5 is one past the last: a position at or beyond the end
    // splits nothing.
    EXPECT_EQ(SplitCutRunAt(runs, 170), 5) << "the end of the cut";
    EXPECT_EQ(SplitCutRunAt(runs, 500), 5);
}

TEST(ChangeListConfirmTest, AnInsertBecomesFillerBetweenTwoOldPieces) {
    EdlList old, fresh;
    BuildEdlPairFromChangeList({Change(true, 100, 48)}, kEdlStart, 300, old, fresh);
    const int64_t s = kEdlStart;
    // Filler counts its source from 0, and everything after it is recorded 48 frames later while
    // its source runs on unbroken.
    ExpectEvents(fresh, {{"OLD", s, s + 100, s, s + 100},
                         {"BL", 0, 48, s + 100, s + 148},
                         {"OLD", s + 100, s + 300, s + 148, s + 348}});
    // The old cut is split at 100 too, although nothing is missing there: both lists are built
    // from the same runs.
    ExpectEvents(old, {{"OLD", s, s + 100, s, s + 100}, {"OLD", s + 100, s + 300, s + 100, s + 300}});
}

TEST(ChangeListConfirmTest, ChangesReplayOnTheCutTheEarlierOnesLeft) {
    EdlList old, fresh;
    // Out 24 at 100, then in 10 at 200 of the shortened cut; a change before the start is passed over.
    BuildEdlPairFromChangeList({Change(false, 100, 24), Change(true, -5, 10), Change(true, 200, 10)}, kEdlStart, 300,
                               old, fresh);
    const int64_t s = kEdlStart;
    // Frame 200 of the shortened cut is old frame 224, because 24 frames went out before it. The
    // new length is 300 - 24 + 10 = 286.
    ExpectEvents(fresh, {{"OLD", s, s + 100, s, s + 100},
                         {"OLD", s + 124, s + 224, s + 100, s + 200},
                         {"BL", 0, 10, s + 200, s + 210},
                         {"OLD", s + 224, s + 300, s + 210, s + 286}});
    // The 24 frames taken out stay in the old cut as an event of their own, which has no
    // counterpart in the new one.
    ExpectEvents(old, {{"OLD", s, s + 100, s, s + 100},
                       {"OLD", s + 100, s + 124, s + 100, s + 124},
                       {"OLD", s + 124, s + 224, s + 124, s + 224},
                       {"OLD", s + 224, s + 300, s + 224, s + 300}});
    // Taking out past the end of the cut takes what is there.
    BuildEdlPairFromChangeList({Change(false, 250, 100)}, kEdlStart, 300, old, fresh);
    // Only 50 of the 100 frames asked for exist after 250.
    ExpectEvents(fresh, {{"OLD", s, s + 250, s, s + 250}});
}

TEST(ChangeListConfirmTest, WithoutAStartTimecodeTheHourOfTheEarliestChange) {
    // An hour at 24 fps is 3600 * 24 = 86400 frames. The earlier change lies 42 * 24 + 10 = 1018
    // frames into hour 1 and the other 500 frames later.
    std::vector<ChangeRecord> changes = {{true, 86400 + 42 * 24 + 10 + 500, 5}, {true, 86400 + 42 * 24 + 10, 5}};
    EXPECT_EQ(ChangeListStartFrame("", changes, 24), 86400) << "01:00:42:10 lies in hour 1";
    EXPECT_EQ(ChangeListStartFrame("nonsense", changes, 24), 86400);
    // A readable start timecode wins over the changes: ten seconds before the hour is 240 frames
    // less.
    EXPECT_EQ(ChangeListStartFrame("00:59:50:00", changes, 24), 86400 - 240);
    // The last frame of hour 1 still rounds down to the start of that hour.
    changes = {{false, 2 * 86400 - 1, 5}};
    EXPECT_EQ(ChangeListStartFrame("", changes, 24), 86400);
    changes = {{false, 100, 5}};
    EXPECT_EQ(ChangeListStartFrame("", changes, 25), 0);
}

TEST(ChangeListConfirmTest, AnInsertedShotIsConfirmedByItsChangeList) {
    // 48 frames (3 feet) put in at old frame 100 (01:00:04:04).
    MatchResult match = Match(500, 548, {Region(0, 100, 0), Region(100, 148, 0, 3), Region(148, 548, 48)});
    match.oldStartTimecode = "01:00:00:00";
    match.newStartTimecode = "01:00:00:00";
    // 01:00:04:04 is 4 * 24 + 4 = 100 frames after the start, and +3+00 is three feet of 16
    // frames.
    const std::string text = ChangeListOf({"1.  +3+00  INSERT  Sc 2   01:00:04:04"});
    EdlCheckResult result;
    std::string error;
    MatchResult out = ConfirmMatchWithChangeList(match, text, result, error);
    EXPECT_TRUE(result.used);
    EXPECT_DOUBLE_EQ(result.agreement, 1.0);
    EXPECT_EQ(result.note, "confirmed by the change list (100% agree; 0 frames pinned)");
    EXPECT_EQ(out.oldStartTimecode, "01:00:00:00") << "the picture's own timecodes come back";
    ASSERT_EQ(out.regions.size(), 3u);
    EXPECT_EQ(out.regions[2].offset, 48);

    // Without a start timecode the hour of the first change is taken.
    match.oldStartTimecode.clear();
    match.newStartTimecode.clear();
    // The change lies in hour 1, so the start taken is again 01:00:00:00 and the insert falls on
    // the same frame. The result's timecode stays empty: the derived start is not written back.
    out = ConfirmMatchWithChangeList(match, text, result, error);
    EXPECT_TRUE(result.used);
    EXPECT_TRUE(out.oldStartTimecode.empty());

    // Too short a picture to say anything: the not-used note speaks of the change list.
    const MatchResult tiny = Match(40, 40, {Region(0, 40, 0)});
    out = ConfirmMatchWithChangeList(tiny, ChangeListOf({"1.  +0+08  INSERT  Sc 2   01:00:01:00"}), result, error);
    EXPECT_FALSE(result.used);
    EXPECT_EQ(result.note, "the change list don't cover this picture - not used");

    // One that does not read leaves everything as it was.
    result.note = "stale";
    out = ConfirmMatchWithChangeList(match, "nothing to see", result, error);
    EXPECT_EQ(error, "no changes in this list");
    EXPECT_EQ(result.note, "");
    EXPECT_FALSE(result.used);
    EXPECT_EQ(out.regions.size(), match.regions.size());
}

TEST(ChangeListConfirmTest, TheReadingOfEndTimecodesThePictureAgreesWithWins) {
    // A deletion at 01:00:04:04 ending at 01:00:04:11: 8 frames read inclusively, 7 exclusively.
    const std::string text = ChangeListOf({"1.  DELETE  Sc 9    01:00:04:04", "   01:00:04:11"});
    for (int32_t removed : {7, 8}) {
        MatchResult match =
            Match(500, 500 - removed, {Region(0, 100, 0), Region(100, 500 - removed, -removed)}, {{100, 100 + removed}});
        match.oldStartTimecode = "01:00:00:00";
        EdlCheckResult result;
        std::string error;
        const MatchResult out = ConfirmMatchWithChangeList(match, text, result, error);
        EXPECT_TRUE(result.used) << removed;
        EXPECT_DOUBLE_EQ(result.agreement, 1.0) << removed;
        ASSERT_EQ(out.removed.size(), 1u);
        EXPECT_EQ(out.removed[0].end, 100 + removed);
    }
}

TEST(ChangeListConfirmTest, ChangesEndingOnTheirOwnFrameStillConfirm) {
    // One-frame trims whose end is their record timecode: only the inclusive reading has changes.
    const std::string text =
        ChangeListOf({"1.  DELETE  Sc 9    01:00:04:04", "   01:00:04:04", "2.  DELETE  Sc 12   01:00:10:00",
                      "   01:00:10:00"});
    // The second record timecode is frame 240 of the cut already shortened by one, which is old
    // frame 241. That is why the second removal is 241-242 and the offset goes to -2 from new
    // frame 240.
    MatchResult match = Match(500, 498, {Region(0, 100, 0), Region(100, 240, -1), Region(240, 498, -2)},
                              {{100, 101}, {241, 242}});
    match.oldStartTimecode = "01:00:00:00";
    EdlCheckResult result;
    std::string error;
    const MatchResult out = ConfirmMatchWithChangeList(match, text, result, error);
    EXPECT_TRUE(result.used);
    EXPECT_DOUBLE_EQ(result.agreement, 1.0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.removed.size(), 2u);

    PictureConformState state;
    state.result = match;
    // Takes the match from state.result and leaves the note in state.edlNote.
    EXPECT_TRUE(ApplyChangeListCheck(text, state));
    EXPECT_EQ(state.edlNote, "confirmed by the change list (100% agree; 0 frames pinned)");
}
