/*
 * Runs CheckMatchAgainstEdls on a conform state filled by hand and reads back its two outcomes:
 * the EDL text kept for the next update and the note about how the lists were used. The fixture
 * gives the state two picture paths and their lengths, and writes EDLs and change lists as real
 * files into a test folder. File names, spans and the order of handing in decide which EDL belongs
 * to which picture. Several tests check the same state again, so what an earlier check left in it
 * carries over unless they clear it.
 */
#include "conform/EdlCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conform/edl/EdlConfirm.h"

#include "EdlTestFolder.h"

namespace fs = std::filesystem;

namespace {

// An EDL of one picture event recorded from recordIn to recordOut.
std::string EdlRecording(const char* recordIn, const char* recordOut, const char* title) {
    // Source and record ranges are the same, so their lengths agree and nothing in the event
    // suggests a speed change.
    return std::string("TITLE: ") + title + "\r\nFCM: NON-DROP FRAME\r\n" +
           "001  A001     V     C        " + recordIn + " " + recordOut + " " + recordIn + " " + recordOut + "\r\n";
}

// One event covering `seconds` from 01:00:00:00 at 24.
std::string EdlSpanning(int seconds, const char* title) {
    // `seconds` has to stay below 60, the seconds field being the only one that varies; 20 gives
    // 01:00:20:00, which is 480 frames at 24.
    char out[16];
    std::snprintf(out, sizeof out, "01:00:%02d:00", seconds);
    return EdlRecording("01:00:00:00", out, title);
}

// Reads as a proper change list, but its single insert is 16 frames while the fixture's pictures
// differ by 240.
const char* const kCheckChangeList =
    "CHANGE LIST  Cut 4 vs Cut 3\n"
    "1.  +1+00  INSERT  Sc 2   01:00:02:00\n";

const char* const kNotUsedEdls = "the EDLs don't cover this picture - not used";
const char* const kNotUsedChangeList = "the change list don't cover this picture - not used";

class EdlCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the paths matter: no picture file is written, and the names "Cut 3" and "Cut 4" are
        // what the names of the lists are compared with.
        state_.currentPicturePath = (folder_.Path() / "Cut 3.mov").string();
        state_.newPicturePath = (folder_.Path() / "Cut 4.mov").string();
        // 24000/1001 rounds to 24, so an EDL of 10 seconds has the old picture's 240 frames and
        // one of 20 seconds the new one's 480.
        state_.result.fpsNum = 24000;
        state_.result.fpsDen = 1001;
        state_.result.oldFrames = 240;
        state_.result.newFrames = 480;
    }
    std::string Write(const std::string& name, const std::string& bytes) { return folder_.Write(name, bytes); }
    // Adds to the paths already handed in, so the order of the calls is the order of the EDLs.
    void HandIn(const std::string& name, const std::string& bytes) { state_.edlPaths.push_back(Write(name, bytes)); }

    EdlTestFolder folder_{"tl_edl_check_"};
    PictureConformState state_;
};

TEST_F(EdlCheckTest, AnEdlNamedAfterTheCurrentPictureIsItsOldEdl) {
    HandIn("Cut 3.edl", EdlSpanning(10, "CUT 3"));
    CheckMatchAgainstEdls(state_);
    // The only EDL belongs to the current picture, so there is none to keep for the next update
    // and no pair to check.
    EXPECT_EQ(state_.keptEdlText, "");
    EXPECT_EQ(state_.edlNote, "");
}

TEST_F(EdlCheckTest, AnEdlNamedAfterNeitherIsTheNewPicturesAndIsKept) {
    const std::string edl = EdlSpanning(20, "CUT 4");
    HandIn("from editorial.edl", edl);
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, edl);
    EXPECT_EQ(state_.edlNote, "its EDL is kept for the next update");

    // With an old EDL kept, or lying beside the current picture, the two are checked.
    state_.edlNote.clear();
    state_.currentEdlText = EdlSpanning(10, "CUT 3");
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, edl);
    EXPECT_EQ(state_.edlNote, kNotUsedEdls);

    state_.edlNote.clear();
    state_.currentEdlText.clear();
    // The kept text is empty now, so the old EDL can only come from this file; its extension in
    // capitals is accepted.
    Write("Cut 3.EDL", EdlSpanning(10, "CUT 3"));
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.edlNote, kNotUsedEdls);
}

TEST_F(EdlCheckTest, TwoUnnamedEdlsAreToldApartByTheirSpans) {
    const std::string shortCut = EdlSpanning(13, "A");  // 312 frames, nearer the current picture's 240
    const std::string longCut = EdlSpanning(20, "B");   // 480, the new one's
    // Both orders are tried, so that the place in the list cannot be what decides.
    for (bool longFirst : {true, false}) {
        state_.edlPaths.clear();
        HandIn("one.edl", longFirst ? longCut : shortCut);
        HandIn("two.edl", longFirst ? shortCut : longCut);
        CheckMatchAgainstEdls(state_);
        EXPECT_EQ(state_.keptEdlText, longCut) << longFirst;
        EXPECT_EQ(state_.edlNote, kNotUsedEdls);
    }
    // Spans run from the first record frame: 400 frames fit the new picture better than 250.
    const std::string late = EdlRecording("00:00:06:06", "00:00:16:16", "LATE");
    const std::string early = EdlRecording("01:00:00:00", "01:00:16:16", "EARLY");
    state_.edlPaths = {Write("one.edl", early), Write("two.edl", late)};
    CheckMatchAgainstEdls(state_);
    // EARLY runs 400 frames, LATE from frame 150 to 400 and so 250. Measured from zero instead,
    // LATE would end at 400 and look like the better fit for 480.
    EXPECT_EQ(state_.keptEdlText, early);
    // A tie keeps the first as the new one.
    state_.result.oldFrames = state_.result.newFrames = 360;
    // The spans are 312 and 480 frames against 360 for both pictures, so either pairing misses by
    // 48 + 120 = 168.
    state_.edlPaths = {Write("one.edl", shortCut), Write("two.edl", longCut)};
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, shortCut);
}

TEST_F(EdlCheckTest, NamesDecideBeforeSpans) {
    const std::string fitsOld = EdlSpanning(10, "A");
    const std::string fitsNew = EdlSpanning(20, "B");
    // The names are given without their extension, "x" standing for one that matches neither
    // picture. Where both files carry the same name, the second is the new one.
    struct Case {
        const char* first;
        const char* second;
        bool secondIsNew;
    };
    const Case cases[] = {
        {"x", "Cut 4", true},      {"Cut 3", "x", true},      {"Cut 4", "x", false},      {"x", "Cut 3", false},
        {"Cut 4", "Cut 4", true},  {"Cut 3", "Cut 3", true},  {"Cut 4", "Cut 3", false},
    };
    // Two folders, because some cases use the same file name twice.
    fs::create_directories(folder_.Path() / "first");
    fs::create_directories(folder_.Path() / "second");
    for (const Case& c : cases) {
        // The name's choice gets the EDL whose span fits the old picture: spans alone would pick the other.
        state_.edlPaths = {Write(std::string("first/") + c.first + ".edl", c.secondIsNew ? fitsNew : fitsOld),
                           Write(std::string("second/") + c.second + ".edl", c.secondIsNew ? fitsOld : fitsNew)};
        CheckMatchAgainstEdls(state_);
        // The new picture's EDL is the one fitting the old span in each case, so one expectation
        // serves them all.
        EXPECT_EQ(state_.keptEdlText, fitsOld) << c.first << " + " << c.second;
    }
    // One that does not read leaves the first as the new one.
    state_.edlPaths = {Write("x.edl", "no events here"), Write("y.edl", fitsNew)};
    CheckMatchAgainstEdls(state_);
    // Text without events is kept as it stands, and the note tells why the pair could not be
    // checked.
    EXPECT_EQ(state_.keptEdlText, "no events here");
    EXPECT_EQ(state_.edlNote, "an EDL can't be read (no picture events in this EDL)");
}

TEST_F(EdlCheckTest, AHandedInChangeListIsUsedAsOne) {
    HandIn("changes.txt", kCheckChangeList);
    CheckMatchAgainstEdls(state_);
    // A change list is not an EDL, so nothing is kept for the next update.
    EXPECT_EQ(state_.keptEdlText, "");
    EXPECT_EQ(state_.edlNote, kNotUsedChangeList);

    // It replaces the EDLs' note when they are not used.
    HandIn("new cut.edl", EdlSpanning(20, "CUT 4"));
    // This pair alone would leave the note about the EDLs, as in the tests above.
    state_.currentEdlText = EdlSpanning(10, "CUT 3");
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.edlNote, kNotUsedChangeList);

    // And an unreadable old EDL gives way to it.
    state_.currentEdlText = "nothing";
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.edlNote, kNotUsedChangeList);
}

TEST_F(EdlCheckTest, ChangeListsComeFromTheRunOrBesideTheNewPicture) {
    // The heading makes it a change list, but no numbered change follows.
    state_.currentChangeListText = "CHANGE LIST\nnothing to do\n";
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.edlNote, "the change list can't be read (no changes in this list)");

    state_.currentChangeListText.clear();
    state_.edlNote.clear();
    // Found by its name, which is that of the new picture; nothing was handed in.
    Write("Cut 4.txt", kCheckChangeList);
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.edlNote, kNotUsedChangeList);
}

TEST_F(EdlCheckTest, AnEdlBesideTheNewPictureCountsOnlyWhenNoneWasHandedIn) {
    const std::string beside = EdlSpanning(20, "BESIDE");
    Write("Cut 4.edl", beside);
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, beside);

    const std::string handed = EdlSpanning(21, "HANDED");
    HandIn("editorial.edl", handed);
    HandIn("empty.edl", "");
    HandIn("missing.edl", "");
    // The path stays in the list while its file is gone. Both the empty and the missing file are
    // passed over, leaving one EDL that goes before the one beside the picture.
    fs::remove(state_.edlPaths.back());
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, handed);
}

TEST_F(EdlCheckTest, AFailedMatchLeavesTheOutcomeAlone) {
    HandIn("cut.edl", EdlSpanning(20, "CUT 4"));
    // Any earlier outcome must survive a match that failed, even though an EDL was handed in.
    state_.result.status = PictureConform::MatchRatesDiffer;
    state_.keptEdlText = "kept before";
    state_.edlNote = "note before";
    CheckMatchAgainstEdls(state_);
    EXPECT_EQ(state_.keptEdlText, "kept before");
    EXPECT_EQ(state_.edlNote, "note before");
}

TEST(EdlCheckRateTest, TheWholeRateIsRounded) {
    EXPECT_EQ(NominalFrameRate(24000, 1001), 24);
    EXPECT_EQ(NominalFrameRate(30000, 1001), 30);
    EXPECT_EQ(NominalFrameRate(25, 1), 25);
    // 49/2 is 24.5 and rounds up.
    EXPECT_EQ(NominalFrameRate(49, 2), 25);
    // A zero denominator gives 0 instead of a division by zero.
    EXPECT_EQ(NominalFrameRate(25, 0), 0);
}

} // namespace
