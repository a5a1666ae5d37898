// The picture change list and history entry texts, reading them back, and
// restoring the last update's notes when its picture is loaded again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "UpdateFixture.h"
#include "conform/NewCutMapping.h"
#include "conform/update/ChangeHistory.h"
#include "tests/conform/CutFixtures.h"
#include "tests/common/TestProject.h"

namespace {

using namespace cutfixture;

// One region of every kind and a removed range; no change points.
PictureConform::MatchResult EveryKind() {
    PictureConform::MatchResult m;
    m.fpsNum = 24000;
    m.fpsDen = 1001;
    m.oldFrames = 300;
    m.newFrames = 320;
    // The two ids pin the hexadecimal form: the first must keep its leading zeros to fill 16
    // digits, and the second sets every bit, so a signed conversion would show.
    m.oldContentId = 0x00ab12cd34ef5678ull;
    m.newContentId = 0xffffffffffffffffull;
    // The quotes and the backslash in the file names must come out escaped, or the text would not
    // be valid JSON. Each quote gets a backslash before it and the single backslash is doubled.
    m.oldFile = "reel \"1\" v1.mov";
    m.newFile = "reel1\\v2.mov";
    m.oldStartTimecode = "01:00:00:00";
    m.newStartTimecode = "";
    // The quality members go only into a region of type "matched". The mean of 0.91234 is written
    // with four decimals, as 0.9123.
    PictureConform::MatchRegion matched = Matched(0, 100, 0);
    matched.ambiguous = 1;
    matched.strongFrames = 88;
    matched.meanNcc = 0.91234;
    PictureConform::MatchRegion same = Replaced(100, 150, 0);
    same.large = 1;
    m.regions = {matched, same, Retimed(150, 200, 150, 190), NewMaterial(200, 260)};
    // A removed range has no place in the new picture, so the writer appends it to the regions
    // array as a fifth entry of type "removed" that carries old frames only.
    m.removed = {{190, 300}};
    m.coverage = 0.8125;
    m.passes = 2;
    m.maskPixels = 512;
    m.irregularFrames = 3;
    m.warnings = {"a \"short\" picture", "b"};
    return m;
}

// Member order, spacing and line breaks are all part of this expectation. Each region type has its
// own set of members: an offset appears for matched and same-timing regions, a retimed one gives
// its two ranges, and a new one has no old range at all.
const char* const kEveryKindText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"fps\": { \"num\": 24000, \"den\": 1001 },\n"
    "  \"old\": { \"frames\": 300, \"contentId\": \"00ab12cd34ef5678\", \"file\": \"reel \\\"1\\\" v1.mov\", "
    "\"startTimecode\": \"01:00:00:00\" },\n"
    "  \"new\": { \"frames\": 320, \"contentId\": \"ffffffffffffffff\", \"file\": \"reel1\\\\v2.mov\", "
    "\"startTimecode\": \"\" },\n"
    "  \"regions\": [\n"
    "    { \"type\": \"matched\", \"new\": [0, 100], \"old\": [0, 100], \"offset\": 0, \"primary\": true, "
    "\"ambiguous\": true, \"suspect\": false, \"strongFrames\": 88, \"meanNcc\": 0.9123 },\n"
    "    { \"type\": \"replaced_same_timing\", \"new\": [100, 150], \"old\": [100, 150], \"offset\": 0, "
    "\"large\": true },\n"
    "    { \"type\": \"replaced_retimed\", \"new\": [150, 200], \"old\": [150, 190] },\n"
    "    { \"type\": \"new\", \"new\": [200, 260] },\n"
    "    { \"type\": \"removed\", \"old\": [190, 300] }\n"
    "  ],\n"
    "  \"changePoints\": [ ],\n"
    "  \"stats\": { \"coverage\": 0.8125, \"passes\": 2, \"maskPixels\": 512, \"irregularFrames\": 3, \"warnings\": "
    "[\"a \\\"short\\\" picture\", \"b\"] }\n"
    "}\n";

class ChangeHistoryTest : public PictureUpdateFixture {};

// Compares whole strings, so a change to the writer that only moves a space or adds a member fails
// here and needs the template changed with it.
TEST_F(ChangeHistoryTest, TheChangeListMatchesItsTemplateByteForByte) {
    EXPECT_EQ(WritePictureChangeList(EveryKind()), kEveryKindText);
}

TEST_F(ChangeHistoryTest, ChangePointsAndTheEntryLine) {
    PictureConform::MatchResult m = Cut(0, {});
    // The values of a change point are the new frame, the removed flag and the old range. {12, 1,
    // 3, 7} is written as kind "removed" with oldRange [3, 7], while {40, 0, 0, 0} becomes an
    // "edit" and its old range is left out.
    m.changePoints = {{12, 1, 3, 7}, {40, 0, 0, 0}};
    const std::string list = WritePictureChangeList(m);
    // With no regions the array still gets its inner line break, which leaves a blank line between
    // the brackets. An empty changePoints array, by contrast, stays on one line.
    EXPECT_NE(list.find("  \"regions\": [\n\n  ],\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  \"changePoints\": [ { \"newFrame\": 12, \"kind\": \"removed\", \"oldRange\": [3, 7] }, "
                        "{ \"newFrame\": 40, \"kind\": \"edit\" } ],\n"),
              std::string::npos)
        << list;
    // The list is embedded as it stands, including its final line break, so the closing brace of
    // the entry follows on a line of its own. Both offsets are written with six decimals.
    EXPECT_EQ(WriteConformHistoryEntry(m, 12.5, "2026-11-02 14:05", 2.25),
              "{ \"off\": 12.500000, \"oldOff\": 2.250000, \"when\": \"2026-11-02 14:05\", \"map\": " + list + "}");
    // NaN has no form in JSON, so an unknown old offset is written as the new one. The first 56
    // characters reach just past the "map" key, which leaves the list itself out of the
    // comparison.
    EXPECT_EQ(WriteConformHistoryEntry(m, 1.5, "", std::numeric_limits<double>::quiet_NaN()).substr(0, 56),
              "{ \"off\": 1.500000, \"oldOff\": 1.500000, \"when\": \"\", \"map\"");
}

TEST_F(ChangeHistoryTest, AnEntryReadsBackItsMatch) {
    const PictureConform::MatchResult written = EveryKind();
    PictureConform::MatchResult m;
    double off = 0.0, oldOff = 0.0;
    ASSERT_TRUE(ReadConformHistoryEntry(WriteConformHistoryEntry(written, 12.345678, "now", 3.5), m, off, &oldOff));
    // The reader passes the offset through a float, so the expected value is the float widened to
    // double and not the 12.345678 that was written. The old offset of 3.5 is exact in both types
    // and cannot show this.
    EXPECT_EQ(off, static_cast<double>(12.345678f));
    EXPECT_EQ(oldOff, 3.5);
    EXPECT_EQ(m.fpsNum, 24000);
    EXPECT_EQ(m.fpsDen, 1001);
    EXPECT_EQ(m.oldFrames, 300);
    EXPECT_EQ(m.newFrames, 320);
    EXPECT_EQ(m.oldFile, written.oldFile);
    EXPECT_EQ(m.newFile, written.newFile);
    EXPECT_EQ(m.oldStartTimecode, "01:00:00:00");
    // Five entries were written to the regions array but four come back here: the "removed" one
    // returns to the removed list, checked below.
    ASSERT_EQ(m.regions.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const PictureConform::MatchRegion &a = m.regions[i], &b = written.regions[i];
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.newStart, b.newStart);
        EXPECT_EQ(a.newEnd, b.newEnd);
        // The text of a new region holds no old range, so whatever the source region had there
        // comes back as 0. Flags that a region type does not write, such as ambiguous on a
        // replaced one, also read as 0 and so still agree with the source.
        EXPECT_EQ(a.oldStart, b.kind == PictureConform::RegionNew ? 0 : b.oldStart);
        EXPECT_EQ(a.oldEnd, b.kind == PictureConform::RegionNew ? 0 : b.oldEnd);
        EXPECT_EQ(a.ambiguous, b.ambiguous);
        EXPECT_EQ(a.large, b.large);
        EXPECT_EQ(a.strongFrames, 0) << "not read back";
    }
    EXPECT_EQ(m.regions[0].primary, 1);
    ASSERT_EQ(m.removed.size(), 1u);
    EXPECT_EQ(m.removed[0].start, 190);
    EXPECT_EQ(m.removed[0].end, 300);
    // Reading does not build the per-frame lookup. Code that needs it has to call
    // RebuildMatchLookups on the match it read.
    EXPECT_TRUE(m.oldFrameRegion.empty());

    PictureConform::MatchResult c = Cut(10, {});
    c.changePoints = {{12, 1, 3, 7}, {40, 0, 0, 0}};
    // The old offset is optional for the caller: a null pointer is accepted and the entry still
    // reads.
    ASSERT_TRUE(ReadConformHistoryEntry(WriteConformHistoryEntry(c, 0.0, "", 0.0), m, off, nullptr));
    ASSERT_EQ(m.changePoints.size(), 2u);
    EXPECT_EQ(m.changePoints[0].removed, 1);
    EXPECT_EQ(m.changePoints[0].oldEnd, 7);
    EXPECT_EQ(m.changePoints[1].newFrame, 40);
    EXPECT_EQ(m.changePoints[1].removed, 0);
}

TEST_F(ChangeHistoryTest, MissingMembersTakeTheirDefaults) {
    // This entry leaves out or misspells members one at a time. The rate of 25.9 is cut down to 25
    // and its absent denominator becomes 1, while the unknown region type falls back to new
    // picture instead of failing the whole entry.
    const std::string text =
        "{ \"off\": 4, \"map\": { \"fps\": { \"num\": 25.9 }, \"regions\": ["
        "{ \"type\": \"mystery\", \"new\": [5, 9] }, { \"type\": \"matched\", \"new\": [0, 5], \"old\": [0, 5], "
        "\"primary\": 1, \"suspect\": true } ], \"changePoints\": [ { \"kind\": \"Removed\", \"oldRange\": [1, 2] } ] } }";
    PictureConform::MatchResult m;
    // The old offset starts at -1, so the 4.0 expected below can only have been put there by the
    // reader.
    double off = 0.0, oldOff = -1.0;
    ASSERT_TRUE(ReadConformHistoryEntry(text, m, off, &oldOff));
    EXPECT_EQ(off, 4.0);
    EXPECT_EQ(oldOff, 4.0) << "a missing oldOff is off";
    EXPECT_EQ(m.fpsNum, 25);
    EXPECT_EQ(m.fpsDen, 1);
    ASSERT_EQ(m.regions.size(), 2u);
    EXPECT_EQ(m.regions[0].kind, PictureConform::RegionNew);
    EXPECT_EQ(m.regions[0].primary, 1) << "a missing primary is primary";
    EXPECT_EQ(m.regions[1].kind, PictureConform::RegionMatched);
    EXPECT_EQ(m.regions[1].primary, 1) << "a primary that is no boolean is primary";
    EXPECT_EQ(m.regions[1].suspect, 1);
    ASSERT_EQ(m.changePoints.size(), 1u);
    EXPECT_EQ(m.changePoints[0].removed, 0) << "only exactly \"removed\" counts";
    // The range [1, 2] was in the text, but it is taken over only for a removed change point, so
    // it stays 0 here.
    EXPECT_EQ(m.changePoints[0].oldStart, 0);

    // An oldOff that is present with the wrong type is treated differently from an absent one: it
    // does not fall back to off, which is 2 here, but becomes 0.
    ASSERT_TRUE(ReadConformHistoryEntry("{ \"off\": 2, \"oldOff\": \"x\", \"map\": { \"fps\": { \"num\": 24 } } }", m, off,
                                        &oldOff));
    EXPECT_EQ(oldOff, 0.0) << "an oldOff that is no number reads as 0";
    ASSERT_TRUE(ReadConformHistoryEntry("{ \"oldOff\": null, \"map\": { \"fps\": { \"num\": 24 } } }", m, off, &oldOff));
    // This entry has no off either, and that reads as 0 without refusing the entry.
    EXPECT_EQ(off, 0.0);
    EXPECT_EQ(oldOff, 0.0);
}

TEST_F(ChangeHistoryTest, UnusableEntriesAreRefused) {
    PictureConform::MatchResult m;
    double off = 0.0;
    // An entry needs a map object with a usable frame rate. An absent denominator is taken as 1,
    // but a written 0 is refused. A numerator of 0.5 is cut to 0 before the check and is refused
    // as well.
    for (const char* text : {"", "not json", "[1, 2]", "{ \"off\": 1 }", "{ \"map\": 3 }",
                             "{ \"map\": { \"fps\": { \"num\": 24, \"den\": 0 } } }",
                             "{ \"map\": { \"fps\": { \"num\": 0.5, \"den\": 1 } } }", "{ \"map\": { } }"})
        EXPECT_FALSE(ReadConformHistoryEntry(text, m, off, nullptr)) << text;
}

TEST_F(ChangeHistoryTest, FrameCountsBeyondADayOrBelowZeroAreRefused) {
    struct Case {
        const char* fps;
        const char* side;
        const char* frames;
        bool read;
    };
    // The limit is the number of whole frames in 86400 seconds. At 24 fps that is 2073600, and one
    // more is refused. At 30000/1001 it is 2589410.59, so 2589410 still reads. For the absurd rate
    // of 1000000 the limit is 20736000, which is 86400 times 240, so the rate counts as at most
    // 240 here. The 5e12 case does not fit in 32 bits.
    const Case cases[] = {
        {"\"num\": 24", "old", "2073600", true},
        {"\"num\": 24", "old", "2073601", false},
        {"\"num\": 24", "new", "2073601", false},
        {"\"num\": 24", "old", "2000000000", false},
        {"\"num\": 24", "old", "5e12", false},
        {"\"num\": 24", "new", "-1", false},
        {"\"num\": 30000, \"den\": 1001", "old", "2589410", true},
        {"\"num\": 30000, \"den\": 1001", "old", "2589411", false},
        {"\"num\": 1000000", "old", "20736000", true},
        {"\"num\": 1000000", "old", "20736001", false},
    };
    PictureConform::MatchResult m;
    double off = 0.0;
    for (const Case& c : cases) {
        // Each text names one side only. The other side is absent, which does not stop an entry
        // from reading.
        const std::string text = std::string("{ \"map\": { \"fps\": { ") + c.fps + " }, \"" + c.side +
                                 "\": { \"frames\": " + c.frames + " } } }";
        EXPECT_EQ(ReadConformHistoryEntry(text, m, off, nullptr), c.read) << text;
    }
}

// Starts each test with a stored update but no record of it in memory, as after opening a project.
// The base SetUp has already opened "reel1 v2.mov" at 10 s, which fits the newest entry.
class RestoreNotesTest : public PictureUpdateFixture {
protected:
    void SetUp() override {
        PictureUpdateFixture::SetUp();
        PictureConform::MatchResult m = Cut(500, {Matched(0, 200, 0), NewMaterial(200, 248), Matched(248, 500, 48)});
        m.newFile = "reel1 v2.mov";
        m.changePoints = {{200, 0, 0, 0}, {248, 0, 0, 0}};
        // The newest entry is the last one. The first is unreadable on purpose, so a restore that
        // began at the front of the list would fail these tests.
        model_.conformHistory = {"{ \"map\": 1 }", WriteConformHistoryEntry(m, 10.0, "", 4.0)};
        // The count of events to check is not part of the history entry. It is taken from the
        // flags in the model, and this one flagged event supplies the "1 to check" of the restored
        // summary.
        model_.events.resize(1);
        model_.events[0].conformFlags = ConformRetimed;
    }
};

TEST_F(RestoreNotesTest, ReopeningRestoresTheNotesDismissed) {
    // The folder differs from the fixture's, because only the file name is compared with the
    // entry. The start is off by 0.0005 s, which is still within the tolerance.
    OpenPicture("/elsewhere/reel1 v2.mov", 10.0005f);
    RestoreLastPictureUpdate(context_.model);
    const LastPictureUpdate& last = GetLastPictureUpdate();
    ASSERT_TRUE(last.valid);
    EXPECT_TRUE(last.noteDismissed);
    EXPECT_EQ(last.newPicturePath, "/elsewhere/reel1 v2.mov");
    ASSERT_EQ(last.shotNotes.size(), 1u);
    // The note is placed from the offset stored in the entry, 10.0, and not from the 10.0005 at
    // which the picture was opened. New frame 200 at 24 fps then lies at 18.333 s.
    EXPECT_FLOAT_EQ(last.shotNotes[0].start, 10.0f + 200.0f / 24.0f);
    EXPECT_EQ(last.summary, "Picture updated - 2 changes, 0:02 new, 1 to check");
    SyncConformActivity(context_);
    EXPECT_TRUE(GetActivityNotes().empty()) << "a restored update does not pop its note up";
}

TEST_F(RestoreNotesTest, OnlyTheNewestEntryOfThisPictureAtItsStartRestores) {
    struct Case {
        const char* path;
        float start;
        bool restored;
    };
    // A start that is 0.002 s off is refused in both directions, so the tolerance lies between
    // that and the 0.0005 s accepted above. The empty path also leaves the player with no picture
    // loaded.
    const std::vector<Case> cases = {
        {"/pictures/reel1 v2.mov", 10.0f, true},   {"/pictures/reel1 v2.mov", 10.002f, false},
        {"/pictures/reel1 v2.mov", 9.998f, false}, {"/pictures/reel1 v3.mov", 10.0f, false},
        {"", 10.0f, false},
    };
    for (const Case& c : cases) {
        // Without this reset the record restored by the first case would still be valid for the
        // second, which has the same path and expects nothing.
        ResetLastPictureUpdate();
        OpenPicture(c.path, c.start);
        RestoreLastPictureUpdate(context_.model);
        EXPECT_EQ(GetLastPictureUpdate().valid, c.restored) << c.path << " at " << c.start;
    }
}

TEST_F(RestoreNotesTest, APendingUpdateOrNotesAlreadyThereAreLeftAlone) {
    // This writes a valid record for the open picture with no notes in it. The history entry would
    // give one note, so an empty list afterwards shows that the restore did not replace the
    // record.
    WriteShotNotes(context_.model, Cut(10, {}), 0.0, 0.0, GetVideoPlayer().currentPath);
    RestoreLastPictureUpdate(context_.model);
    EXPECT_TRUE(GetLastPictureUpdate().shotNotes.empty()) << "the notes already there stay";

    OpenPicture("/pictures/other.mov", 10.0f);
    // The pending check has to come before the comparison of pictures. The open picture is already
    // another one, yet the record survives until the flag is cleared.
    GetPictureUpdate().pending = true;
    RestoreLastPictureUpdate(context_.model);
    EXPECT_TRUE(GetLastPictureUpdate().valid) << "nothing happens while an update waits";
    GetPictureUpdate().pending = false;
    RestoreLastPictureUpdate(context_.model);
    EXPECT_FALSE(GetLastPictureUpdate().valid) << "another picture empties the record";

    OpenPicture("/pictures/reel1 v2.mov", 10.0f);
    // After the swap the readable entry is the older one. The restore does not go back to it,
    // since it describes an earlier update than the last.
    std::swap(model_.conformHistory[0], model_.conformHistory[1]);
    RestoreLastPictureUpdate(context_.model);
    EXPECT_FALSE(GetLastPictureUpdate().valid) << "an unreadable newest entry restores nothing";
}

}  // namespace
