// Fit to Cut: flagged events cut along the picture that still plays on in
// the newest update's cut.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "UpdateFixture.h"
#include "conform/NewCutMapping.h"
#include "conform/update/ChangeHistory.h"
#include "conform/update/FitToCut.h"
#include "tests/conform/CutFixtures.h"
#include "tests/common/TestProject.h"

namespace {

using namespace cutfixture;

// Tests expect this length at the ends made by a cut, while the outer ends keep the fades they
// had.
constexpr float kMinFade = 0.04f;  // two frames at 24 fps is more

// Old frames 240..288 (10 s to 12 s) taken out.
PictureConform::MatchResult RemovedShot() {
    // An offset is the new frame minus the old one. With -48, new frame 240 shows old frame 288,
    // and the 528 old frames shrink to 480 new ones.
    PictureConform::MatchResult m = Cut(528, {Matched(0, 240, 0), Matched(240, 480, -48)});
    m.newFile = "reel1 v2.mov";
    return m;
}

// Two seconds of new picture put in at 10 s.
PictureConform::MatchResult InsertedShot() {
    // Here old frame 240 moves to new frame 288, so the 480 old frames grow to 528.
    PictureConform::MatchResult m = Cut(480, {Matched(0, 240, 0), NewMaterial(240, 288), Matched(288, 528, 48)});
    m.newFile = "reel1 v2.mov";
    return m;
}

// Opens the picture at 0 s, so that timeline seconds and picture seconds are the same number in
// these tests: 10 s is frame 240.
class FitToCutTest : public PictureUpdateFixture {
protected:
    void SetUp() override {
        PictureUpdateFixture::SetUp();
        OpenPicture("/pictures/reel1 v2.mov", 0.0f);
    }
    // Replaces the history and the notes record together, with both offsets at 0. The record takes
    // the path of the picture open at the time of the call, so a test that wants a mismatch has to
    // open the other picture afterwards.
    void LastUpdate(const PictureConform::MatchResult& m) {
        model_.conformHistory = {WriteConformHistoryEntry(m, 0.0, "", 0.0)};
        WriteShotNotes(context_.model, m, 0.0, 0.0, GetVideoPlayer().currentPath);
    }
    // A flagged event from 8 s to 14 s, synced at its start, with one layer over it.
    SyncEvent& AddEvent(int32_t shape) {
        // The returned reference points into model_.events. Adding another event, or a fit that
        // appends one, can move the storage and leave the reference dangling, so tests read the
        // model again after a fit.
        SyncEvent e;
        e.shape = shape;
        e.time = 8.0f;
        e.duration = 6.0f;
        e.conformFlags = ConformAcrossEdit | ConformRetimed;
        e.conformSig = 77;
        // The curve is a straight ramp from 0 to 1, so a value read after the fit tells which
        // moment of the old 6 s it came from: seconds divided by 6.
        for (int i = 0; i < kCurvePoints; ++i) e.weight[i] = static_cast<float>(i) / (kCurvePoints - 1);
        model_.events.push_back(e);
        ResultBlock layer;
        // The event is already in the list at this point, so the first layer gets uid 901 and
        // event index 0.
        layer.uid = 900 + static_cast<int32_t>(model_.events.size());
        layer.eventIdx = static_cast<int32_t>(model_.events.size()) - 1;
        layer.startTime = 8.0f;
        layer.duration = 6.0f;
        layer.sourceOffset = 1.0f;
        layer.sourceDuration = 12.0f;  // twice as much source as timeline
        // This fade is shorter than kMinFade on purpose: an outer fade that was wrongly raised to
        // the minimum would be noticed.
        layer.fadeIn = 0.01f;
        layer.fadeOut = 0.05f;
        layer.xfadeOut = true;
        model_.blocks.push_back(layer);
        return model_.events.back();
    }
    std::vector<ResultBlock> LayersOf(int32_t idx) const {
        std::vector<ResultBlock> out;
        for (const ResultBlock& b : model_.blocks)
            if (b.eventIdx == idx) out.push_back(b);
        return out;
    }
};

// The event covers old 8 s to 14 s, of which 10 s to 12 s is gone. The rest lands at 8 to 10 and
// 10 to 12 on the new timeline. The two pieces touch, so a spot remains one event of 4 s.
TEST_F(FitToCutTest, ASpotAcrossARemovedShotStaysOneShorterEvent) {
    LastUpdate(RemovedShot());
    AddEvent(ShapeSpot);
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Fit to the cut: 1 event, now 1");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 5.0f);
    ASSERT_EQ(model_.events.size(), 1u);
    const SyncEvent& e = model_.events[0];
    EXPECT_FLOAT_EQ(e.time, 8.0f);
    EXPECT_FLOAT_EQ(e.duration, 4.0f);
    EXPECT_FLOAT_EQ(e.syncOffset, 0.0f);
    EXPECT_EQ(e.conformFlags, ConformRetimed) << "only the edit flag goes";
    EXPECT_EQ(e.conformSig, 0u);
    // The curve skips the removed two seconds.
    EXPECT_FLOAT_EQ(e.weight[0], 0.0f);
    EXPECT_NEAR(e.weight[kCurvePoints - 1], 1.0f, 1e-6);
    // Point i of the new curve lies at i * 4 / 255 seconds. Point 127 is at 1.992 s, before the
    // cut, and reads 0.332. Point 128 is at 2.008 s, past the cut, so the removed 2 s are added
    // and it reads 4.008 / 6 = 0.668.
    EXPECT_NEAR(e.weight[127], (127.0 * 4.0 / 255.0) / 6.0, 1e-4);
    EXPECT_NEAR(e.weight[128], (128.0 * 4.0 / 255.0 + 2.0) / 6.0, 1e-4);

    const std::vector<ResultBlock> layers = LayersOf(0);
    // The sound still has to jump over the removed picture, so the layer is cut in two even though
    // its event is not. The first piece keeps the uid and the second needs one of its own.
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].uid, 901);
    EXPECT_NE(layers[1].uid, 901);
    EXPECT_FLOAT_EQ(layers[0].startTime, 8.0f);
    EXPECT_FLOAT_EQ(layers[0].duration, 2.0f);
    EXPECT_FLOAT_EQ(layers[0].sourceOffset, 1.0f);
    // The layer uses 12 s of source for 6 s of timeline, so a 2 s piece takes 4 s of source.
    EXPECT_FLOAT_EQ(layers[0].sourceDuration, 4.0f);
    EXPECT_FLOAT_EQ(layers[0].fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(layers[0].fadeOut, kMinFade);
    // The crossfade belongs to the outer end, so only the last piece keeps it.
    EXPECT_FALSE(layers[0].xfadeOut);
    EXPECT_FLOAT_EQ(layers[1].startTime, 10.0f);
    EXPECT_FLOAT_EQ(layers[1].duration, 2.0f);
    // The second piece begins 4 s into the old layer, which is 8 s of source at that ratio: 1 + 8
    // = 9. The sync offset below holds the same 8 s, negated.
    EXPECT_FLOAT_EQ(layers[1].sourceOffset, 9.0f);
    EXPECT_FLOAT_EQ(layers[1].audioSyncOffset, -8.0f);
    EXPECT_FLOAT_EQ(layers[1].fadeIn, kMinFade);
    EXPECT_FLOAT_EQ(layers[1].fadeOut, 0.05f);
    EXPECT_TRUE(layers[1].xfadeOut);
    EXPECT_TRUE(HasUnsavedChanges(context_));
    // The whole fit is one undo step, and its snapshot holds the event at its old length of 6 s.
    ASSERT_EQ(context_.history.undoStack.size(), 1u);
    EXPECT_FLOAT_EQ(context_.history.undoStack.back().events[0].duration, 6.0f);
}

TEST_F(FitToCutTest, ASpotAcrossAnInsertedShotBecomesTwoEvents) {
    LastUpdate(InsertedShot());
    AddEvent(ShapeSpot);
    model_.events.emplace_back();  // an event after it keeps its place
    // The second event is selected but carries no flag, so it is passed over and not counted in
    // the toast.
    FitEventsToCut(context_, {0, 1});
    EXPECT_EQ(Toast(), "Fit to the cut: 1 event, now 2");
    // The pieces now lie at 8 to 10 and 12 to 16, with 2 s of new picture between them, so they
    // cannot stay one event. The second is appended as index 2, which leaves the event at index 1
    // and its number untouched.
    ASSERT_EQ(model_.events.size(), 3u);
    EXPECT_FLOAT_EQ(model_.events[0].time, 8.0f);
    EXPECT_FLOAT_EQ(model_.events[0].duration, 2.0f);
    EXPECT_FLOAT_EQ(model_.events[2].time, 12.0f);
    EXPECT_FLOAT_EQ(model_.events[2].duration, 4.0f);
    EXPECT_FLOAT_EQ(model_.events[2].syncOffset, 0.0f);
    ASSERT_EQ(LayersOf(0).size(), 1u);
    ASSERT_EQ(LayersOf(2).size(), 1u);
    EXPECT_FLOAT_EQ(LayersOf(2)[0].startTime, 12.0f);
    EXPECT_TRUE(LayersOf(1).empty());
}

// A clip becomes two events even where its pieces touch on the timeline, because each one plays a
// single run of source and the removed picture leaves a jump in it. At rate 2 the pieces take
// source 1 to 5 and 9 to 13.
TEST_F(FitToCutTest, AClipAcrossARemovedShotBecomesTwoClipsFollowingItsRate) {
    LastUpdate(RemovedShot());
    SyncEvent& clip = AddEvent(ShapeClip);
    clip.clipPitchRate = 2.0f;
    clip.clipSourceOffset = 1.0f;
    clip.clipSourceDuration = 12.0f;
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Fit to the cut: 1 event, now 2");
    ASSERT_EQ(model_.events.size(), 2u);
    const SyncEvent &a = model_.events[0], &b = model_.events[1];
    EXPECT_FLOAT_EQ(a.time, 8.0f);
    EXPECT_FLOAT_EQ(a.duration, 2.0f);
    EXPECT_FLOAT_EQ(a.clipSourceOffset, 1.0f);
    EXPECT_FLOAT_EQ(a.clipSourceDuration, 4.0f);
    // The outer fades keep the -1 that the event had, and the ends made by the cut get the short
    // fade.
    EXPECT_FLOAT_EQ(a.clipFadeIn, -1.0f);
    EXPECT_FLOAT_EQ(a.clipFadeOut, kMinFade);
    EXPECT_FLOAT_EQ(b.time, 10.0f);
    EXPECT_FLOAT_EQ(b.clipSourceOffset, 9.0f);
    EXPECT_FLOAT_EQ(b.clipSourceDuration, 4.0f);
    EXPECT_FLOAT_EQ(b.clipFadeIn, kMinFade);
    EXPECT_FLOAT_EQ(b.clipFadeOut, -1.0f);
}

TEST_F(FitToCutTest, AReversedClipTakesItsSourceFromTheOtherEnd) {
    LastUpdate(RemovedShot());
    SyncEvent& clip = AddEvent(ShapeClip);
    clip.clipReverse = true;
    // A rate held at 4 turns the event's 6 s into 24 s of source. Played backwards, its first 2 s
    // use the end of that, from (6 - 2) * 4 = 16 for 8 s, and its last 2 s finish at source 0.
    clip.clipPitchRate = 100.0f;  // held at 4
    FitEventsToCut(context_, {0});
    ASSERT_EQ(model_.events.size(), 2u);
    EXPECT_FLOAT_EQ(model_.events[0].clipSourceOffset, 16.0f);  // the last 4 s of 6, at rate 4
    EXPECT_FLOAT_EQ(model_.events[0].clipSourceDuration, 8.0f);
    EXPECT_FLOAT_EQ(model_.events[1].clipSourceOffset, 0.0f);
}

TEST_F(FitToCutTest, WhatCannotBeFittedSaysWhy) {
    struct Case {
        PictureConform::MatchResult (*cut)();
        int32_t shape;
        float time;
        int32_t sceneLink;
        const char* toast;
    };
    // The reasons are tied to the numbers. An event at 2 s ends at 8 s, before the removal at 10
    // s, so it is whole. One at 11 s has its sync point inside the picture inserted from 10 s to
    // 12 s in InsertedShot.
    const std::vector<Case> cases = {
        {RemovedShot, ShapeBed, 8.0f, -1, "Nothing to fit: its sound is made to its length - rebuild it to the new cut"},
        {RemovedShot, ShapeScatter, 8.0f, -1,
         "Nothing to fit: its sound is made to its length - rebuild it to the new cut"},
        {RemovedShot, ShapeSpot, 8.0f, 0, "Nothing to fit: a scene's background follows its scene"},
        {RemovedShot, ShapeSpot, 2.0f, -1, "Nothing to fit: it already fits"},
        {InsertedShot, ShapeSpot, 11.0f, -1, "Nothing to fit: its sync point is in new picture"},
    };
    for (const Case& c : cases) {
        model_.events.clear();
        model_.blocks.clear();
        LastUpdate(c.cut());
        SyncEvent& e = AddEvent(c.shape);
        // AddEvent builds both the event and its layer at 8 s, so both have to be moved to the
        // start of the case.
        e.time = c.time;
        e.sceneLink = c.sceneLink;
        model_.blocks.back().startTime = c.time;
        FitEventsToCut(context_, {0});
        EXPECT_EQ(Toast(), c.toast);
        EXPECT_EQ(model_.events.size(), 1u);
        EXPECT_FLOAT_EQ(model_.events[0].duration, 6.0f);
        // A refused event keeps both flags, even the one that is refused because it already fits.
        EXPECT_EQ(model_.events[0].conformFlags, ConformAcrossEdit | ConformRetimed);
    }
}

TEST_F(FitToCutTest, ALayerThatIsMadeToItsLengthStopsTheFit) {
    LastUpdate(RemovedShot());
    AddEvent(ShapeSpot);
    // The same spot is fitted in the first test. One layer whose sound is made to its length is
    // enough to refuse the whole event.
    model_.blocks.back().procMode = ProcFill;
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Nothing to fit: its sound is made to its length - rebuild it to the new cut");
}

TEST_F(FitToCutTest, OnlyThePictureOfTheLastUpdateAtItsStart) {
    // The model has no history yet, which gives the same refusal as a picture opened at another
    // start or under another file name. None of the three leaves an undo step behind.
    AddEvent(ShapeSpot);
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Fit to Cut works on the picture of the last update") << "no history";
    LastUpdate(RemovedShot());
    OpenPicture("/pictures/reel1 v2.mov", 0.5f);
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Fit to Cut works on the picture of the last update");
    OpenPicture("/pictures/reel1 v3.mov", 0.0f);
    FitEventsToCut(context_, {0});
    EXPECT_EQ(Toast(), "Fit to Cut works on the picture of the last update");
    EXPECT_FLOAT_EQ(model_.events[0].duration, 6.0f);
    EXPECT_TRUE(context_.history.undoStack.empty());
}

TEST_F(FitToCutTest, NoFlaggedSelectionDoesNothing) {
    LastUpdate(RemovedShot());
    AddEvent(ShapeSpot).conformFlags = ConformRetimed;
    // The event at 0 lacks the across-edit flag, and 5 and -1 are no valid indices. All three are
    // skipped without a toast, whereas a flagged event that cannot be fitted is given a reason.
    FitEventsToCut(context_, {0, 5, -1});
    EXPECT_TRUE(Toast().empty());
    EXPECT_TRUE(context_.history.undoStack.empty());
}

TEST_F(FitToCutTest, TheHousekeepingServesARequestOnceWithTheSelection) {
    LastUpdate(RemovedShot());
    AddEvent(ShapeSpot);
    ConformFrameHousekeeping(context_, {0});
    EXPECT_FLOAT_EQ(model_.events[0].duration, 6.0f) << "nothing was requested";
    // The request only sets something for the next housekeeping call to pick up. The selection is
    // the one passed to that call.
    RequestFitToCut();
    ConformFrameHousekeeping(context_, {0});
    EXPECT_FLOAT_EQ(model_.events[0].duration, 4.0f);
    // The fit takes away the edit flag, but the event is still flagged as retimed and so still
    // counts as one to check.
    EXPECT_EQ(GetLastPictureUpdate().toCheckCount, 1) << "the summary follows";
    // Clears the toast of the fit, so the check below sees only what the last call shows.
    GetStatusToast() = StatusToast{};
    ConformFrameHousekeeping(context_, {0});
    EXPECT_TRUE(Toast().empty());
}

TEST_F(FitToCutTest, TheLookupsAreRebuiltFromTheRegions) {
    PictureConform::MatchResult m;
    m.oldFrames = 10;
    // Old frames 2 and 3 are covered by a replacement and by a primary match, and the match gets
    // them although it comes later. The third region shows old 6 to 9 with its primary flag at 0:
    // it marks those frames as reused and leaves the claim to the retimed region.
    m.regions = {Replaced(0, 4, 0), Matched(2, 6, 0), Matched(10, 14, 4, 0), Retimed(20, 30, 6, 12)};
    // The picture has only 10 old frames, so a range that runs to 40 must be cut off before it is
    // used to fill the tables.
    m.regions[3].oldEnd = 40;  // held to the picture
    RebuildMatchLookups(m);
    EXPECT_EQ(m.oldFrameRegion, (std::vector<int32_t>{0, 0, 1, 1, 1, 1, 3, 3, 3, 3}))
        << "a primary match claims before a replacement";
    EXPECT_EQ(m.oldFrameReused, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
    m.oldFrames = 0;
    RebuildMatchLookups(m);
    EXPECT_TRUE(m.oldFrameRegion.empty());
}

TEST_F(FitToCutTest, SpansReachPastThePictureAtItsEnds) {
    // The 48 old frames last 2 s and begin at new frame 24, which is 1 s later. With the old
    // picture placed at 1 s it fills 1 to 3 on the timeline.
    PictureConform::MatchResult m = Cut(48, {Matched(24, 72, 24)});
    std::vector<SpanPiece> pieces = SpanPiecesInNewPicture(m, 1.0, 0.5, 4.0, 3.0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(pieces[0].oldStart, 0.5);
    EXPECT_DOUBLE_EQ(pieces[0].oldEnd, 4.0);
    // The part before the picture moves along with its first frame: 0.5 s is 0.5 s before the old
    // start, so it becomes 3 - 0.5 + 1 = 3.5.
    EXPECT_DOUBLE_EQ(pieces[0].newStart, 3.5);

    pieces = SpanPiecesInNewPicture(m, 1.0, 1.5, 2.0, std::nan(""));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_DOUBLE_EQ(pieces[0].newStart, 2.5) << "off falls back to oldOff";
    // A span without length and, below, a frame rate with a denominator of 0 give no pieces at
    // all.
    EXPECT_TRUE(SpanPiecesInNewPicture(m, 1.0, 2.0, 2.0, 1.0).empty());
    m.fpsDen = 0;
    EXPECT_TRUE(SpanPiecesInNewPicture(m, 1.0, 1.0, 2.0, 1.0).empty());
}

TEST_F(FitToCutTest, CurvesResampleOverIntervalsLaidEndToEnd) {
    const float src[5] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};  // over 4 s
    float dst[5] = {};
    // The two intervals add up to 2 s, so the five points lie 0.5 s apart. The point at 1.0 s is
    // exactly on the join and still reads the end of the first interval, 0.25. The next, at 1.5 s,
    // reads old 3.5 s, which is 0.875.
    ResampleCurveOverIntervals(src, 5, 4.0, {{0.0, 1.0}, {3.0, 4.0}}, dst);
    const float expected[5] = {0.0f, 0.125f, 0.25f, 0.875f, 1.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(dst[i], expected[i]) << i;
    ResampleCurveOverIntervals(src, 5, 0.0, {{0.0, 1.0}}, dst);
    for (float v : dst) EXPECT_FLOAT_EQ(v, 0.0f) << "no old length reads the first point";
}

}  // namespace
