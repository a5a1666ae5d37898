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

struct NameCase {
    const char* name;
    int32_t shape;
    float weightCenter;
    const char* keywords;
    const char* recipe;
    int otherShape;
};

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
    ClassifyMarkerName(std::string(200, 'k'), {}, m);
    EXPECT_EQ(std::string(m.keywords), std::string(127, 'k'));
}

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

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(MarkerImport, ProToolsExportReadsMarkersAndScenes) {
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        std::string path = WriteTempFile(crlf ? "pt_crlf.txt" : "pt_lf.txt",
                                         crlf ? WithCrLf(kProToolsExport) : std::string(kProToolsExport));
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
        EXPECT_STREQ(scenes[0].name, "Kitchen");
        EXPECT_STREQ(scenes[0].text, "night interior late");
    }
}

TEST(MarkerImport, ProToolsSceneBecomesEventWithoutSceneList) {
    std::string path = WriteTempFile("pt_noscenes.txt", kProToolsExport);
    std::vector<ImportedMarker> markers;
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

    markers.resize(2);
    scenes.resize(2);
    ImportProToolsMarkers("/nonexistent/tessaloom/markers.txt", 25.0f, markers, &scenes, {});
    EXPECT_TRUE(markers.empty());
    EXPECT_TRUE(scenes.empty());
}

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

} // namespace
