/*
 * Checks the project reader from the bottom up: splitting a line into tokens, scanning a file's
 * nested blocks, and collecting its markers and regions in time order. The last tests cover the
 * step after that, where one marker's text becomes either a scene or an imported marker. Files are
 * written to a temporary folder, with odd lines mixed in to pin down how lenient the reader is.
 */
#include "delivery/ReaperProjectReader.h"

#include <gtest/gtest.h>

#include <string>

#include "library/TempDir.h"

namespace {

TEST(ReaperProjectReader, SplitRppTokensTable) {
    // Double, single and back quotes all work, and the other kinds are plain characters inside
    // them. A closing quote ends the token even with no space after it, a missing one lets the
    // token run to the end of the line, and an empty pair still gives an empty token. That last
    // point matters because dropping it would shift the fields behind it.
    const struct {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"MARKER 3 12.5 \"Car chase\" 1", {"MARKER", "3", "12.5", "Car chase", "1"}},
        {"  NAME 'it\"s'\t", {"NAME", "it\"s"}},
        {"`a b`c", {"a b", "c"}},
        {"X \"open ended", {"X", "open ended"}},
        {"MARKER 3 20 \"\" 1", {"MARKER", "3", "20", "", "1"}},
        {" \t\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitRppTokens(c.line), c.tokens);
    }
}

TEST(ReaperProjectReader, ScanReportsLevelsAndSkipsPipeLines) {
    libtest::TempDir dir;
    std::string path = dir.Write("levels.rpp",
                                 "\n  \r\n<REAPER_PROJECT 0.1 \"7.0\"\r\n"
                                 "  TEMPO 120 4 4\n"
                                 "  <TRACK\n"
                                 "    NAME Audio\n"
                                 "    <ITEM\n"
                                 "      |ZGF0YQ==\n"
                                 "    >\n"
                                 "  >\n"
                                 "  RIPPLE 0   \n"
                                 ">\n");
    std::vector<std::string> seen;
    ASSERT_TRUE(ScanRppProject(path, [&](int level, const std::vector<std::string>& tokens, bool opens) {
        // Records the level, "<" for a line that opens a block, the first token and the token
        // count. An opening line is reported at the level outside its block, so TRACK shows 1 and
        // the NAME inside it 2. Blank lines, closing lines and lines starting with a pipe are not
        // reported.
        seen.push_back(std::to_string(level) + (opens ? "<" : " ") + tokens[0] + "/" + std::to_string(tokens.size()));
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"0<REAPER_PROJECT/3", "1 TEMPO/4", "1<TRACK/1", "2 NAME/2",
                                              "2<ITEM/1", "1 RIPPLE/2"}));
}

TEST(ReaperProjectReader, ReadsMarkersAndRegionsInTimeOrder) {
    libtest::TempDir dir;
    std::string path = dir.Write("markers.rpp",
                                 "<REAPER_PROJECT 0.1 \"7.0\" 1700000000\n"
                                 "  MARKER 3 12.5 \"Car chase\" 1\n"
                                 "  MARKER 1 4 `Door, spot` 0\n"
                                 "  MARKER 3 20 \"\" 1\n"
                                 "  MARKER 5 30 'Late region' 1\n"
                                 "  MARKER 5 25 \"\" 1\n"
                                 "  <TRACK\n"
                                 "    MARKER 9 1 \"inside a track\" 0\n"
                                 "  >\n"
                                 "  MARKER 2 8 scene,12A,Car,chase\n"
                                 "  MARKER 8 50 A 1\n"
                                 "  MARKER 8 55 \"\" 1\n"
                                 "  MARKER 8 60 B 1\n"
                                 "  MARKER 6 x\"y\"\n"
                                 "  MARKER 7\n"
                                 ">\n");
    // Starts with one entry, so the size check below also shows that old content is removed.
    std::vector<RppMarker> markers(1);
    ASSERT_TRUE(ReadReaperProjectMarkers(path, markers));
    // Two region lines with the same number make one region: the first gives start and name, the
    // second the end. Number 5 ends at 25, before its start at 30, and is cut to zero length.
    // Number 8 has three lines, so the third opens a region that is never closed and ends where it
    // starts. Marker 9 is left out because it sits inside a track, and marker 7 because it has no
    // position.
    const struct {
        bool isRegion;
        double start, end;
        const char* name;
        int index;
    } expected[] = {
        {false, 0, 0, "", 6},                   // lenient position: 0
        {false, 4, 4, "Door, spot", 1},
        {false, 8, 8, "scene,12A,Car,chase", 2},
        {true, 12.5, 20, "Car chase", 3},
        {true, 30, 30, "Late region", 5},       // end before start
        {true, 50, 55, "A", 8},
        {true, 60, 60, "B", 8},                 // third line opens a new region
    };
    ASSERT_EQ(markers.size(), std::size(expected));
    for (size_t i = 0; i < markers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(markers[i].isRegion, expected[i].isRegion);
        EXPECT_DOUBLE_EQ(markers[i].start, expected[i].start);
        EXPECT_DOUBLE_EQ(markers[i].end, expected[i].end);
        EXPECT_EQ(markers[i].name, expected[i].name);
        EXPECT_EQ(markers[i].index, expected[i].index);
    }
}

// The project header must be the first line that is not blank. Here "hello" comes before it, so
// the marker further down is not read. A blank file and a missing one fail as well.
TEST(ReaperProjectReader, NotAProjectReadsNothing) {
    libtest::TempDir dir;
    std::vector<RppMarker> markers(1);
    EXPECT_FALSE(ReadReaperProjectMarkers(dir.Write("other.rpp", "\nhello\n<REAPER_PROJECT\nMARKER 1 2 a\n"),
                                          markers));
    EXPECT_TRUE(markers.empty());
    EXPECT_FALSE(ReadReaperProjectMarkers(dir.Write("blank.rpp", " \n\n"), markers));
    EXPECT_FALSE(ReadReaperProjectMarkers("/nonexistent/tessaloom/x.rpp", markers));
}

// NaN compares false with any number, which would break the ordering a sort relies on, so such a
// start needs a fixed place at the end. The file also shows that a project without its closing
// line is still read.
TEST(ReaperProjectReader, NonNumericStartSortsLast) {
    libtest::TempDir dir;
    std::string path = dir.Write("nan.rpp",
                                 "<REAPER_PROJECT\n MARKER 1 nan a\n MARKER 2 5 b\n MARKER 3 1 c\n");
    std::vector<RppMarker> markers;
    ASSERT_TRUE(ReadReaperProjectMarkers(path, markers));
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].name, "c");
    EXPECT_EQ(markers[1].name, "b");
    EXPECT_EQ(markers[2].name, "a");
}

TEST(ReaperProjectReader, ParseSceneMarkerLinesMakesScenes) {
    // The first part must be "scene" in any letter case, with spaces around it ignored. The second
    // is the name, and the remaining parts are joined with spaces, so "Car, chase" becomes "Car
    // chase". The word alone still makes a scene, with empty name and text.
    const struct {
        const char* text;
        const char* name;
        const char* sceneText;
    } cases[] = {
        {"Scene, 12A, Car, chase", "12A", "Car chase"},
        {"SCENE", "", ""},
        {" scene ,Kitchen", "Kitchen", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ImportedMarker> markers;
        std::vector<ImportedScene> scenes;
        ParseSceneMarkerLines(c.text, 12.5, -1.0, {}, markers, &scenes);
        EXPECT_TRUE(markers.empty());
        ASSERT_EQ(scenes.size(), 1u);
        EXPECT_FLOAT_EQ(scenes[0].time, 12.5f);
        EXPECT_STREQ(scenes[0].name, c.name);
        EXPECT_STREQ(scenes[0].text, c.sceneText);
    }
}

TEST(ReaperProjectReader, ParseSceneMarkerLinesMakesMarkers) {
    std::vector<ImportedMarker> markers;
    // With no scene list to fill, the scene text becomes an ordinary marker instead of being lost.
    ParseSceneMarkerLines("Scene, 12A, Car, chase", 3.0, -1.0, {}, markers, nullptr);
    ParseSceneMarkerLines("  Door, high slam ", 4.0, 9.5, {"Door"}, markers, nullptr);
    ParseSceneMarkerLines("hit", 5.0, 0.0, {}, markers, nullptr);
    ParseSceneMarkerLines(std::string(300, 'x'), 6.0, -1.0, {}, markers, nullptr);
    ParseSceneMarkerLines("", 7.0, -1.0, {}, markers, nullptr);
    // Five calls but four markers: the empty text adds none.
    ASSERT_EQ(markers.size(), 4u);

    EXPECT_STREQ(markers[0].name, "Scene, 12A, Car, chase");
    EXPECT_STREQ(markers[0].keywords, "Scene 12A Car chase");
    EXPECT_FLOAT_EQ(markers[0].time, 3.0f);
    EXPECT_EQ(markers[0].include, 1);
    EXPECT_FLOAT_EQ(markers[0].regionLength, -1.0f);

    // The name keeps its spaces as given, while the recipe is matched without them.
    EXPECT_STREQ(markers[1].name, "  Door, high slam ");
    EXPECT_STREQ(markers[1].recipe, "Door");
    // The word "high" in the text sets this weight.
    EXPECT_FLOAT_EQ(markers[1].weightCenter, 0.7f);
    EXPECT_FLOAT_EQ(markers[1].regionLength, 9.5f);
    EXPECT_FLOAT_EQ(markers[1].duration, 3.0f);
    // Spread, gain and sync position stay at -1 because nothing in the text sets them.
    EXPECT_FLOAT_EQ(markers[1].spread, -1.0f);
    EXPECT_FLOAT_EQ(markers[1].gain, -1.0f);
    EXPECT_FLOAT_EQ(markers[1].syncPosition, -1.0f);

    EXPECT_FLOAT_EQ(markers[2].regionLength, -1.0f);   // a zero-length region is a plain marker
    // The 300 characters are cut to 127.
    EXPECT_EQ(std::string(markers[3].name), std::string(127, 'x'));
}

} // namespace
