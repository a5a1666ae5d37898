/*
 * Checks how EDL text becomes a list of picture events: which lines count as events, how timecodes
 * turn into absolute frames, and how the comment and M2 lines after an event add a clip name or a
 * speed change to it. The tests build their text with CmxEdl or by hand, parse it with ParseEdl at
 * 24 or 25 frames a second and compare the events, which come out sorted by record start. Since a
 * line after an event applies to that event, the order of the lines in each sample matters.
 */
#include "conform/edl/EdlReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An EDL as an editing system exports it: title, frame-code mode, numbered
// events with transitions, clip-name comments; lines joined with CR LF.
std::string CmxEdl(const std::vector<std::string>& lines, const char* lineEnd = "\r\n") {
    // The line end follows each line, the last one included, so a sample can be written with lone
    // CRs by passing "\r".
    std::string text = std::string("TITLE: REEL 1 v12") + lineEnd + "FCM: NON-DROP FRAME" + lineEnd;
    for (const std::string& l : lines) text += l + lineEnd;
    return text;
}

TEST(EdlReaderTest, ACutEventReadsAsAbsoluteFrames) {
    EdlList list;
    std::string error;
    ASSERT_TRUE(ParseEdl(CmxEdl({"001  AX       V     C        01:00:00:00 01:00:05:00 01:00:10:00 01:00:15:00",
                                 "* FROM CLIP NAME: Sc 12 Tk 3"}),
                         24, list, error));
    ASSERT_EQ(list.events.size(), 1u);
    const EdlEvent& e = list.events[0];
    EXPECT_EQ(e.reel, "AX");
    // Clip names are stored in capitals, whatever the file has.
    EXPECT_EQ(e.clipName, "SC 12 TK 3");
    // One hour at 24 is 3600 * 24 = 86400; the source end 5 seconds later is 86400 + 120, and the
    // record start at 10 seconds 86400 + 240.
    EXPECT_EQ(e.sourceIn, 86400);
    EXPECT_EQ(e.sourceOut, 86520);
    EXPECT_EQ(e.recordIn, 86640);
    EXPECT_EQ(e.recordOut, 86760);
    EXPECT_FALSE(e.speedChanged);
    EXPECT_EQ(list.firstRecordFrame, 86640);
    EXPECT_EQ(list.lastRecordFrame, 86760);
    EXPECT_TRUE(error.empty());
}

TEST(EdlReaderTest, DissolvesReadLikeCutsAndAudioEventsNameNoClip) {
    EdlList list;
    std::string error;
    ASSERT_TRUE(ParseEdl(CmxEdl({"001  a001     v     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00",
                                 "002  A002     V     D    030 02:00:00:00 02:00:02:00 01:00:01:00 01:00:03:00",
                                 "* FROM CLIP NAME:  Wide  ",
                                 "003  A003     A2    C        03:00:00:00 03:00:01:00 01:00:03:00 01:00:04:00",
                                 "* FROM CLIP NAME: Sound only",
                                 "004  B004     B     C        04:00:00:00 04:00:01:00 01:00:04:00 01:00:05:00",
                                 "005  C005     AA/V  C        05:00:00:00 05:00:01:00 01:00:05:00 01:00:06:00"}),
                         24, list, error));
    // The A2 event is sound only and is dropped; B and AA/V include picture and stay.
    ASSERT_EQ(list.events.size(), 4u);
    EXPECT_EQ(list.events[0].reel, "A001");
    EXPECT_EQ(list.events[1].sourceIn, 2 * 86400);
    // The 030 behind the D is the dissolve's length and changes nothing here: the record end is
    // 01:00:03:00, 72 frames past the hour.
    EXPECT_EQ(list.events[1].recordOut, 86400 + 72);
    // The name after the dropped audio event must not replace this one.
    EXPECT_EQ(list.events[1].clipName, "WIDE");
    EXPECT_EQ(list.events[2].reel, "B004");
    // That name must not wait for the next picture event either.
    EXPECT_EQ(list.events[2].clipName, "");
    EXPECT_EQ(list.events[3].reel, "C005");
}

TEST(EdlReaderTest, EmptyEventsAreDroppedAndEqualRecordInsKeepFileOrder) {
    EdlList list;
    std::string error;
    ASSERT_TRUE(ParseEdl(CmxEdl({"003  LATE     V     C        00:00:00:00 00:00:01:00 00:00:05:00 00:00:06:00",
                                 "001  FIRST    V     C        00:00:00:00 00:00:01:00 00:00:01:00 00:00:02:00",
                                 "002  SECOND   V     C        00:00:00:00 00:00:01:00 00:00:01:00 00:00:02:00",
                                 "004  EMPTY    V     C        00:00:00:00 00:00:00:00 00:00:07:00 00:00:07:00",
                                 "E04  STRAY    V     C        00:00:00:00 00:00:01:00 00:00:03:00 00:00:04:00",
                                 "007  SHORT    00:00:03:00 00:00:04:00 00:00:03:00 00:00:04:00",
                                 "* FROM CLIP NAME: nothing here",
                                 "005  BAD      V     C        00:00:00:00 00:00:01:00 00:00:08:25 00:00:09:00"}),
                         25, list, error));
    // EMPTY has no length, E04 is not a plain number, SHORT lacks the track field, and BAD uses
    // frame 25, which does not exist at 25 a second. That leaves three of the seven.
    ASSERT_EQ(list.events.size(), 3u);
    // Sorted by record start, so LATE moves from first to last; FIRST and SECOND both start at one
    // second and stay as written.
    EXPECT_EQ(list.events[0].reel, "FIRST");
    EXPECT_EQ(list.events[1].reel, "SECOND");
    EXPECT_EQ(list.events[2].reel, "LATE");
    EXPECT_EQ(list.firstRecordFrame, 25);
    // The dropped EMPTY event at 7 seconds does not stretch the span, which ends with LATE at 6.
    EXPECT_EQ(list.lastRecordFrame, 6 * 25);
}

TEST(EdlReaderTest, MotionMarksAndUnequalLengthsMarkSpeedChanges) {
    EdlList list;
    std::string error;
    ASSERT_TRUE(ParseEdl(CmxEdl({"001  AX       V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00",
                                 "M2   AX       048.0                01:00:01:00",
                                 "002  BX       V     C        02:00:00:00 02:00:02:00 01:00:02:00 01:00:04:00",
                                 "M2   BX       012.0                03:00:00:00",
                                 "003  CX       V     C        03:00:00:00 03:00:01:00 01:00:04:00 01:00:06:00",
                                 "004  DX       V     C        04:00:00:00 04:00:02:00 01:00:06:00 01:00:08:00",
                                 "M2   DX       024.0                04:00:02:00"}),
                         24, list, error));
    // Source and record lengths agree in events 1, 2 and 4, so only their M2 lines can mark them.
    // The frame on BX's line is the source start of CX, which must not draw the mark to the wrong
    // event. DX is marked although its speed of 024.0 equals the frame rate.
    ASSERT_EQ(list.events.size(), 4u);
    EXPECT_TRUE(list.events[0].speedChanged);   // its own M2 line
    EXPECT_TRUE(list.events[1].speedChanged);   // named by its M2 line, whatever the frame
    EXPECT_TRUE(list.events[2].speedChanged);   // one second of source over two
    EXPECT_TRUE(list.events[3].speedChanged);
}

// A cut with reels used again and again: an M2 line names the event it
// follows by reel, and no other event of that reel, nor one whose source
// holds the M2's frame.
TEST(EdlReaderTest, AnM2LineNamesOnlyTheEventItFollows) {
    EdlList list;
    std::string error;
    // Each event here has equal source and record lengths, so a mark can only come from an M2
    // line. Reel A001 covers 01:00:01:00 in all four of its events, which is why neither reel nor
    // frame is enough to find the right one.
    ASSERT_TRUE(ParseEdl(CmxEdl({"001  A001     V     C        01:00:00:00 01:00:04:00 00:00:00:00 00:00:04:00",
                                 "002  A001     V     C        01:00:01:00 01:00:02:00 00:00:04:00 00:00:05:00",
                                 "M2   A001       048.0                01:00:01:00",
                                 "* FROM CLIP NAME: Sc 4 slow",
                                 "003  A001     V     C        01:00:00:00 01:00:03:00 00:00:05:00 00:00:08:00",
                                 "004  B002     V     C        02:00:00:00 02:00:02:00 00:00:08:00 00:00:10:00",
                                 "004  A001     V     D    012 01:00:01:00 01:00:03:00 00:00:10:00 00:00:12:00",
                                 "M2   A001       -24.0                01:00:01:00",
                                 "005  B002     V     C        02:00:00:00 02:00:02:00 00:00:12:00 00:00:14:00",
                                 "006  C003     A     C        03:00:00:00 03:00:01:00 00:00:14:00 00:00:15:00",
                                 "M2   B002       000.0                02:00:00:00",
                                 "007  B002     V     C        02:00:01:00 02:00:03:00 00:00:15:00 00:00:17:00",
                                 "M2   B002       012.0",
                                 "M2   B002       012.0                soon",
                                 "M2   B002                          02:00:01:00",
                                 "M2   C003       012.0                02:00:01:00",
                                 "008  D004     V     C        04:00:00:00 04:00:01:00 00:00:17:00 00:00:18:00",
                                 "008  E005     V     D    012 05:00:00:00 05:00:01:00 00:00:18:00 00:00:19:00",
                                 "M2   D004       048.0                04:00:00:00",
                                 "009  E005     V     C        05:00:01:00 05:00:02:00 00:00:19:00 00:00:20:00",
                                 "010  E005     V     C        05:00:02:00 05:00:03:00 00:00:20:00 00:00:21:00",
                                 "M2   E005       048.0                05:00:02:00"}),
                         24, list, error));
    // The audio event 006 is left out, while the two lines numbered 004 and the two numbered 008
    // are events of their own.
    ASSERT_EQ(list.events.size(), 11u);
    std::vector<bool> speed;
    for (const EdlEvent& e : list.events) speed.push_back(e.speedChanged);
    // 002, the dissolve's incoming A001 of 004, its outgoing D004 of 008, and
    // 010 alone of the three E005 events; an M2 after an audio event, ones
    // without a reel, speed or timecode and one naming another reel mark nothing.
    EXPECT_EQ(speed, (std::vector<bool>{false, true, false, false, true, false, false, true, false, false, true}));
    // The M2 line between the event and its comment does not cut the name off from it.
    EXPECT_EQ(list.events[1].clipName, "SC 4 SLOW");
}

// Form feeds and vertical tabs are blanks: a line of them is empty, and
// blanks of any kind around a line or a comment are not read.
TEST(EdlReaderTest, EveryAsciiSpaceIsABlank) {
    for (const char* blank : {"\f", "\v", " \f\v\t ", "\f\f"}) {
        SCOPED_TRACE(testing::PrintToString(blank));
        const std::string b = blank;
        EdlList list;
        std::string error;
        // The blank follows the last timecode and the clip name directly, so it has to end the one
        // and be trimmed from the other. The M2 lines at the end have no fields at all.
        ASSERT_TRUE(ParseEdl(b + "\n" + b + "001  AX  V  C  01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00" + b +
                                 "\n" + b + "* FROM CLIP NAME: Wide" + b + "\n" + b + "\nM2\n" + b + "M2" + b + "\n",
                             25, list, error));
        ASSERT_EQ(list.events.size(), 1u);
        EXPECT_EQ(list.events[0].clipName, "WIDE");
        EXPECT_FALSE(list.events[0].speedChanged);
        // The list still holds the event just read, and text of blanks alone must fail like an
        // empty one.
        EXPECT_FALSE(ParseEdl(b, 25, list, error));
        EXPECT_EQ(error, "no picture events in this EDL");
    }
}

TEST(EdlReaderTest, TitlesFrameCodeLinesAndAudioEventsAloneAreNoEdl) {
    EdlList list;
    // Starts with two events, so that the check for an empty list below shows that a failed parse
    // clears what was there.
    list.events.resize(2);
    std::string error;
    EXPECT_FALSE(ParseEdl(CmxEdl({"001  AX       A     C        01:00:00:00 01:00:05:00 01:00:10:00 01:00:15:00",
                                  "002  AX       A2    C        01:00:00:00 01:00:05:00 01:00:15:00 01:00:20:00"}),
                          24, list, error));
    EXPECT_EQ(error, "no picture events in this EDL");
    EXPECT_TRUE(list.events.empty());
    EXPECT_FALSE(ParseEdl("", 24, list, error));
}

TEST(EdlReaderTest, OldMacLineEndsAndEightBitClipNamesRead) {
    EdlList list;
    std::string error;
    // Written by an older Mac program: lone CRs, a Mac OS Roman "é" (0x8E), no transition field.
    const std::string text = CmxEdl({"001  AX       V     C        00:00:10:00 00:00:11:00 00:00:00:00 00:00:01:00",
                                     "* FROM CLIP NAME: caf\x8e 1",
                                     "002  BX       V     00:00:20:00 00:00:21:00 00:00:01:00 00:00:02:00"},
                                    "\r");
    ASSERT_TRUE(ParseEdl(text, 25, list, error));
    ASSERT_EQ(list.events.size(), 2u);
    // The byte above ASCII passes unchanged while the letters around it become capitals. In the
    // literal, the space after \x8e also ends the escape, which would otherwise take in the digit
    // behind it.
    EXPECT_EQ(list.events[0].clipName, "CAF\x8e 1");
    // The event without a transition field still reads its four timecodes in order: the third,
    // 00:00:01:00, is frame 25.
    EXPECT_EQ(list.events[1].recordIn, 25);
}

TEST(EdlReaderTest, TimecodeTokensHaveOneShape) {
    // The last separator may be a colon, semicolon, period or comma, but the first two must be
    // colons.
    EXPECT_TRUE(IsTimecodeToken("01:00:03:12"));
    EXPECT_TRUE(IsTimecodeToken("01:00:03;12"));
    EXPECT_TRUE(IsTimecodeToken("01:00:03.12"));
    EXPECT_TRUE(IsTimecodeToken("01:00:03,12"));
    EXPECT_FALSE(IsTimecodeToken("01:00:03/12"));
    EXPECT_FALSE(IsTimecodeToken("01;00:03:12"));
    // Each of the four fields has exactly two digits: one too few, one too many or a letter among
    // them makes it no timecode.
    EXPECT_FALSE(IsTimecodeToken("1:00:03:12"));
    EXPECT_FALSE(IsTimecodeToken("a1:00:03:12"));
    EXPECT_FALSE(IsTimecodeToken("01:00:03:123"));
    EXPECT_FALSE(IsTimecodeToken("01:0a:03:12"));
}

} // namespace
