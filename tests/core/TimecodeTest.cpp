/*
 * Checks the conversions between frame counts, seconds and timecode labels, with the rate passed
 * along as a TimecodeRate. MakeTimecodeRate turns a decimal rate into a whole count per second
 * plus the ntsc and dropFrame flags, and the formatting and parsing calls interpret frames by
 * these. Drop-frame skips label numbers, not frames, so many expected values sit at minute,
 * ten-minute, hour and day edges. One parser is lenient and clamps; the other is strict and
 * refuses.
 */
#include "core/Timecode.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace {

// Returns the label as a string, copied before the local buffer goes away.
std::string Format(int64_t frames, TimecodeRate rate) {
    char buffer[32];
    FormatTimecode(frames, rate, buffer, sizeof buffer);
    return buffer;
}

} // namespace

// Drop-frame is granted only where the rate is fractional and rounds to 30 or 60: a request at
// 30.0 or 23.976 is ignored. Zero, negative and NaN rates fall back to 24, and 0.3 is raised to a
// count of 1.
TEST(Timecode, MakeTimecodeRate) {
    struct Case {
        double fps;
        bool drop;
        int32_t wantFps;
        bool ntsc, dropFrame;
    } cases[] = {
        {29.97, true, 30, true, true},   {30.0, true, 30, false, false},   {23.976, true, 24, true, false},
        {0.0, false, 24, false, false},  {-5.0, true, 24, false, false},   {NAN, false, 24, false, false},
        {25.004, false, 25, false, false}, {59.94, true, 60, true, true},  {59.94, false, 60, true, false},
        {0.3, false, 1, true, false},
    };
    for (const Case& c : cases) {
        TimecodeRate r = MakeTimecodeRate(c.fps, c.drop);
        EXPECT_EQ(r.fps, c.wantFps) << c.fps;
        EXPECT_EQ(r.ntsc, c.ntsc) << c.fps;
        EXPECT_EQ(r.dropFrame, c.dropFrame) << c.fps;
    }
}

// At 30 counts, two labels are skipped each minute except every tenth, so ten minutes hold 18000 -
// 18 = 17982 frames and a day 2589408. At 60 counts, four are skipped. Frame 1800 is therefore
// labelled ;02. Counts beyond a day wrap, and -1 becomes the day's last label.
TEST(Timecode, FormatDropFrameBothRates) {
    TimecodeRate df30 = MakeTimecodeRate(29.97, true);
    TimecodeRate df60 = MakeTimecodeRate(59.94, true);
    struct Case {
        TimecodeRate rate;
        int64_t frames;
        const char* text;
    } cases[] = {
        {df30, 1800, "00:01:00;02"},    {df30, 1799, "00:00:59;29"},     {df30, 17982, "00:10:00;00"},
        {df30, 2589407, "23:59:59;29"}, {df30, 2589408, "00:00:00;00"},  {df30, -1, "23:59:59;29"},
        {df30, 107892, "01:00:00;00"},  {df60, 3600, "00:01:00;04"},     {df60, 3599, "00:00:59;59"},
        {df60, 35964, "00:10:00;00"},   {df60, 5178815, "23:59:59;59"},  {df60, 5178816, "00:00:00;00"},
        {MakeTimecodeRate(25, false), -1, "23:59:59:24"},
        {MakeTimecodeRate(25, false), 25 * 86400, "00:00:00:00"},
        {MakeTimecodeRate(29.97, false), 1800, "00:01:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.frames, c.rate), c.text) << c.frames;
}

TEST(Timecode, DropFrameRoundTripsEveryLabel) {
    for (double fps : {29.97, 59.94}) {
        // An hour is 107892 frames at 29.97 drop-frame and twice that at 59.94.
        TimecodeRate rate = MakeTimecodeRate(fps, true);
        // Two ten-minute blocks either side of an hour.
        for (int64_t f = 107892 * (fps > 30 ? 2 : 1) - 40000; f < 107892 * (fps > 30 ? 2 : 1) + 40000; ++f) {
            std::string text = Format(f, rate);
            // Both outputs start at values the check would reject, so a parser that returns true
            // without writing them fails.
            int64_t back = -1;
            bool semicolon = false;
            ASSERT_TRUE(ParseTimecodeText(text.c_str(), rate, &back, &semicolon)) << text;
            ASSERT_EQ(back, f) << text;
            EXPECT_TRUE(semicolon);
            int h, m, s, fr;
            // Splitting the label by hand checks TimecodeToFrames apart from the text parser; both
            // must return the frame that made the label.
            ASSERT_EQ(std::sscanf(text.c_str(), "%d:%d:%d;%d", &h, &m, &s, &fr), 4);
            ASSERT_EQ(TimecodeToFrames(h, m, s, fr, rate), f) << text;
        }
    }
}

TEST(Timecode, TimecodeToFramesAndSeconds) {
    TimecodeRate df30 = MakeTimecodeRate(29.97, true);
    EXPECT_EQ(TimecodeToFrames(0, 1, 0, 2, df30), 1800);
    EXPECT_EQ(TimecodeToFrames(1, 0, 0, 0, df30), 107892);
    EXPECT_EQ(TimecodeToFrames(1, 0, 0, 0, MakeTimecodeRate(59.94, true)), 215784);
    // 1:02:03 is 3723 seconds.
    EXPECT_EQ(TimecodeToFrames(1, 2, 3, 4, MakeTimecodeRate(25, false)), (3723 * 25) + 4);

    TimecodeRate ntsc = MakeTimecodeRate(29.97, false);
    // One second is 29.97 frames at this rate and rounds to 30. Three exact frame lengths must
    // come back as 3 despite floating-point error.
    EXPECT_EQ(SecondsToFrames(1.0, ntsc), 30);
    EXPECT_EQ(SecondsToFrames(1001.0 / 30000.0 * 3.0, ntsc), 3);
    EXPECT_EQ(SecondsToFrames(std::numeric_limits<double>::infinity(), ntsc), 0);
    EXPECT_EQ(SecondsToFrames(NAN, ntsc), 0);
    // -0.5 s is -12.5 frames; halves round away from zero.
    EXPECT_EQ(SecondsToFrames(-0.5, MakeTimecodeRate(25, false)), -13);
    EXPECT_GT(SecondsToFrames(1e300, ntsc), 0); // clamped, no overflow
    // 30 frames of 1001/30000 s each last 1.001 s.
    EXPECT_DOUBLE_EQ(FramesToSeconds(30, ntsc), 1.001);
    EXPECT_DOUBLE_EQ(FramesToSeconds(50, MakeTimecodeRate(25, false)), 2.0);

    char buffer[32];
    // 60.06 s is 1800 frames at 30000/1001, the first frame after the two skipped labels.
    FormatSecondsAsTimecode(60.06, 29.97, true, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "00:01:00;02");
}

// Unlike FormatTimecode, this form does not wrap at a day: 2589408 drop-frame frames read
// 24:00:00;00, and hours may take three digits. A negative count or a zero rate gives empty text.
TEST(Timecode, FormatTimecodeText) {
    EXPECT_EQ(FormatTimecodeText(-1, 25, false), "");
    EXPECT_EQ(FormatTimecodeText(10, 0, false), "");
    EXPECT_EQ(FormatTimecodeText(100LL * 3600 * 24, 24, false), "100:00:00:00");
    EXPECT_EQ(FormatTimecodeText(1800, 30, true), "00:01:00;02");
    EXPECT_EQ(FormatTimecodeText(3600, 60, true), "00:01:00;04");
    EXPECT_EQ(FormatTimecodeText(2589408, 30, true), "24:00:00;00");
    EXPECT_EQ(FormatTimecodeText(25, 25, true), "00:00:01:00"); // no drop-frame at 25
}

// The lenient parser repairs what it can. Three fields mean hours, minutes and seconds; spaces are
// ignored even between digits; one trailing colon is allowed; fields too large are clamped, so
// 99:99:99:99 is the day's last frame. A skipped label moves to the next real one, so 00:01:00;00
// gives 1800. Empty fields, fewer than three or more than four fields, and seven significant
// digits are refused, though leading zeros do not count towards that length.
TEST(Timecode, ParseTimecodeText) {
    TimecodeRate df30 = MakeTimecodeRate(29.97, true);
    TimecodeRate pal = MakeTimecodeRate(25, false);
    struct Case {
        const char* text;
        TimecodeRate rate;
        bool ok;
        int64_t frames;
    } cases[] = {
        {"00:01:00;00", df30, true, 1800},
        {"00:01:00;02", df30, true, 1800},
        {"00:10:00;00", df30, true, 17982},
        {"10:00:00", pal, true, 36000LL * 25},
        {"99:99:99:99", pal, true, 86400LL * 25 - 1},
        {" 0 1:0 0:00.1 2\r\n", pal, true, 3600LL * 25 + 12},
        {"00:00:01:00:", pal, true, 25},
        {"10:00", pal, false, 0},
        {"", pal, false, 0},
        {"00,00:00:00", pal, false, 0},
        {"00::00:00", pal, false, 0},
        {":00:00:00", pal, false, 0},
        {"00:00:00:00::", pal, false, 0},
        {"00:00:00:00:00", pal, false, 0},
        {"1000000:00:00", pal, false, 0},
        {"000000999999:00:00", pal, true, 23LL * 3600 * 25},
    };
    for (const Case& c : cases) {
        int64_t frames = -7;
        EXPECT_EQ(ParseTimecodeText(c.text, c.rate, &frames), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << c.text;
        }
    }
    int64_t frames = 0;
    EXPECT_FALSE(ParseTimecodeText(nullptr, pal, &frames));
    bool semicolon = true;
    // The flag starts true, so the parser has to clear it for a colon.
    ASSERT_TRUE(ParseTimecodeText("00:00:01:00", df30, &frames, &semicolon));
    EXPECT_FALSE(semicolon);
    EXPECT_EQ(frames, 30); // counting follows the rate, not the separator
}

namespace {
// Goes from seconds through the nearest frame to the label, which is how the tests below read a
// kept position.
std::string LabelAt(double seconds, TimecodeRate rate) { return Format(SecondsToFrames(seconds, rate), rate); }
}  // namespace

TEST(Timecode, KeepTimecodeLabelKeepsWhatTheLabelReads) {
    // The label is kept, not the elapsed time. 10:00:00:00 at 24 is 36000 s, while the same label
    // at 59.94 drop-frame lies at frame 2157840, or 35999.964 s. Only a label that the new rate
    // lacks changes: frame 24 becomes 23 at 24 fps, and 00:02:00:00 becomes ;04 at 59.94
    // drop-frame.
    struct Case {
        const char* from;
        double fromFps;
        bool fromDrop;
        double toFps;
        bool toDrop;
        const char* to;
    } cases[] = {
        {"01:00:00:24", 25.0, false, 24.0, false, "01:00:00:23"},    // frames clamped to what 24 counts
        {"01:00:00:12", 25.0, false, 24.0, false, "01:00:00:12"},
        {"00:01:00:00", 29.97, false, 29.97, true, "00:01:00;02"},   // frames 0 and 1 do not exist there
        {"00:10:00:00", 29.97, false, 29.97, true, "00:10:00;00"},   // every tenth minute keeps them
        {"00:01:00:01", 29.97, false, 29.97, true, "00:01:00;02"},
        {"00:01:00:05", 29.97, false, 29.97, true, "00:01:00;05"},
        {"00:01:00;02", 29.97, true, 29.97, false, "00:01:00:02"},
        {"00:09:59;29", 29.97, true, 25.0, false, "00:09:59:24"},
        {"10:00:00:00", 24.0, false, 59.94, true, "10:00:00;00"},
        {"00:02:00:00", 60.0, false, 59.94, true, "00:02:00;04"},
        {"23:59:59:23", 24.0, false, 30.0, false, "23:59:59:23"},
    };
    for (const Case& c : cases) {
        const TimecodeRate a = MakeTimecodeRate(c.fromFps, c.fromDrop);
        const TimecodeRate b = MakeTimecodeRate(c.toFps, c.toDrop);
        int64_t frames = 0;
        ASSERT_TRUE(ParseTimecodeText(c.from, a, &frames)) << c.from;
        // The position is handed over in seconds of the old rate, so the frames must be converted
        // with a, and the result read with b.
        const double kept = KeepTimecodeLabel(FramesToSeconds(frames, a), a, b);
        EXPECT_EQ(LabelAt(kept, b), c.to) << c.from << " at " << c.fromFps << " -> " << c.toFps;
    }
}

TEST(Timecode, KeepTimecodeLabelWrapsIntoOneDay) {
    const TimecodeRate r25 = MakeTimecodeRate(25.0, false);
    // 25 hours in reads as hour 1.
    EXPECT_EQ(LabelAt(KeepTimecodeLabel(86400.0 + 3600.0, r25, r25), r25), "01:00:00:00");
    EXPECT_EQ(LabelAt(KeepTimecodeLabel(-1.0, r25, MakeTimecodeRate(24.0, false)), MakeTimecodeRate(24.0, false)),
              "23:59:59:00");  // one second before midnight
}

// The strict parser refuses where the other one clamps: frame 24 at 24 fps, minute 60 and
// one-digit fields all fail, while three-digit hours pass. A semicolon, dot or comma before the
// frames selects drop-frame, but only at 30 and 60; at 24 or 25 it is accepted and counted
// plainly. Thus 01:00:00;00 at 30 is 107892 frames, and with a colon 108000.
TEST(Timecode, ParseTimecodeFramesReadsFieldsAndTheDropSeparator) {
    struct Case {
        const char* text;
        int32_t fps;
        int64_t frames;  // -1: refused
        bool drop;
    } cases[] = {
        {"01:00:00:00", 24, 86400, false},   {"01:00:05:00", 24, 86520, false},
        {"01:00:00;00", 30, 107892, true},   {"01:00:00:00", 30, 108000, false},
        {"01:00:00;00", 24, 86400, false},   {"01:00:00;00", 25, 90000, false},
        {"00:10:00;00", 30, 17982, true},    {"00:01:00;02", 30, 1800, true},
        {"00:00:10.12", 60, 612, true},      {"00:00:10,12", 30, 312, true},
        {"00:00:01;05", 25, 30, false},      {"00:00:00:00", 25, 0, false},
        {"01:00:00:23", 24, 86423, false},   {"01:00:00:24", 24, -1, false},
        {"01:60:00:00", 24, -1, false},      {"01:00:60:00", 24, -1, false},
        {"00:61:00:00", 25, -1, false},      {"1:0:0:0", 25, -1, false},
        {"aa:bb:cc:dd", 25, -1, false},      {"-1:00:00:00", 25, -1, false},
        {"00:00:00:00", 0, -1, false},       {"00:00:00:00", -24, -1, false},
        {"100:00:00:00", 24, 8640000, false}, {"", 24, -1, false},
    };
    for (const Case& c : cases) {
        int64_t frames = -7;
        // Starting from the opposite of the expected answer shows both that success writes the
        // flag and that a refusal leaves it untouched.
        bool drop = !c.drop;
        const bool ok = ParseTimecodeFrames(c.text, c.fps, &frames, &drop);
        EXPECT_EQ(ok, c.frames >= 0) << c.text << " at " << c.fps;
        if (ok) {
            EXPECT_EQ(frames, c.frames) << c.text << " at " << c.fps;
            EXPECT_EQ(drop, c.drop) << c.text << " at " << c.fps;
        } else {
            EXPECT_EQ(frames, -7) << "a refusal leaves the count alone: " << c.text;
            EXPECT_EQ(drop, !c.drop) << c.text;
        }
    }
    int64_t frames = 5;
    EXPECT_FALSE(ParseTimecodeFrames(nullptr, 24, &frames));
    EXPECT_TRUE(ParseTimecodeFrames("00:00:01:00", 24, &frames));  // the drop answer is optional
    EXPECT_EQ(frames, 24);
}
