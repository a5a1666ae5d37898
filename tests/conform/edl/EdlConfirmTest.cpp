#include "conform/edl/EdlConfirm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/conform/edl/EdlPairs.h"

using edlpairs::List;
using edlpairs::Match;
using edlpairs::Region;
using edlpairs::Shot;
using PictureConform::MatchRegion;
using PictureConform::MatchResult;

namespace {

// The new EDL shows the 100 clean frames of the match as the old one does,
// except the last `contradicted`, which it takes from the start of the shot.
EdlList NewCutContradicting(int32_t contradicted) {
    return List({Shot("A", 1000, 0, 100 - contradicted), Shot("A", 1000, 100 - contradicted, contradicted)});
}

void ExpectRegion(const MatchRegion& r, int32_t kind, int32_t newStart, int32_t newEnd, int32_t offset,
                  uint8_t ambiguous, uint8_t suspect, uint8_t reasons) {
    EXPECT_EQ(r.kind, kind);
    EXPECT_EQ(r.newStart, newStart);
    EXPECT_EQ(r.newEnd, newEnd);
    EXPECT_EQ(r.offset, offset);
    if (kind != PictureConform::RegionNew) {
        EXPECT_EQ(r.oldStart, newStart - offset);
        EXPECT_EQ(r.oldEnd, newEnd - offset);
    }
    EXPECT_EQ(r.ambiguous, ambiguous);
    EXPECT_EQ(r.suspect, suspect);
    EXPECT_EQ(r.reasons, reasons);
}

// A clean stretch 0-100, an ambiguous one 100-110 and one replaced in place
// 110-120, confirmed by the current cut's EDL and the new one given.
MatchResult ConfirmThreeStretches(const EdlList& fresh, EdlCheckResult& result) {
    const EdlList old = List({Shot("A", 1000, 0, 100), Shot("A", 1100, 100, 10), Shot("B", 5000, 110, 20)});
    const MatchResult match = Match(130, 120, {Region(0, 100, 0), Region(100, 110, 0, 0, 1), Region(110, 120, 0, 1)});
    return ConfirmMatchWithEdls(match, old, fresh, result);
}

}  // namespace

TEST(EdlConfirmTest, FortyEightCoveredCleanFramesAreEnough) {
    const EdlList old = List({Shot("A", 1000, 0, 100)});
    const MatchResult match = Match(100, 100, {Region(0, 100, 0)});
    EdlCheckResult result;
    result.note = "stale";
    MatchResult out = ConfirmMatchWithEdls(match, old, List({Shot("A", 1000, 0, 47)}), result);
    EXPECT_FALSE(result.used);
    EXPECT_EQ(result.note, "the EDLs don't cover this picture - not used");
    EXPECT_DOUBLE_EQ(result.agreement, 1.0);
    EXPECT_EQ(out.regions.size(), 1u);

    out = ConfirmMatchWithEdls(match, old, List({Shot("A", 1000, 0, 48)}), result);
    EXPECT_TRUE(result.used);
    EXPECT_EQ(result.note, "confirmed by the EDLs (100% agree; 0 frames pinned)");
    EXPECT_EQ(result.pinnedFrames, 0);
    EXPECT_EQ(result.flaggedFrames, 0);
    ASSERT_EQ(out.regions.size(), 1u);
    ExpectRegion(out.regions[0], 0, 0, 100, 0, 0, 0, 0);
    EXPECT_EQ(out.regions[0].strongFrames, 100);
    EXPECT_EQ(out.oldFrameRegion, std::vector<int32_t>(100, 0));
    EXPECT_EQ(out.oldFrameReused, std::vector<uint8_t>(100, 0));
    EXPECT_TRUE(out.removed.empty());
    EXPECT_TRUE(out.changePoints.empty());
    EXPECT_EQ(out.warnings, match.warnings) << "everything but the regions stays";
    EXPECT_EQ(out.passes, 2);

    // A failed match is handed back untouched, without a note.
    MatchResult failed = match;
    failed.status = PictureConform::MatchNotANewVersion;
    out = ConfirmMatchWithEdls(failed, old, List({Shot("A", 1000, 0, 100)}), result);
    EXPECT_EQ(out.status, PictureConform::MatchNotANewVersion);
    EXPECT_EQ(result.note, "");
    EXPECT_FALSE(result.used);
}

TEST(EdlConfirmTest, AgreementDecidesWhetherAndHowStronglyTheEdlsAreUsed) {
    const EdlList old = List({Shot("A", 1000, 0, 100)});
    const MatchResult match = Match(100, 100, {Region(0, 100, 0)});
    struct Case {
        int32_t contradicted;
        bool used;
        const char* note;
    };
    const Case cases[] = {
        {11, false, "the EDLs don't line up with the picture - not used"},
        {10, true, "the EDLs only partly agree (90%) - where they differ it is flagged"},
        {5, true, "the EDLs only partly agree (95%) - where they differ it is flagged"},
        {3, true, "the EDLs only partly agree (97%) - where they differ it is flagged"},
        {2, true, "confirmed by the EDLs (98% agree; 0 frames pinned, some disagree - flagged)"},
    };
    for (const Case& c : cases) {
        EdlCheckResult result;
        const MatchResult out = ConfirmMatchWithEdls(match, old, NewCutContradicting(c.contradicted), result);
        EXPECT_EQ(result.used, c.used) << c.contradicted;
        EXPECT_EQ(result.note, c.note);
        EXPECT_DOUBLE_EQ(result.agreement, (100 - c.contradicted) / 100.0);
        EXPECT_EQ(result.flaggedFrames, c.used ? c.contradicted : 0);
        if (!c.used) {
            EXPECT_EQ(out.regions.size(), 1u);
            continue;
        }
        // Contradicted clean frames keep the match's frame and become suspect: the EDL says otherwise.
        ASSERT_EQ(out.regions.size(), 2u) << c.contradicted;
        ExpectRegion(out.regions[0], 0, 0, 100 - c.contradicted, 0, 0, 0, 0);
        ExpectRegion(out.regions[1], 0, 100 - c.contradicted, 100, 0, 0, 1, 128);
        EXPECT_TRUE(out.changePoints.empty());
    }
}

TEST(EdlConfirmTest, WhatStrongAgreementPinsAndWhatItFlags) {
    // Frame 50 contradicted, the ambiguous stretch confirmed, the replaced one
    // shown from old 120-130.
    EdlCheckResult result;
    const MatchResult out = ConfirmThreeStretches(List({Shot("A", 1000, 0, 50), Shot("A", 1020, 50, 1),
                                                        Shot("A", 1051, 51, 49), Shot("A", 1100, 100, 10),
                                                        Shot("B", 5010, 110, 10)}),
                                                  result);
    EXPECT_TRUE(result.used);
    EXPECT_EQ(result.pinnedFrames, 20);
    EXPECT_EQ(result.flaggedFrames, 1);
    EXPECT_EQ(result.note, "confirmed by the EDLs (99% agree; 20 frames pinned, some disagree - flagged)");
    ASSERT_EQ(out.regions.size(), 4u);
    ExpectRegion(out.regions[0], 0, 0, 50, 0, 0, 0, 0);
    ExpectRegion(out.regions[1], 0, 50, 51, 0, 0, 1, 128);
    ExpectRegion(out.regions[2], 0, 51, 110, 0, 0, 0, 0);  // the pinned frames lose their ambiguity
    ExpectRegion(out.regions[3], 0, 110, 120, -10, 0, 0, 0);
    // Old frames 110-120 lost their region: a removal where old frame 109's region ends.
    ASSERT_EQ(out.removed.size(), 1u);
    EXPECT_EQ(out.removed[0].start, 110);
    EXPECT_EQ(out.removed[0].end, 120);
    ASSERT_EQ(out.changePoints.size(), 2u);
    EXPECT_EQ(out.changePoints[0].newFrame, 110);
    EXPECT_EQ(out.changePoints[0].removed, 0);
    EXPECT_EQ(out.changePoints[1].newFrame, 110);
    EXPECT_EQ(out.changePoints[1].removed, 1);
    EXPECT_EQ(out.oldFrameRegion[125], 3);
    EXPECT_EQ(out.oldFrameRegion[105], 2);
}

TEST(EdlConfirmTest, PartlyAgreeingEdlsFlagButPinNothing) {
    // 95 % clean agreement; the uncertain and the replaced stretch mapped elsewhere.
    EdlCheckResult result;
    const MatchResult out = ConfirmThreeStretches(List({Shot("A", 1000, 0, 40), Shot("A", 1000, 40, 5),
                                                        Shot("A", 1045, 45, 55), Shot("A", 1090, 100, 10),
                                                        Shot("B", 5010, 110, 10)}),
                                                  result);
    EXPECT_TRUE(result.used);
    EXPECT_EQ(result.pinnedFrames, 0);
    EXPECT_EQ(result.flaggedFrames, 5);
    EXPECT_EQ(result.note, "the EDLs only partly agree (95%) - where they differ it is flagged");
    ASSERT_EQ(out.regions.size(), 5u);
    ExpectRegion(out.regions[0], 0, 0, 40, 0, 0, 0, 0);
    ExpectRegion(out.regions[1], 0, 40, 45, 0, 0, 1, 128);
    ExpectRegion(out.regions[2], 0, 45, 100, 0, 0, 0, 0);
    ExpectRegion(out.regions[3], 0, 100, 110, 0, 1, 1, 128);  // keeps its ambiguity, gains the suspicion
    ExpectRegion(out.regions[4], 1, 110, 120, 0, 0, 1, 128);
}

TEST(EdlConfirmTest, NewMaterialByTheEdlsAndUncoveredFrames) {
    // Frames 0-60 clean and confirmed; 60-80 clean but new material by the EDLs;
    // 80-90 uncertain and new material; 90-100 replaced in place, new material; 100-120 past the EDL.
    const EdlList old = List({Shot("A", 1000, 0, 80), Shot("A", 1080, 80, 10), Shot("A", 1090, 90, 10),
                              Shot("A", 1100, 100, 10), Shot("A", 1110, 110, 10)});
    const EdlList fresh = List({Shot("A", 1000, 0, 60), Shot("N", 0, 60, 20), Shot("N", 20, 80, 10),
                                Shot("N", 30, 90, 10)});
    const MatchResult match = Match(120, 120, {Region(0, 80, 0), Region(80, 90, 0, 0, 0, 1), Region(90, 100, 0, 1),
                                               Region(100, 110, 0, 0, 1), Region(110, 120, 0, 3)});
    EdlCheckResult result;
    const MatchResult out = ConfirmMatchWithEdls(match, old, fresh, result);
    EXPECT_TRUE(result.used);
    EXPECT_DOUBLE_EQ(result.agreement, 1.0);
    EXPECT_EQ(result.flaggedFrames, 20);
    ASSERT_EQ(out.regions.size(), 5u);
    ExpectRegion(out.regions[0], 0, 0, 60, 0, 0, 0, 0);
    ExpectRegion(out.regions[1], 0, 60, 80, 0, 0, 1, 128);
    ExpectRegion(out.regions[2], 1, 80, 100, 0, 0, 0, 0);
    ExpectRegion(out.regions[3], 0, 100, 110, 0, 1, 0, 0);  // not covered: as the match said
    ExpectRegion(out.regions[4], 3, 110, 120, 0, 0, 0, 0);
    EXPECT_EQ(out.changePoints.size(), 2u) << "at 110 (new material) and the removal of old 110-120";
}

TEST(EdlConfirmTest, OldFramesShownTwiceAreMarkedReused) {
    // The new cut repeats the current one's 50 frames; the EDLs say so too.
    const EdlList old = List({Shot("A", 1000, 0, 50)});
    const EdlList fresh = List({Shot("A", 1000, 0, 50), Shot("A", 1000, 50, 50)});
    const MatchResult match = Match(50, 100, {Region(0, 50, 0), Region(50, 100, 50)});
    EdlCheckResult result;
    const MatchResult out = ConfirmMatchWithEdls(match, old, fresh, result);
    EXPECT_TRUE(result.used);
    ASSERT_EQ(out.regions.size(), 2u);
    EXPECT_EQ(out.oldFrameReused, std::vector<uint8_t>(50, 1));
    EXPECT_EQ(out.oldFrameRegion, std::vector<int32_t>(50, 0)) << "the first of equals owns them";
    EXPECT_EQ(out.regions[1].primary, 0);
}

TEST(EdlConfirmTest, ALiftInsideAShotIsPlacedWhereTheEdlsPutIt) {
    // One second (24 frames) lifted at old frame 300 of a long shot. The match
    // alone puts the cut 6 frames early and flags those frames; correct EDLs of
    // both cuts must pin them, not line up a second off and keep the lift.
    const EdlList old = List({Shot("A", 1000, 0, 600)});
    const EdlList fresh = List({Shot("A", 1000, 0, 300), Shot("A", 1324, 300, 276)});
    const MatchResult match =
        Match(600, 576, {Region(0, 294, 0), Region(294, 300, -24, 0, 0, 1), Region(300, 576, -24)});
    EdlCheckResult result;
    const MatchResult out = ConfirmMatchWithEdls(match, old, fresh, result);
    EXPECT_EQ(result.note, "confirmed by the EDLs (100% agree; 6 frames pinned)");
    EXPECT_EQ(result.flaggedFrames, 0);
    ASSERT_EQ(out.regions.size(), 2u);
    ExpectRegion(out.regions[0], 0, 0, 300, 0, 0, 0, 0);
    ExpectRegion(out.regions[1], 0, 300, 576, -24, 0, 0, 0);
    ASSERT_EQ(out.removed.size(), 1u);
    EXPECT_EQ(out.removed[0].start, 300);
    EXPECT_EQ(out.removed[0].end, 324);
}
