/*
 * Checks how change lists are recognised and parsed: the wording that tells one from an EDL, the
 * verbs and footage amounts, and the length and direction given to each change. The parsing tests
 * wrap a few lines in ChangeReport and pass the text through ReadChanges, which parses at 24
 * frames a second. At that rate 01:00:00:00 is frame 86400, the base of the expected record
 * frames. The inclusive flag says whether the end timecode on a following line counts as part of
 * the change.
 */
#include "conform/edl/ChangeListReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A change report as editing systems print it: a heading, a column line, then
// numbered changes, each followed by a line with its end timecode.
std::string ChangeReport(const std::vector<std::string>& lines, const char* lineEnd = "\r\n") {
    std::string text = std::string("CHANGE LIST  Reel 1 v12 vs Reel 1 v11") + lineEnd + lineEnd +
                       "  #    CHANGE   FT+FR    DESCRIPTION          START        END" + lineEnd;
    for (const std::string& l : lines) text += l + lineEnd;
    return text;
}

// ParseChangeList must return true exactly when it found a change, and each call checks that here.
// The message starts empty, so what reaches the caller's error string comes from this parse alone;
// it can be set even when the parse succeeds.
std::vector<ChangeRecord> ReadChanges(const std::string& text, bool inclusive, std::string* error = nullptr) {
    std::vector<ChangeRecord> changes;
    std::string message;
    const bool ok = ParseChangeList(text, 24, inclusive, changes, message);
    EXPECT_EQ(ok, !changes.empty());
    if (error) *error = message;
    return changes;
}

TEST(ChangeListReaderTest, TheWordingTellsAChangeListFromAnEdl) {
    // LENGTHEN in an EDL comment is not enough; further down a verb counts because it stands
    // behind a numbered footage amount, in capitals or not.
    EXPECT_FALSE(LooksLikeChangeList("TITLE: R1\nFCM: NON-DROP FRAME\n* LENGTHEN THE TAIL\n"));
    EXPECT_TRUE(LooksLikeChangeList("TITLE: R1\nFCM: NON-DROP FRAME\nChange List for R1\n"));
    EXPECT_TRUE(LooksLikeChangeList("Picture changes - do this in order\n"));
    EXPECT_TRUE(LooksLikeChangeList("3. +0+12 shorten\n"));
    EXPECT_TRUE(LooksLikeChangeList("3. +0+12 Lengthen\n"));
    EXPECT_FALSE(LooksLikeChangeList("001  AX  V  C  01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"));
    EXPECT_FALSE(LooksLikeChangeList(""));
    // Only the head decides.
    const std::string late = std::string(20000 - 10, ' ') + "CHANGE LIST";
    // 19990 blanks and the 11 characters of the heading end at character 20001, one too far;
    // without the first blank the heading ends at 20000 and is seen.
    EXPECT_FALSE(LooksLikeChangeList(late));
    EXPECT_TRUE(LooksLikeChangeList(late.substr(1)));
}

TEST(ChangeListReaderTest, VerbsAndFootageAmounts) {
    EXPECT_TRUE(IsChangeVerb("insert"));
    EXPECT_TRUE(IsChangeVerb("Add"));
    EXPECT_TRUE(IsChangeVerb("TRIM"));
    EXPECT_FALSE(IsChangeVerb("INSERTS"));
    EXPECT_FALSE(IsChangeVerb(""));
    // Feet times 16 plus frames: 3 * 16 + 8 = 56. The sign is dropped, so -1+00 gives 16.
    EXPECT_EQ(ParseFeetFrames("+3+08", 16), 56);
    EXPECT_EQ(ParseFeetFrames("-1+00", 16), 16);
    EXPECT_EQ(ParseFeetFrames("12+15", 16), 207);
    // Both feet counts are beyond 64 bits, and the result must not depend on how many digits too
    // many there are.
    EXPECT_EQ(ParseFeetFrames("+99999999999999999999999+1", 16), ParseFeetFrames("+99999999999999999999+1", 16));
}

TEST(ChangeListReaderTest, ChangeLinesAreNumberedWithAPeriod) {
    const std::string text = ChangeReport({"12  INSERT  +1+00  Sc 4        01:00:10:00",
                                           "_ 12.  +1+00  INSERT  Sc 4     01:00:20:00",
                                           "",
                                           "12.a  +1+00  INSERT  Sc 4      01:00:30:00"});
    const std::vector<ChangeRecord> changes = ReadChanges(text, true);
    // Only the second line counts: the first number has no period and 12.a has a letter behind it,
    // while the leading underscore does no harm.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].addsMaterial);
    EXPECT_EQ(changes[0].recordFrame, 86400 + 20 * 24);
    EXPECT_EQ(changes[0].length, 16);
}

TEST(ChangeListReaderTest, TheVerbOrTheSignGivesTheDirection) {
    const std::string text = ChangeReport({"1.  +3+08  INSERT   Sc 1 tk 2       01:00:01:00",
                                           "2.  -1+00  MOVE     Sc 2            01:00:02:00",
                                           "3.  +0+04  MOVE     Sc 3            01:00:03:00",
                                           "4.  0+04   TRIM     Sc 4 head       01:00:04:00",
                                           "5.  +0+04  SHORTEN  Sc 5            01:00:05:00",
                                           "6.  -0+02  Extend   Sc 6            01:00:06:00",
                                           "7.  +0+03  Remove   Sc 7            01:00:07:00",
                                           "8.  +0+03  TRIM     then ADD        01:00:08:00"});
    const std::vector<ChangeRecord> changes = ReadChanges(text, true);
    // Change 4, whose amount has no sign, is left out, so second 4 is missing below. The verb
    // outweighs the sign: SHORTEN removes in spite of +0+04 and Extend adds in spite of -0+02.
    // MOVE says neither, so its sign decides.
    ASSERT_EQ(changes.size(), 7u);
    const bool adds[] = {true, false, true, false, true, false, true};
    const int64_t lengths[] = {56, 16, 4, 4, 2, 3, 3};
    const int64_t seconds[] = {1, 2, 3, 5, 6, 7, 8};
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].addsMaterial, adds[i]) << i;
        EXPECT_EQ(changes[i].length, lengths[i]) << i;
        EXPECT_EQ(changes[i].recordFrame, 86400 + seconds[i] * 24) << i;
    }
}

TEST(ChangeListReaderTest, AmountsCountOnlyInTheirShapes) {
    // Each change is followed by another, so only its amount can give it a length.
    const std::string text = ChangeReport({"1.  +12            INSERT  Sc 1   01:00:01:00",
                                           "2.  +0+           INSERT  Sc 2   01:00:02:00",
                                           "3.  +3a+08        INSERT  Sc 3   01:00:03:00",
                                           "4.  +00:00:02:005 INSERT  Sc 4   01:00:04:00",
                                           "5.  +00:00:01:00  INSERT  Sc 5   01:00:05:00",
                                           "6.  +0+00         INSERT  Sc 6   01:00:06:00"});
    const std::vector<ChangeRecord> changes = ReadChanges(text, false);
    // Change 5 alone is left, its timecode amount of one second being 24 frames. A lone number, a
    // missing frame count, a stray letter, three frame digits and an amount of zero give no
    // length, and a change without a length is dropped.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].recordFrame, 86400 + 5 * 24);
    EXPECT_EQ(changes[0].length, 24);
}

TEST(ChangeListReaderTest, TheNextLineEndsAChange) {
    const std::string text = ChangeReport({"1.  +00:00:02:00  LENGTHEN  Sc 9    01:00:10:00",
                                           "        01:00:09:00   01:00:12:00   01:00:20:00"});
    const std::vector<ChangeRecord> inclusive = ReadChanges(text, true);
    ASSERT_EQ(inclusive.size(), 1u);
    // The end 01:00:12:00 lies 48 frames after the record timecode; an inclusive end counts its
    // own frame too, which makes 49.
    EXPECT_EQ(inclusive[0].length, 49);
    const std::vector<ChangeRecord> exclusive = ReadChanges(text, false);
    ASSERT_EQ(exclusive.size(), 1u);
    EXPECT_EQ(exclusive[0].length, 48);
    EXPECT_EQ(exclusive[0].recordFrame, 86400 + 240);

    // Without an amount the end nearest the record timecode wins; a tie goes to the earlier token.
    const std::vector<ChangeRecord> nearest =
        ReadChanges(ChangeReport({"1.  DELETE  Sc 9    01:00:10:00", "   01:00:09:20  01:00:13:00  01:00:11:00  01:00:11:00"}),
                    false);
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_FALSE(nearest[0].addsMaterial);
    // 01:00:09:20 is only 4 frames away but lies before the change, so 01:00:11:00 is taken: 24
    // frames.
    EXPECT_EQ(nearest[0].length, 24);

    // An end on the record timecode itself is the change's one frame.
    const std::vector<ChangeRecord> single =
        ReadChanges(ChangeReport({"1.  DELETE  Sc 9    01:00:10:00", "   01:00:10:00  01:00:11:00"}), true);
    ASSERT_EQ(single.size(), 1u);
    // From the record timecode to itself is 0 frames, plus one for the inclusive end; taking
    // 01:00:11:00 would give 25.
    EXPECT_EQ(single[0].length, 1);
}

TEST(ChangeListReaderTest, AChangeFollowedByAChangeTakesItsAmount) {
    const std::string text = ChangeReport({"1.  +0+08  INSERT   Sc 1   01:00:01:00",
                                           "2.         DELETE   Sc 2   01:00:02:00",
                                           "3.         DELETE   Sc 3   01:00:03:00",
                                           "      01:00:03:12"},
                                          "\r");
    const std::vector<ChangeRecord> changes = ReadChanges(text, false);
    // Change 2 has no amount, and no end either since change 3 follows at once, so it is dropped.
    // Change 3 gets its 12 frames from 01:00:03:12.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].length, 8);
    EXPECT_EQ(changes[1].recordFrame, 86400 + 72);
    EXPECT_EQ(changes[1].length, 12);
}

TEST(ChangeListReaderTest, ChangesWithoutRecordTimecodesReportTheLastOne) {
    std::string error;
    // Frame 30 does not exist at 24, so change 3 has no record timecode either; the message names
    // the later change 7.
    EXPECT_TRUE(ReadChanges(ChangeReport({"3.  +0+08  INSERT  Sc 1  01:00:01:30",
                                          "7.  +0+08  INSERT  Sc 2"}),
                            false, &error)
                    .empty());
    EXPECT_EQ(error, "event 7: no record timecode");

    // Change 8 reads, so the parse succeeds, yet the message about change 7 is still given,
    // without its leading zeros.
    EXPECT_EQ(ReadChanges(ChangeReport({"007.  +0+08  INSERT  Sc 1", "8.  +0+08  INSERT  Sc 2  01:00:01:00"}),
                          false, &error)
                  .size(),
              1u);
    EXPECT_EQ(error, "event 7: no record timecode");
    EXPECT_TRUE(ReadChanges(ChangeReport({"000.  +0+08  INSERT  Sc 1"}), false, &error).empty());
    EXPECT_EQ(error, "event 0: no record timecode");

    EXPECT_TRUE(ReadChanges(ChangeReport({"Nothing changed in this reel."}), false, &error).empty());
    EXPECT_EQ(error, "no changes in this list");
    // The general message goes only into an empty error string: text already there stays, while
    // the three old records are cleared.
    error = "an earlier message";
    std::vector<ChangeRecord> changes(3);
    EXPECT_FALSE(ParseChangeList("CHANGE LIST\n", 24, false, changes, error));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(error, "an earlier message");
}

} // namespace
