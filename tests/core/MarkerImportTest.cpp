/*
 * Pins down how markers are read from text: how a name splits into recipe, shape, weight and
 * keywords, how CSV fields and times are parsed, and how a Pro Tools session export turns into
 * markers and scenes. The import tests write a small export into a scratch folder, run
 * ImportProToolsMarkers on it and compare the filled lists, in places also the skip report. Most
 * tests walk a table with one input and its expected result per row, where -1 seconds stands for a
 * time that cannot be read. The last tests cover the session header lines, collected in a
 * ProToolsClock, and the time formats read against that clock.
 */
#include "core/MarkerImport.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/library/TempDir.h"

namespace {

// One scratch folder for the whole run, removed at exit.
std::string WriteTempFile(const std::string& name, const std::string& content) {
    static const libtest::TempDir dir;
    return dir.Write(name, content);
}

// One marker name and the five fields expected from it. The keywords are the words left over once
// recipe, shape, weight and other-shape words are taken out.
struct NameCase {
    const char* name;
    int32_t shape;
    float weightCenter;
    const char* keywords;
    const char* recipe;
    int otherShape;
};

// Words match whole and in any letter case, so "Doors" is not the recipe Door. The first weight
// word wins: in the second row "air" gives 0.9 and "high" stays a keyword. After a recipe, "spot"
// stays a keyword too, while in "spot scatter hit" it is used up as the shape and only "scatter
// hit" remains. A blank name falls back to ShapeSpot and 0.3.
TEST(MarkerImport, ClassifyMarkerNameTable) {
    const std::vector<std::string> recipes = {"Glass", "Door"};
    const NameCase cases[] = {
        {"Door, spot low slam", ShapeSpot, 0.3f, "spot slam", "Door", 0},
        {"  door , air spot high slam", ShapeSpot, 0.9f, "spot high slam", "Door", 0},
        {"DOOR", ShapeSpot, 0.3f, "", "Door", 0},
        {"bloom high glass shatter", ShapeBloom, 0.7f, "glass shatter", "", 0},
        {"fill rain", ShapeSpot, 0.3f, "rain", "", 1},
        {"spot scatter hit", ShapeSpot, 0.3f, "scatter hit", "", 0},
        {"Scatter,\tSUB,mid  debris", ShapeScatter, 0.1f, "mid debris", "", 0},
        {"clip bloom", ShapeSpot, 0.3f, "bloom", "", 1},
        {"Doors slam", ShapeSpot, 0.3f, "Doors slam", "", 0},
        {" \t\r\n", ShapeSpot, 0.3f, "", "", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker starts with leftovers, so a classifier that writes only the fields it found
        // words for would fail. The row "DOOR", for one, must empty the keywords and set
        // otherShape back to 0.
        ImportedMarker m;
        m.shape = ShapeBed;
        m.weightCenter = 0.8f;
        m.otherShape = 1;
        std::snprintf(m.keywords, sizeof m.keywords, "stale");
        std::snprintf(m.recipe, sizeof m.recipe, "stale");
        ClassifyMarkerName(c.name, recipes, m);
        EXPECT_EQ(m.shape, c.shape);
        EXPECT_FLOAT_EQ(m.weightCenter, c.weightCenter);
        EXPECT_STREQ(m.keywords, c.keywords);
        EXPECT_STREQ(m.recipe, c.recipe);
        EXPECT_EQ(m.otherShape, c.otherShape);
    }
}

TEST(MarkerImport, ClassifyMarkerNameCutsKeywords) {
    ImportedMarker m;
    // One word of 200 characters does not fit the keywords buffer; it is cut to 127 characters and
    // must still end in a null, or the comparison below would read on past it.
    ClassifyMarkerName(std::string(200, 'k'), {}, m);
    EXPECT_EQ(std::string(m.keywords), std::string(127, 'k'));
}

// Quotes switch comma splitting off wherever they stand, also in the middle of a field: ab"c,d"e
// gives abc,de. A doubled quote inside quotes yields one quote, blanks around a field are kept,
// and the line end is dropped. An empty line still gives one empty field, and a trailing comma
// adds an empty last one.
TEST(MarkerImport, SplitCsvLineTable) {
    const struct {
        const char* line;
        std::vector<std::string> fields;
    } cases[] = {
        {"R2,Chase,0:01:00:12", {"R2", "Chase", "0:01:00:12"}},
        {"M1,\"Door, spot\", 5 ", {"M1", "Door, spot", " 5 "}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"a,\r\n", {"a", ""}},
        {"", {""}},
        {"ab\"c,d\"e,f", {"abc,de", "f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCsvLine(c.line), c.fields);
    }
}

// Fields count from the right: two are minutes and seconds, three add hours, four end in frames.
// So 0:01:00:12 at 24 is 60 + 12/24 = 60.5. A rate of 0 falls back to 25, which makes ten frames
// 0.4 seconds. Spaces around the text are ignored but a tab is not, and a 60-digit number is
// refused.
TEST(MarkerImport, ParseMarkerTimeTable) {
    const std::string tooLong(60, '9');
    const struct {
        float rate;
        const char* text;
        double seconds;
    } cases[] = {
        {24, "1.2.3", -1},      {24, "1:3a", -1},        {24, "-5", -5},
        {24, "90", 90},         {24, "1:30", 90},        {24, "0:01:30", 90},
        {24, " 0:01:00:12 ", 60.5}, {0, "0:00:00:10", 0.4}, {24, "12.25", 12.25},
        {24, "", -1},           {24, "   ", -1},         {24, "\t5", -1},
        {24, tooLong.c_str(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ParseMarkerTime(c.rate, c.text), c.seconds);
    }
}

// A session text export as Pro Tools writes it, with markers before and
// after a track section that must not be read.
const char* const kProToolsExport =
    "SESSION NAME:\tTest\n"
    "SAMPLE RATE:\t44100.000000\n"
    "BIT DEPTH:\t24-bit\n"
    "TIMECODE FORMAT:\t24 Frame\n"
    "\n"
    "M A R K E R S  L I S T I N G\n"
    "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                     \tTRACK NAME\tTRACK TYPE\tCOMMENTS\n"
    "1   \t00:00:01:00  \t88200             \tSamples  \tbloom high glass shatter \tMarkers\tRuler\tbig one\n"
    "2   \t00:00:02:12  \t--                \tSamples  \tfill rain                \tMarkers\tRuler\t\n"
    "3   \t00:00:05:00  \t220500            \tSamples  \tscene, Kitchen, night interior\tMarkers\tRuler\tlate\n"
    "4   \t00:00:06:00  \t264600\n"
    "5   \t00:00:06:00  \t264600            \tSamples  \tshort\n"
    "6   \t00:00:07:00  \t308700            \tSamples  \tDoor, spot low slam      \tMarkers\tRuler\t\n"
    "\n"
    "T R A C K  L I S T I N G\n"
    "7   \t00:00:09:00  \t396900            \tSamples  \tafter the tracks\n";

// Puts a CR before each LF. Pass it text with LF alone, since an existing CR LF would end up with
// two CRs.
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Row 1 has a sample count, so 88200 / 44100 = 2.0 wins over its location of one second. Row 2 has
// only dashes there, so its location counts: 2 + 12/24 = 2.5. Row 3 goes to the scene list, row 4
// stops after three columns and is dropped, and row 5 stops at the name and is kept. That makes
// four markers, and the row below the track listing must not add a fifth.
TEST(MarkerImport, ProToolsExportReadsMarkersAndScenes) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        std::string path = WriteTempFile(crlf ? "pt_crlf.txt" : "pt_lf.txt",
                                         crlf ? WithCrLf(kProToolsExport) : std::string(kProToolsExport));
        // Both lists start with one entry, which the import has to discard before it adds its own.
        std::vector<ImportedMarker> markers(1);
        std::vector<ImportedScene> scenes(1);
        ImportProToolsMarkers(path, 25.0f, markers, &scenes, {"Door"});

        ASSERT_EQ(markers.size(), 4u);
        EXPECT_FLOAT_EQ(markers[0].time, 2.0f);   // 88200 samples at 44100
        EXPECT_EQ(markers[0].shape, ShapeBloom);
        EXPECT_FLOAT_EQ(markers[0].weightCenter, 0.7f);
        EXPECT_STREQ(markers[0].keywords, "glass shatter big one");
        EXPECT_STREQ(markers[0].name, "bloom high glass shatter");
        EXPECT_EQ(markers[0].include, 1);
        EXPECT_FLOAT_EQ(markers[0].regionLength, -1.0f);
        // The next marker follows after only 0.5 seconds, so the duration is not the gap between
        // markers.
        EXPECT_FLOAT_EQ(markers[0].duration, 3.0f);

        EXPECT_FLOAT_EQ(markers[1].time, 2.5f);   // timecode at the export's 24 fps
        EXPECT_EQ(markers[1].otherShape, 1);
        EXPECT_STREQ(markers[1].keywords, "rain");

        EXPECT_FLOAT_EQ(markers[2].time, 6.0f);
        EXPECT_STREQ(markers[2].keywords, "short");

        EXPECT_FLOAT_EQ(markers[3].time, 7.0f);
        EXPECT_STREQ(markers[3].recipe, "Door");
        EXPECT_STREQ(markers[3].keywords, "spot slam");

        ASSERT_EQ(scenes.size(), 1u);
        EXPECT_FLOAT_EQ(scenes[0].time, 5.0f);
        // The second comma-separated part names the scene; the part after it and the comment
        // column, joined by a space, become its text.
        EXPECT_STREQ(scenes[0].name, "Kitchen");
        EXPECT_STREQ(scenes[0].text, "night interior late");
    }
}

TEST(MarkerImport, ProToolsSceneBecomesEventWithoutSceneList) {
    std::string path = WriteTempFile("pt_noscenes.txt", kProToolsExport);
    std::vector<ImportedMarker> markers;
    // With a null scene list the scene row has nowhere to go and becomes an ordinary marker, the
    // fifth. Its commas disappear from the keywords, while the name keeps them.
    ImportProToolsMarkers(path, 25.0f, markers, nullptr, {});
    ASSERT_EQ(markers.size(), 5u);
    EXPECT_STREQ(markers[2].name, "scene, Kitchen, night interior");
    EXPECT_STREQ(markers[2].keywords, "scene Kitchen night interior late");
}

TEST(MarkerImport, ProToolsWithoutSectionOrFileAddsNothing) {
    std::vector<ImportedMarker> markers(2);
    std::vector<ImportedScene> scenes(2);
    ImportProToolsMarkers(WriteTempFile("pt_empty.txt", "SAMPLE RATE:\t0.5\nno markers here\n"), 25.0f, markers,
                          &scenes, {});
    EXPECT_TRUE(markers.empty());
    EXPECT_TRUE(scenes.empty());

    // The lists are filled again, so a file that cannot be opened must clear them as well and not
    // leave old entries that look like a result.
    markers.resize(2);
    scenes.resize(2);
    ImportProToolsMarkers("/nonexistent/tessaloom/markers.txt", 25.0f, markers, &scenes, {});
    EXPECT_TRUE(markers.empty());
    EXPECT_TRUE(scenes.empty());
}

// Were the rate of 0.5 taken, 96000 samples would come to 192000 seconds. The heading is written
// without spaces between its letters here and must still open the section.
TEST(MarkerImport, ProToolsIgnoresSampleRateBelowOne) {
    std::string path = WriteTempFile("pt_rate.txt",
                                     "SAMPLE RATE:\t0.5\n"
                                     "MARKERS LISTING\n"
                                     "#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n"
                                     "1\t00:00:01:00\t96000\tSamples\thit\n");
    std::vector<ImportedMarker> markers;
    ImportProToolsMarkers(path, 25.0f, markers, nullptr, {});
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_FLOAT_EQ(markers[0].time, 2.0f);   // the 48000 default stands
}

// Five frames at 1e-44 frames a second come to about 5e44 seconds, while a float ends near 3.4e38.
// The row must be counted as unreadable rather than stored as infinity, and the fallback rate of
// 25 must not step in, as it would give a marker at 1.2 seconds.
TEST(MarkerImport, ProToolsTimecodeBeyondFloatIsSkipped) {
    std::string path = WriteTempFile("pt_tiny_fps.txt",
                                     "TIMECODE FORMAT:\t1e-44 Frame\n"
                                     "MARKERS LISTING\n"
                                     "#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n"
                                     "1\t00:00:01:05\t--\tSamples\thit\n");
    std::vector<ImportedMarker> markers;
    MarkerImportReport report;
    ImportProToolsMarkers(path, 25.0f, markers, nullptr, {}, &report);
    EXPECT_TRUE(markers.empty());
    EXPECT_EQ(report.skipped[MarkerSkipUnreadableTime], 1);
}

// Drop-frame skips frame numbers, not frames: two at the start of each minute except every tenth,
// and four at 59.94. So 00:01:00;02 is 60 x 30 + 2 - 2 = 1800, and 00:10:00;00 is 18000 - 9 x 2 =
// 17982. A minus sign belongs to the first field alone, which makes -1:30 equal to -60 + 30 = -30.
// Empty fields, signs in later fields and fractions of a frame are refused.
TEST(MarkerImport, ParseMarkerTimeRejectsJunkAndReadsDropFrame) {
    const struct {
        float rate;
        const char* text;
        double seconds;
    } cases[] = {
        {24, "-", -1},   {24, ":", -1},          {24, ".", -1},         {24, "1-30", -1},
        {24, "5:-30", -1}, {24, "1:", -1},       {24, ":30", -1},       {24, "1::30", -1},
        {24, "-1:30", -30}, {24, "1.", 1},       {24, "1;30", -1},      {24, "0:00:01;00.5", -1},
        // A ";" before the frames is drop-frame: 00:01:00;02 is frame 1800 at 29.97.
        {29.97f, "00:01:00;02", 1800 * 1.001 / 30},
        {29.97f, "00:10:00;00", 17982 * 1.001 / 30},
        {59.94f, "00:01:00;04", 3600 * 1.001 / 60},
        {25, "00:00:01;00", 30 * 1.001 / 30},   // drop-frame exists only at 29.97 and 59.94
        {29.97f, "00;01;00;02", 1800 * 1.001 / 30},
        {29.97f, "00:00:00;1.5", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(ParseMarkerTime(c.rate, c.text), c.seconds, 1e-9);
    }
}

// A session text export around one listing: the header lines a session
// writes, then the listing's column header and rows.
std::string SessionText(const std::string& headerLines, const std::string& columns, const std::string& rows) {
    // Each header line brings its own newline, so the one added here leaves a blank line before
    // the listing, also when there are no header lines. The rows go in unchanged and need their
    // own line ends.
    return "SESSION NAME:\tReel 1\n" + headerLines + "\nM A R K E R S  L I S T I N G\n" + columns + "\n" + rows;
}

// The two column headers differ in where the comments stand: sixth here, eighth in the one below,
// behind the track name and type.
const char* const kSixColumns = "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                 \tCOMMENTS";
const char* const kEightColumns =
    "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME                 \tTRACK NAME\tTRACK TYPE\tCOMMENTS";

// A Samples row uses its time reference if that is a number, so 240000 / 48000 = 5 wins over a
// location of nine seconds. Otherwise, and for Ticks, the location counts and its shape tells the
// format: 00:01:55:21 at 24 is 115 + 21/24 = 115.875, and 7+08 is 7 x 16 + 8 = 120 film frames, or
// 5 seconds at 24 a second. With a session start of 01:00:00:00 the timecode 01:00:05:00 becomes
// 5.
TEST(MarkerImport, ProToolsPositionsByUnitAndTimeFormat) {
    const struct {
        const char* header;
        const char* row;
        double seconds;   // -1: skipped
        // Read only for rows with negative seconds; in the others MarkerSkipNoName is just a
        // filler.
        MarkerSkipReason why;
    } cases[] = {
        // Exports whose time format is timecode, min:sec, samples or feet+frames, with tick-based markers.
        {"TIMECODE FORMAT:\t24 Frame\n", "1   \t00:01:55:21  \t58|4              \tTicks    \tVerse\t", 115.875,
         MarkerSkipNoName},
        {"TIMECODE FORMAT:\t24 Frame\n", "1   \t0:05.000     \t5558400000        \tTicks    \tVerse\t", 5,
         MarkerSkipNoName},
        {"SAMPLE RATE:\t48000.000000\n", "1   \t240000       \t58|4              \tTicks    \tVerse\t", 5,
         MarkerSkipNoName},
        {"TIMECODE FORMAT:\t24 Frame\n", "1   \t7+08         \t58|4              \tTicks    \tVerse\t", 5,
         MarkerSkipNoName},
        {"TIMECODE FORMAT:\t24 Frame\n", "1   \t00:00:02:12  \t58|4              \tSamples  \tVerse\t", 2.5,
         MarkerSkipNoName},
        {"SAMPLE RATE:\t48000.000000\n", "1   \t00:00:09:00  \t240000            \tSamples  \tVerse\t", 5,
         MarkerSkipNoName},
        // Timecode is the session's clock; the other formats count from its start.
        {"SESSION START TIMECODE:\t01:00:00:00\nTIMECODE FORMAT:\t25 Frame\n",
         "1   \t01:00:05:00  \t123               \tTicks    \tVerse\t", 5, MarkerSkipNoName},
        {"TIMECODE FORMAT:\t29.97 Drop Frame\n", "1   \t00:01:00;02  \t--                \tSamples  \tVerse\t",
         1800 * 1.001 / 30, MarkerSkipNoName},
        {"", "1   \t 58| 4| 000  \t5558400000        \tTicks    \tVerse\t", -1, MarkerSkipUnknownUnit},
        {"", "1   \t1-30         \t--                \tSamples  \tVerse\t", -1, MarkerSkipUnreadableTime},
        {"", "1   \t00:00:05     \t--                \tSamples  \tVerse\t", 5, MarkerSkipNoName},
        {"", "1   \t00:00        \t--                \tSamples  \tVerse\t", 0, MarkerSkipNoName},
        {"", "1   \t7+8x         \t58|4              \tTicks    \tVerse\t", -1, MarkerSkipUnreadableTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string path = WriteTempFile("pt_units.txt", SessionText(c.header, kSixColumns, std::string(c.row) + "\n"));
        std::vector<ImportedMarker> markers;
        MarkerImportReport report;
        ImportProToolsMarkers(path, 24.0f, markers, nullptr, {}, &report);
        // Zero is a real position, as the row with 00:00 shows, so only a negative value means
        // that the marker is skipped.
        if (c.seconds < 0) {
            EXPECT_TRUE(markers.empty());
            EXPECT_EQ(report.skipped[c.why], 1);
        } else {
            ASSERT_EQ(markers.size(), 1u);
            EXPECT_NEAR(markers[0].time, c.seconds, 1e-4);
            EXPECT_EQ(DescribeSkippedMarkers(report), "");
        }
    }
}

// The listing ends in a blank line, which must add neither a marker nor comment text whichever
// line end is used. With CR alone the file holds no LF at all, so a reader splitting on LF would
// see a single line.
TEST(MarkerImport, ProToolsLineEndsTable) {
    // Old Mac programs end lines with CR alone.
    const std::string lf = SessionText("SAMPLE RATE:\t48000.000000\n", kSixColumns,
                                       "1   \t00:00:01:00  \t48000             \tSamples  \thit   \tfirst\n"
                                       "2   \t00:00:02:00  \t96000             \tSamples  \tslam  \t\n\n");
    for (const char* end : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(end[0] == '\r' && end[1] ? "CR LF" : end[0] == '\r' ? "CR" : "LF");
        std::string text;
        for (char c : lf) {
            // Swaps each LF for the line end under test, so the three files differ in nothing
            // else.
            if (c == '\n') text += end;
            else text += c;
        }
        std::vector<ImportedMarker> markers;
        ImportProToolsMarkers(WriteTempFile("pt_ends.txt", text), 25.0f, markers, nullptr, {});
        ASSERT_EQ(markers.size(), 2u);
        EXPECT_FLOAT_EQ(markers[0].time, 1.0f);
        EXPECT_STREQ(markers[0].keywords, "hit first");
        EXPECT_FLOAT_EQ(markers[1].time, 2.0f);
        EXPECT_STREQ(markers[1].name, "slam");
    }
}

// The column header decides which field is the comment. In the eight-column rows the fields
// Markers and Ruler come first and must stay out of the keywords, and an empty comment must not
// leave a trailing space.
TEST(MarkerImport, ProToolsCommentsByHeaderInEveryLayout) {
    const struct {
        const char* columns;
        const char* row;
        const char* keywords;
    } cases[] = {
        // The older six-column listing: comments in the sixth column.
        {kSixColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor slam\twood creak", "Door slam wood creak"},
        // Newer listings add the track name and type before the comments.
        {kEightColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor slam\tMarkers\tRuler\twood creak",
         "Door slam wood creak"},
        {kEightColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor slam\tMarkers\tRuler\t",
         "Door slam"},
        // A header naming no columns keeps the layout with comments in the eighth.
        {"#\tLOCATION", "1\t00:00:01:00\t48000\tSamples\tDoor slam\tMarkers\tRuler\twood", "Door slam wood"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string path = WriteTempFile("pt_layout.txt", SessionText("", c.columns, std::string(c.row) + "\n"));
        std::vector<ImportedMarker> markers;
        ImportProToolsMarkers(path, 25.0f, markers, nullptr, {});
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_STREQ(markers[0].keywords, c.keywords);
        EXPECT_STREQ(markers[0].name, "Door slam");
    }
}

// A line that does not begin a new row belongs to the one before it; in the keywords its words are
// joined with single spaces, and blank lines add nothing. The name may itself hold a tab or a line
// break: the columns after it are known from the header, so "Door", "slam", "Markers", "Ruler",
// "wood" still gives wood as the comment and "Door\tslam" as the name. An extra empty field at the
// end of a six-column row leaves the name alone.
TEST(MarkerImport, ProToolsRowsOverSeveralLines) {
    const struct {
        const char* columns;
        const char* rows;
        size_t count;
        const char* name;       // of the first marker
        const char* keywords;   // of the first marker
    } cases[] = {
        // A comment typed with line breaks continues on the lines that follow.
        {kSixColumns,
         "1   \t00:00:01:00  \t48000             \tSamples  \tDoor\tfirst line\nsecond line\n\nthird\n"
         "2   \t00:00:02:00  \t96000             \tSamples  \tRain\t\n"
         "3   \t00:00:03:00  \t144000            \tSamples  \tWind\tgust\n  still gusting\n",
         3, "Door", "Door first line second line third"},
        {kEightColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor\tslam\tMarkers\tRuler\twood\n", 1,
         "Door\tslam", "Door slam wood"},
        {kEightColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor\nslam\tMarkers\tRuler\twood\n", 1,
         "Door\nslam", "Door slam wood"},
        {kEightColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tTake\nB\tMarkers\tRuler\twood\n", 1,
         "Take\nB", "Take B wood"},
        {kSixColumns, "1   \t00:00:01:00  \t48000             \tSamples  \tDoor\t\t\n", 1, "Door", "Door"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        std::string path = WriteTempFile("pt_lines.txt", SessionText("", c.columns, c.rows));
        std::vector<ImportedMarker> markers;
        ImportProToolsMarkers(path, 25.0f, markers, nullptr, {});
        ASSERT_EQ(markers.size(), c.count);
        EXPECT_STREQ(markers[0].name, c.name);
        EXPECT_STREQ(markers[0].keywords, c.keywords);
        // Row n of each table entry lies at n seconds (n x 48000 samples), so the last marker's
        // time equals the count. A continuation line taken for a row would upset both.
        EXPECT_FLOAT_EQ(markers.back().time, static_cast<float>(c.count));
    }
}

// A name whose bytes are not valid UTF-8 is converted from Mac Roman, while valid UTF-8 passes
// through unchanged. Converting the second row as well would turn the two bytes of its é into two
// wrong characters.
TEST(MarkerImport, ProToolsTextEncodings) {
    const struct {
        // The byte-order mark and "door" are separate literals because a hex escape takes in all
        // hex digits that follow: the d would become part of \xBF.
        const char* name;   // as the file holds it
        const char* utf8;
    } cases[] = {
        // TextEdit's Mac Roman export: 0x8E é, 0xD1 em dash, 0xC9 ellipsis, 0xA5 bullet.
        {"Caf\x8E \xD1 door\xC9 \xA5", "Caf\xC3\xA9 \xE2\x80\x94 door\xE2\x80\xA6 \xE2\x80\xA2"},
        {"Caf\xC3\xA9 door", "Caf\xC3\xA9 door"},
        {"\xEF\xBB\xBF" "door", "\xEF\xBB\xBF" "door"},   // a byte-order mark inside a name is kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string path = WriteTempFile(
            "pt_enc.txt", SessionText("", kSixColumns, std::string("1\t00:00:01:00\t48000\tSamples\t") + c.name + "\n"));
        std::vector<ImportedMarker> markers;
        ImportProToolsMarkers(path, 25.0f, markers, nullptr, {});
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_STREQ(markers[0].name, c.utf8);
    }
}

// Reasons with a count of zero are left out, the rest are joined by "; " in a fixed order, and a
// count of one takes the singular. No skips at all gives an empty text, which the position test
// above relies on.
TEST(MarkerImport, DescribeSkippedMarkersTable) {
    const struct {
        int32_t skipped[kMarkerSkipReasonCount];
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0}, ""},
        {{221, 0, 0, 0}, "221 markers without a name skipped"},
        {{1, 1, 1, 1},
         "1 marker without a name skipped; 1 marker with an unreadable time skipped; 1 marker in bars|beats or ticks "
         "skipped; 1 marker with missing columns skipped"},
        {{0, 2, 0, 3}, "2 markers with an unreadable time skipped; 3 markers with missing columns skipped"},
    };
    for (const auto& c : cases) {
        MarkerImportReport report;
        // The counts go in by index, so the four numbers of a table row must keep the order of the
        // skip reasons.
        std::copy(std::begin(c.skipped), std::end(c.skipped), report.skipped);
        EXPECT_EQ(DescribeSkippedMarkers(report), c.text);
    }
}

// The header lines both Pro Tools readers share.
TEST(MarkerImport, ProToolsHeaderFieldsAndClock) {
    // The key must stand at the very start of the line and match in case. With a tab in the line
    // the value begins after it, so "Reel\t 2 \r" gives "2"; without one it begins right after the
    // key. Blanks and the CR around it are trimmed.
    struct FieldCase {
        const char* line;
        const char* key;
        bool found;
        const char* value;
    } const fields[] = {
        {"SESSION NAME:\tReel 1", "SESSION NAME:", true, "Reel 1"},
        {"SAMPLE RATE: 48000", "SAMPLE RATE:", true, "48000"},
        {"SESSION NAME:Reel\t 2 \r", "SESSION NAME:", true, "2"},
        {"SESSION NAME:", "SESSION NAME:", true, ""},
        {" SESSION NAME:\tReel 1", "SESSION NAME:", false, ""},
        {"Session Name:\tReel 1", "SESSION NAME:", false, ""},
    };
    for (const FieldCase& c : fields) {
        std::string value = "unchanged";
        EXPECT_EQ(SessionInfoField(c.line, c.key, &value), c.found) << c.line;
        if (c.found) { EXPECT_EQ(value, c.value) << c.line; }
    }

    // The word "drop" counts in any letter case unless "non" stands before it, whether joined
    // directly, by a space or by a hyphen.
    struct DropCase {
        const char* text;
        bool drop;
    } const drops[] = {
        {"29.97 Drop Frame", true}, {"drop", true},          {"DRO", false},          {"30 Non-Drop", false},
        {"29.97 NonDrop", false},   {"NonDrop", false},      {"Non Drop", false},     {"24 Frame", false},
        {"NON-DROP", false}, {"Drop-Frame", true},
    };
    for (const DropCase& c : drops) EXPECT_EQ(IsDropFrameText(c.text), c.drop) << c.text;

    ProToolsClock clock;
    EXPECT_TRUE(ReadProToolsClockLine("SAMPLE RATE:\t44100.000000", clock));
    EXPECT_TRUE(ReadProToolsClockLine("TIMECODE FORMAT:\t29.97 Drop Frame", clock));
    EXPECT_TRUE(ReadProToolsClockLine("SESSION START TIMECODE:\t00:59:58:00\r", clock));
    EXPECT_FALSE(ReadProToolsClockLine("BIT DEPTH:\t24-bit", clock));
    EXPECT_DOUBLE_EQ(clock.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ(clock.fps, 29.97);
    EXPECT_TRUE(clock.dropFrame);
    EXPECT_EQ(clock.sessionStart, "00:59:58:00");
    // The result tells whether the line is a clock line, not whether its value could be read, so
    // this returns true although "x" leaves the rate at 44100.
    EXPECT_TRUE(ReadProToolsClockLine("SAMPLE RATE:\tx", clock));
    EXPECT_TRUE(ReadProToolsClockLine("TIMECODE FORMAT:\t30 Non-Drop", clock));
    EXPECT_DOUBLE_EQ(clock.sampleRate, 44100.0) << "an unreadable rate changes nothing";
    EXPECT_DOUBLE_EQ(clock.fps, 30.0);
    EXPECT_TRUE(clock.dropFrame) << "nothing turns drop frame off";

    ProToolsClock semicolon;
    // No format line is needed here: the semicolon before the frames in the session start is
    // enough to turn drop frame on.
    ReadProToolsClockLine("SESSION START TIMECODE:\t00:59:59;00", semicolon);
    EXPECT_TRUE(semicolon.dropFrame);
}

} // namespace

// Every time format a Pro Tools text is exported in, told by its shape, at
// a 23.976 session of 48 kHz starting at 01:00:00:00.
TEST(MarkerImport, ProToolsTimesInEveryFormat) {
    ProToolsClock clock;
    clock.fps = 23.976;
    clock.sessionStart = "01:00:00:00";
    // The nominal 23.976 stands for exactly 24000/1001 frames a second. One hour of timecode is
    // 3600 x 24 = 86400 frames, or 3603.6 seconds; dividing by 23.976 itself would be off by about
    // 0.0036, far more than the tolerance of 1e-9.
    const double frame = 1001.0 / 24000.0;
    // Times are returned as they stand on the clock, without subtracting the session start. A
    // fraction after the frames adds to them, so 00:00:01:12.50 is 24 + 12.5 = 36.5 frames, but a
    // broken fraction is ignored and the frames still count. Feet hold 16 frames, which makes 3+00
    // equal to 48 / 24 = 2 seconds. Bars and beats are recognized as a format yet have no time,
    // unlike text that is unreadable.
    const struct {
        const char* text;
        ProToolsTimeFormat format;
        double seconds;
    } cases[] = {
        {"01:00:00:00", ProToolsTimeFormat::Timecode, 86400 * frame},
        {" 00:00:00:00 ", ProToolsTimeFormat::Timecode, 0.0},
        {"00:00:01:12.50", ProToolsTimeFormat::Timecode, 36.5 * frame},   // subframes
        {"00:00:01:12.", ProToolsTimeFormat::Timecode, 36 * frame},
        {"00:00:01:12.x5", ProToolsTimeFormat::Timecode, 36 * frame},
        {"00:00:01;12", ProToolsTimeFormat::Timecode, 36 * frame},        // no drop frame at 23.976
        {"96096", ProToolsTimeFormat::Samples, 2.002},
        {"0", ProToolsTimeFormat::Samples, 0.0},
        {"0:02.002", ProToolsTimeFormat::MinSecs, 2.002},
        {"20:01.200", ProToolsTimeFormat::MinSecs, 1201.2},
        {"1:00:01.5", ProToolsTimeFormat::MinSecs, 3601.5},
        {"0+00", ProToolsTimeFormat::FeetFrames, 0.0},
        // Film frames: 24 a second, not pulled down with the picture.
        {"3+00", ProToolsTimeFormat::FeetFrames, 2.0},
        {"1800+00.50", ProToolsTimeFormat::FeetFrames, 28800.5 / 24.0},
        {"   1| 1| 000", ProToolsTimeFormat::BarsBeats, -1.0},
        {"3+x", ProToolsTimeFormat::Unreadable, -1.0},
        {"00:00:01:", ProToolsTimeFormat::Unreadable, -1.0},
        {"soon", ProToolsTimeFormat::Unreadable, -1.0},
        {"-1:00:00:00", ProToolsTimeFormat::Unreadable, -1.0},
        {"", ProToolsTimeFormat::Unreadable, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProToolsTimeFormat format = ProToolsTimeFormat::Samples;
        EXPECT_NEAR(ProToolsTimeSeconds(c.text, clock, &format), c.seconds, 1e-9);
        EXPECT_EQ(format, c.format);
    }
    EXPECT_NEAR(ProToolsSessionStartSeconds(clock), 86400 * frame, 1e-9);
    // Without a session start the result is the exact value -1, which cannot be mistaken for a
    // session starting at zero.
    clock.sessionStart.clear();
    EXPECT_EQ(ProToolsSessionStartSeconds(clock), -1.0);
    // Below one frame a second no frame count is a time; samples still are.
    clock.fps = 0.5;
    ProToolsTimeFormat format = ProToolsTimeFormat::Samples;
    EXPECT_EQ(ProToolsTimeSeconds("00:00:01:00", clock, &format), -1.0);
    // Feet and frames run at 24 a second whatever the session's rate, yet they are refused as well
    // when that rate is below one.
    EXPECT_EQ(ProToolsTimeSeconds("1+00", clock, &format), -1.0);
    EXPECT_DOUBLE_EQ(ProToolsTimeSeconds("48000", clock, &format), 1.0);
}
