// The last update's notes and summary, the reasons of conform flags, stepping
// between marks and the "conform" activity note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UpdateFixture.h"
#include "conform/NewCutMapping.h"
#include "conform/update/UpdateNotes.h"
#include "tests/conform/CutFixtures.h"
#include "tests/common/TestProject.h"

namespace {

using namespace cutfixture;

class UpdateNotesTest : public PictureUpdateFixture {};

// Takes the region by copy and overrides all three flags, so a case does not depend on what the
// helper that built the region set.
PictureConform::MatchRegion Flagged(PictureConform::MatchRegion r, uint8_t primary, uint8_t ambiguous, uint8_t suspect) {
    r.primary = primary;
    r.ambiguous = ambiguous;
    r.suspect = suspect;
    return r;
}

TEST_F(UpdateNotesTest, RegionsBecomeNotesOnTheNewTimeline) {
    // At 24 fps new frames 240 to 480 are 10 to 20 s of the picture. With the new picture placed
    // at 10 s, the last of the two offsets, the note lies at 20 to 30 s.
    PictureConform::MatchResult m = Cut(2000, {NewMaterial(240, 480)});
    WriteShotNotes(context_.model, m, 0.0, 10.0, "/pictures/reel1 v2.mov");
    const LastPictureUpdate& last = GetLastPictureUpdate();
    EXPECT_TRUE(last.valid);
    EXPECT_FALSE(last.noteDismissed);
    EXPECT_EQ(last.newPicturePath, "/pictures/reel1 v2.mov");
    ASSERT_EQ(last.shotNotes.size(), 1u);
    EXPECT_FLOAT_EQ(last.shotNotes[0].start, 20.0f);
    EXPECT_FLOAT_EQ(last.shotNotes[0].end, 30.0f);
    EXPECT_TRUE(last.shotNotes[0].isNew);
    EXPECT_EQ(last.shotNotes[0].text, "New picture, 0:10 - nothing here yet");
    EXPECT_FLOAT_EQ(last.newSeconds, 10.0f);
    // Writing the notes does not fill in the summary. That takes a separate call to
    // SummarisePictureUpdate, which also counts the flagged events.
    EXPECT_TRUE(last.summary.empty());
}

TEST_F(UpdateNotesTest, EachRegionKindHasItsText) {
    struct Case {
        PictureConform::MatchRegion region;
        const char* text;  // empty: no note
    };
    // The three numbers are primary, ambiguous and suspect. When a match is both ambiguous and
    // suspect, the text for a differing picture wins. A match that is not primary gets no note,
    // whatever its other flags say.
    const std::vector<Case> cases = {
        {Replaced(0, 24, 0), "Shot replaced in place (VFX or another take) - check the sync"},
        {Retimed(0, 24, 0, 30), "Shot replaced at a different length - check the sync"},
        {Flagged(Matched(0, 24, 0), 1, 1, 0), "Timing uncertain in a near-still shot - check the sync"},
        {Flagged(Matched(0, 24, 0), 1, 1, 1), "The picture differs here (another take?) - check the sync"},
        {Flagged(Matched(0, 24, 0), 1, 0, 1), "The picture differs here (another take?) - check the sync"},
        {Flagged(Matched(0, 24, 0), 0, 1, 1), ""},
        {Flagged(Matched(0, 24, 0), 1, 0, 0), ""},
    };
    for (const Case& c : cases) {
        WriteShotNotes(context_.model, Cut(100, {c.region}), 0.0, 0.0, "p.mov");
        const LastPictureUpdate& last = GetLastPictureUpdate();
        if (*c.text == '\0') {
            // The index into the empty list does no harm: the macro evaluates the streamed text
            // only when the check fails, and then there is a first note.
            EXPECT_TRUE(last.shotNotes.empty()) << last.shotNotes[0].text;
            continue;
        }
        ASSERT_EQ(last.shotNotes.size(), 1u) << c.text;
        EXPECT_EQ(last.shotNotes[0].text, c.text);
        EXPECT_FALSE(last.shotNotes[0].isNew);
        EXPECT_FLOAT_EQ(last.shotNotes[0].end, 1.0f);
    }
}

TEST_F(UpdateNotesTest, TouchingEqualNotesMergeButNewPictureKeepsThemApart) {
    WriteShotNotes(context_.model, Cut(200, {Replaced(0, 24, 0), Replaced(24, 48, 0), Retimed(48, 72, 48, 60), Replaced(72, 96, 0)}),
                   0.0, 0.0, "p.mov");
    std::vector<ShotNote> notes = GetLastPictureUpdate().shotNotes;
    // The first two notes touch at 1 s and have the same text, so they become one from 0 to 2 s.
    // The last has that text too, but the retimed shot lies between them, so three of the four
    // remain.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_FLOAT_EQ(notes[0].start, 0.0f);
    EXPECT_FLOAT_EQ(notes[0].end, 2.0f);

    WriteShotNotes(context_.model, Cut(200, {Replaced(0, 24, 0), NewMaterial(24, 48), Replaced(48, 72, 0)}), 0.0, 0.0, "p.mov");
    notes = GetLastPictureUpdate().shotNotes;
    // The two replaced shots are equal but do not touch, since the new picture from 1 to 2 s lies
    // between them as a note of its own.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_TRUE(notes[1].isNew);
    EXPECT_FLOAT_EQ(notes[2].start, 2.0f);

    // A gap between two equal notes keeps them apart too.
    WriteShotNotes(context_.model, Cut(200, {Replaced(0, 24, 0), Replaced(25, 48, 0)}), 0.0, 0.0, "p.mov");
    // The gap is frame 24 alone, so a single frame is enough to prevent the merge.
    EXPECT_EQ(GetLastPictureUpdate().shotNotes.size(), 2u);
}

TEST_F(UpdateNotesTest, ChangePointsAndRemovedNotes) {
    // The timeline starts at one hour, and that is added to the times printed in the removed
    // notes.
    model_.startTC = 3600.0f;
    PictureConform::MatchResult m = Cut(500, {Matched(0, 100, 0), Matched(100, 300, -48)});
    // Both points count as changes, but only the one flagged as removed gets a removed note as
    // well.
    m.changePoints = {{100, 1, 100, 148}, {200, 0, 0, 0}};
    WriteShotNotes(context_.model, m, 2.0, 10.0, "p.mov");
    const LastPictureUpdate& last = GetLastPictureUpdate();
    EXPECT_EQ(last.changeCount, 2);
    ASSERT_EQ(last.changePoints.size(), 2u);
    EXPECT_FLOAT_EQ(last.changePoints[0], 100.0f / 24.0f + 10.0f);
    EXPECT_FLOAT_EQ(last.changePoints[1], 200.0f / 24.0f + 10.0f);
    // The note sits at the new position of the change, 14.167 s, but its text speaks of the old
    // timeline, where the picture began at 2 s. Old frame 100 is then at 6.167 s, and 0.167 s is 4
    // frames at 24 fps, hence 06:04. The 48 frames taken out make the 0:02.
    ASSERT_EQ(last.removedNotes.size(), 1u);
    EXPECT_FLOAT_EQ(last.removedNotes[0].time, last.changePoints[0]);
    // Old frames 100..148 lie at 2 s + 4.1667 s .. 2 s + 6.1667 s on the old timeline.
    EXPECT_EQ(last.removedNotes[0].text, "Removed here: old 01:00:06:04 - 01:00:08:04 (0:02)");
}

TEST_F(UpdateNotesTest, SummariesCountFlaggedEvents) {
    PictureConform::MatchResult m = Cut(100, {Matched(0, 100, 0)});
    m.changePoints = {{50, 0, 0, 0}};
    WriteShotNotes(context_.model, m, 0.0, 0.0, "p.mov");
    SummarisePictureUpdate(context_.model);
    // With no flagged events the parts for checking and removal are left out, and a single change
    // is written without the plural s.
    EXPECT_EQ(GetLastPictureUpdate().summary, "Picture updated - 1 change, 0:00 new");

    m = Cut(4000, {Matched(0, 100, 0), NewMaterial(100, 1840)});  // 72.5 s of new picture
    // The 1740 frames of new picture are 72.5 s, which the summary cuts down to 1:12.
    m.changePoints = {{100, 0, 0, 0}, {200, 0, 0, 0}, {300, 0, 0, 0}};
    WriteShotNotes(context_.model, m, 0.0, 0.0, "p.mov");
    model_.events.resize(3);
    model_.events[0].conformFlags = ConformRetimed;
    // An event whose picture was removed counts as removed only, even though another flag is set
    // on it. The third event has no flags and is in neither count.
    model_.events[1].conformFlags = ConformRemoved | ConformAcrossEdit;
    SummarisePictureUpdate(context_.model);
    const LastPictureUpdate& last = GetLastPictureUpdate();
    EXPECT_EQ(last.summary, "Picture updated - 3 changes, 1:12 new, 1 to check, 1 removed");
    EXPECT_EQ(last.toCheckCount, 1);
    EXPECT_EQ(last.removedCount, 1);
}

TEST_F(UpdateNotesTest, MinutesAndSecondsText) {
    EXPECT_EQ(FormatMinutesSeconds(0.0), "0:00");
    EXPECT_EQ(FormatMinutesSeconds(2.0), "0:02");
    // Fractions of a second are dropped, not rounded: 72.5 gives 1:12 and 600.9 gives 10:00.
    EXPECT_EQ(FormatMinutesSeconds(72.5), "1:12");
    EXPECT_EQ(FormatMinutesSeconds(600.9), "10:00");
}

TEST_F(UpdateNotesTest, ReasonsPutRemovedAndSplitFirst) {
    struct Case {
        int32_t flags;
        const char* text;
    };
    // The first case shows the order: removed, then split, then the remaining reasons, joined by
    // commas.
    const std::vector<Case> cases = {
        {ConformRemoved | ConformSceneSplit | ConformRetimed,
         "its picture was removed, its scene was split by the new cut, its shot was replaced at a different length"},
        {ConformAcrossEdit | ConformEdlDisagrees, "runs across a changed edit, the EDL says otherwise"},
        {ConformRemoved, "its picture was removed"},
        {ConformSceneSplit, "its scene was split by the new cut"},
        {ConformNearStill | ConformOtherTake | ConformReplaced | ConformOutsidePicture | ConformReused,
         "timing uncertain in a near-still shot, the action may differ (another take?), its shot was replaced, "
         "outside the old picture, its picture appears more than once in the new cut"},
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ConformReasonForEvent(c.flags), c.text) << c.flags;
    // The reasons for a removed picture and a split scene come only from ConformReasonForEvent.
    // ConformReasonText gives nothing for those two flags, so a caller that uses it alone would
    // show no reason for them.
    EXPECT_EQ(ConformReasonText(ConformRemoved | ConformSceneSplit), "");
}

// Supplies the playhead and the display through hooks. Showing a mark moves the fixture's
// playhead, so repeated steps go on from where the last one ended.
class ConformMarksTest : public PictureUpdateFixture {
protected:
    void SetUp() override {
        PictureUpdateFixture::SetUp();
        ConformMarkHooks hooks;
        hooks.playhead = [this] { return playhead_; };
        hooks.showMark = [this](const ConformMarkStep& step) {
            shown_.push_back(step);
            playhead_ = step.playhead;
        };
        SetConformMarkHooks(hooks);
        PictureConform::MatchResult m = Cut(2000, {Matched(0, 2000, 0)});
        m.changePoints = {{0, 0, 0, 0}, {240, 0, 0, 0}};  // 10 s and 20 s with the picture at 10 s
        // The update is written for the path opened by the base SetUp, so that call has to come
        // first. The marks count only while this same picture is open.
        WriteShotNotes(context_.model, m, 10.0, 10.0, GetVideoPlayer().currentPath);
        SummarisePictureUpdate(context_.model);
    }
    float playhead_ = 0.0f;
    std::vector<ConformMarkStep> shown_;
};

TEST_F(ConformMarksTest, StepsWrapAndIgnoreTheMarkUnderThePlayhead) {
    struct Case {
        float playhead;
        int direction;
        float expected;
    };
    // At 10.01 s the mark at 10 s counts as being under the playhead. A step forward goes to 20 s,
    // and a step back skips that mark and wraps round to 20 s too. From 25 s there is nothing
    // ahead, so the step wraps to 10 s.
    const std::vector<Case> cases = {
        {10.01f, +1, 20.0f}, {10.01f, -1, 20.0f}, {25.0f, +1, 10.0f}, {15.0f, -1, 10.0f}, {0.0f, +1, 10.0f},
        {20.0f, +1, 10.0f},
    };
    for (const Case& c : cases) {
        playhead_ = c.playhead;
        const ConformMarkStep step = StepToConformMark(context_, c.direction);
        EXPECT_TRUE(step.moved);
        EXPECT_FLOAT_EQ(step.playhead, c.expected) << c.playhead << " " << c.direction;
        EXPECT_FLOAT_EQ(playhead_, c.expected);
    }
    // A step also moves the mixer, whose position is in samples. The last case ended at 10 s,
    // hence ten times the sample rate.
    EXPECT_EQ(context_.mixer.playPosition.load(),
              static_cast<int64_t>(context_.mixer.sampleRate * 10.0));
}

TEST_F(ConformMarksTest, FlaggedEventsAreMarksAndGetSelected) {
    model_.totalDuration = 50.0f;
    model_.events.resize(3);
    model_.events[1].time = 15.0f;
    model_.events[1].conformFlags = ConformRetimed;
    // The two flagged events join the change points at 10 and 20 s, so from 12 s the steps meet
    // 15, 20 and then this one, which is held to the project's length of 50 s but still selects
    // its event.
    model_.events[2].time = 80.0f;  // beyond the project's end
    model_.events[2].conformFlags = ConformRemoved;
    playhead_ = 12.0f;
    ConformMarkStep step = StepToConformMark(context_, +1);
    EXPECT_FLOAT_EQ(step.playhead, 15.0f);
    EXPECT_EQ(step.selectEvent, 1);
    step = StepToConformMark(context_, +1);
    EXPECT_FLOAT_EQ(step.playhead, 20.0f);
    EXPECT_EQ(step.selectEvent, -1) << "a change point without a flagged event selects nothing";
    step = StepToConformMark(context_, +1);
    EXPECT_FLOAT_EQ(step.playhead, 50.0f) << "a mark past the end stops at the project's end";
    EXPECT_EQ(step.selectEvent, 2);

    // Flagged events stay marks when the update belongs to another picture.
    OpenPicture("/pictures/other.mov", 0.0f);
    playhead_ = 0.0f;
    // From 0 s the first mark of the update would have been at 10 s. Landing on 15 s shows that
    // its change points are ignored for another picture.
    EXPECT_FLOAT_EQ(StepToConformMark(context_, +1).playhead, 15.0f);
    model_.events.clear();
    // With the events gone as well there are no marks left, and the step reports that it did not
    // move.
    EXPECT_FALSE(StepToConformMark(context_, +1).moved);
}

TEST_F(ConformMarksTest, TheActivityNoteFollowsTheSummary) {
    SyncConformActivity(context_);
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    // This reference points into the list of notes and must not be used once the note has been
    // removed further down.
    const ActivityNote& note = GetActivityNotes().front();
    EXPECT_EQ(note.key, "conform");
    EXPECT_EQ(note.title, "Picture updated");
    // The detail is the summary without its opening "Picture updated - ", because the title
    // already says that.
    EXPECT_EQ(note.detail, "2 changes, 0:00 new");
    EXPECT_TRUE(note.flagA);
    ASSERT_EQ(note.actions.size(), 2u);
    EXPECT_EQ(note.actions[0].label, "\xEF\x81\x93");
    EXPECT_EQ(note.actions[1].label, "\xEF\x81\x94");
    playhead_ = 0.0f;
    // The second action steps forward, and from 0 s that reaches the change point at 10 s.
    note.actions[1].run();
    EXPECT_FLOAT_EQ(playhead_, 10.0f);

    // Closing hides it; a step brings it back.
    RemoveActivityNote("conform");
    // Removing the note is not enough, since the next sync would add it again from the summary.
    // The dismissal prevents that until a step to a mark lifts it.
    DismissConformNote();
    SyncConformActivity(context_);
    EXPECT_TRUE(GetActivityNotes().empty());
    StepToConformMark(context_, +1);
    SyncConformActivity(context_);
    ASSERT_EQ(GetActivityNotes().size(), 1u);

    // Another picture takes it away.
    OpenPicture("/pictures/other.mov", 0.0f);
    // The sync compares the open picture with the one in the record, so a note for the earlier
    // picture goes away without being dismissed.
    SyncConformActivity(context_);
    EXPECT_TRUE(GetActivityNotes().empty());
}

TEST_F(ConformMarksTest, TheNoteDetailDropsOnlyTheSummaryPrefix) {
    // A summary that is only the prefix still gives a note, with an empty detail.
    GetLastPictureUpdate().summary = "Picture updated - ";
    SyncConformActivity(context_);
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().detail, "");
    // A summary that does not start with the prefix is shown whole. The second sync refreshes the
    // note that is already in the list.
    GetLastPictureUpdate().summary = "Something else";
    SyncConformActivity(context_);
    EXPECT_EQ(GetActivityNotes().front().detail, "Something else");
}

}  // namespace
