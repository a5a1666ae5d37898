/*
 * Writes small marker lists to a temporary folder and checks what the importer makes of them: CSV
 * lists, project files and tab-separated listings. Each test passes its own pair of lists, which
 * the importer must replace rather than append to. The CSV tests mostly call the CSV reader
 * directly, while the others go through ImportMarkers, which first has to pick a reader from the
 * file's content or extension. Where a test passes a MarkerImportReport, it also checks the error
 * text or the count of skipped rows.
 */
#include "delivery/MarkerFileImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/TempDir.h"

namespace {

// Both lists start with two default entries, so a later size or emptiness check passes only if the
// import threw the old content away. Starting them empty would hide an importer that appends.
struct Lists {
    std::vector<ImportedMarker> markers = std::vector<ImportedMarker>(2);
    std::vector<ImportedScene> scenes = std::vector<ImportedScene>(2);
};

// The header is found although another line stands before it, and both line endings are accepted.
// Of the eleven rows, four give nothing: M4 has an unreadable time, M5 a negative one, M6 no name,
// and M7 stops before its Start column. M10 becomes a scene, which leaves five markers.
TEST(MarkerFileImport, CsvRowsRegionsScenesAndQuotes) {
    libtest::TempDir dir;
    std::string path = dir.Write("rows.csv",
                                 "Exported markers\n"
                                 "#,Name,Start,End,Length\r\n"
                                 "R2,Chase,0:01:00:12,0:01:10:00,0:00:09:12\r\n"
                                 "M1,\"Door, spot low slam\",0:00:05:00,,\n"
                                 "M3,\"say \"\"hi\"\"\",12\n"
                                 "M4,Bad,1.2.3,\n"
                                 "M5,Negative,-5,\n"
                                 "M6,,5,\n"
                                 "M7,too few\n"
                                 "m8,Stretch,20,30\n"
                                 "X9,Span,40,41.5\n"
                                 "M10,\"scene, Kitchen, night interior\",50,\n");
    Lists l;
    // The rate of 24 turns the last timecode field into a fraction of a second: 0:01:00:12 is 60 +
    // 12/24 = 60.5 s. The end 0:01:10:00 is 70 s, so the region is 9.5 s long.
    ASSERT_TRUE(ImportCsvMarkers(path, 24.0f, 0.0f, l.markers, &l.scenes, {"Door"}));
    ASSERT_EQ(l.markers.size(), 5u);

    EXPECT_STREQ(l.markers[0].name, "Chase");
    EXPECT_FLOAT_EQ(l.markers[0].time, 60.5f);
    EXPECT_FLOAT_EQ(l.markers[0].regionLength, 9.5f);

    EXPECT_STREQ(l.markers[1].recipe, "Door");
    // The text before the comma matches the recipe passed in and becomes the marker's recipe. Of
    // the remaining words, "low" does not stay among the keywords.
    EXPECT_STREQ(l.markers[1].keywords, "spot slam");
    EXPECT_FLOAT_EQ(l.markers[1].time, 5.0f);
    // An empty End leaves -1, the value for a plain marker without a region.
    EXPECT_FLOAT_EQ(l.markers[1].regionLength, -1.0f);

    EXPECT_STREQ(l.markers[2].name, "say \"hi\"");
    EXPECT_FLOAT_EQ(l.markers[2].time, 12.0f);

    EXPECT_FLOAT_EQ(l.markers[3].regionLength, 10.0f);   // "m" prefix
    EXPECT_FLOAT_EQ(l.markers[4].regionLength, 1.5f);    // start before end

    // A name that starts with "scene" goes to the other list, with its second part as the scene's
    // name and the rest as its text.
    ASSERT_EQ(l.scenes.size(), 1u);
    EXPECT_FLOAT_EQ(l.scenes[0].time, 50.0f);
    EXPECT_STREQ(l.scenes[0].name, "Kitchen");
    EXPECT_STREQ(l.scenes[0].text, "night interior");
}

// The fourth argument is the time at which the session starts. It is subtracted only if no row
// lies before it; otherwise the times are taken as counted from zero already.
TEST(MarkerFileImport, CsvSessionTimeMovesBackOnlyWhenEveryRowIsLate) {
    libtest::TempDir dir;
    const std::string header = "#,Name,Start,End\n";
    Lists l;
    ASSERT_TRUE(ImportCsvMarkers(dir.Write("late.csv", header + "M1,a,3600,\nR2,b,3610.5,3612\n"), 25.0f,
                                 3600.0f, l.markers, &l.scenes, {}));
    ASSERT_EQ(l.markers.size(), 2u);
    EXPECT_FLOAT_EQ(l.markers[0].time, 0.0f);
    // 3610.5 - 3600 = 10.5. The length, 3612 - 3610.5 = 1.5, is the same with or without the
    // shift.
    EXPECT_FLOAT_EQ(l.markers[1].time, 10.5f);
    EXPECT_FLOAT_EQ(l.markers[1].regionLength, 1.5f);

    // The row at 10 s lies before 3600, so neither row moves; subtracting would have put it at
    // -3590 s. The lists still hold the first import, so a size of two also shows that they were
    // replaced.
    ASSERT_TRUE(ImportCsvMarkers(dir.Write("mixed.csv", header + "M1,a,3600,\nM2,b,10,\n"), 25.0f, 3600.0f,
                                 l.markers, &l.scenes, {}));
    ASSERT_EQ(l.markers.size(), 2u);
    EXPECT_FLOAT_EQ(l.markers[0].time, 3600.0f);
    EXPECT_FLOAT_EQ(l.markers[1].time, 10.0f);
}

// Title and Begin do not stand in for Name and Start. The call fails, yet it still has to empty
// the lists.
TEST(MarkerFileImport, CsvWithoutHeaderImportsNothing) {
    libtest::TempDir dir;
    Lists l;
    EXPECT_FALSE(ImportCsvMarkers(dir.Write("nohead.csv", "#,Title,Begin\nM1,a,5,\n"), 25.0f, 0.0f, l.markers,
                                  &l.scenes, {}));
    EXPECT_TRUE(l.markers.empty());
    EXPECT_TRUE(l.scenes.empty());
}

TEST(MarkerFileImport, ImportMarkersPicksReaderByExtension) {
    libtest::TempDir dir;
    // The folder carries a project extension while the file inside has none. An extension search
    // over the whole path, not just the file name, would pick the project reader for
    // "folder.rpp/export" and find no markers.
    std::filesystem::create_directories(dir.path / "folder.rpp");
    dir.Write("Session.RPP",
              "<REAPER_PROJECT 0.1\n"
              "  MARKER 1 2 \"scene, 4B, Hall\" 0\n"
              "  MARKER 2 3.5 \"bloom air wind\" 1\n"
              "  MARKER 2 6 \"\" 1\n"
              "  MARKER 3 1e999 \"too late\" 0\n"
              "  MARKER 4 nan \"no time\" 0\n"
              ">\n");
    // This heading, without the spaced-out letters, is not enough to recognise the format by
    // content, so the choice of reader falls to the extension, or to the lack of one.
    const std::string proTools =
        "MARKERS LISTING\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n1\t00:00:01:00\t48000\tSamples\thit\n";
    dir.Write("markers.csv", "#,Name,Start\nM1,csv hit,1:00\n");
    dir.Write("session.txt", proTools);
    dir.Write("folder.rpp/export", proTools);

    Lists l;
    ImportMarkers(dir.File("Session.RPP"), 25.0f, 0.0f, l.markers, &l.scenes, {});
    // One marker is left of the project's five lines. The scene goes to the other list, the two
    // lines numbered 2 form a region from 3.5 to 6, and the times 1e999 and nan are not finite and
    // are dropped.
    ASSERT_EQ(l.markers.size(), 1u);
    EXPECT_EQ(l.markers[0].shape, ShapeBloom);
    // The words in the name set fields as well: this one yields a bloom shape and a weight centre
    // of 0.9.
    EXPECT_FLOAT_EQ(l.markers[0].weightCenter, 0.9f);
    EXPECT_FLOAT_EQ(l.markers[0].time, 3.5f);
    EXPECT_FLOAT_EQ(l.markers[0].regionLength, 2.5f);
    ASSERT_EQ(l.scenes.size(), 1u);
    EXPECT_STREQ(l.scenes[0].name, "4B");
    EXPECT_STREQ(l.scenes[0].text, "Hall");

    ImportMarkers(dir.File("markers.csv"), 25.0f, 0.0f, l.markers, &l.scenes, {});
    ASSERT_EQ(l.markers.size(), 1u);
    // Two fields are read as minutes and seconds, so 1:00 is 60 s and not one hour.
    EXPECT_FLOAT_EQ(l.markers[0].time, 60.0f);
    // The project import before this left a scene in the list; an import that finds no scenes must
    // clear it.
    EXPECT_TRUE(l.scenes.empty());

    for (const char* name : {"session.txt", "folder.rpp/export"}) {
        SCOPED_TRACE(name);
        ImportMarkers(dir.File(name), 25.0f, 0.0f, l.markers, &l.scenes, {});
        ASSERT_EQ(l.markers.size(), 1u);
        EXPECT_STREQ(l.markers[0].name, "hit");
        EXPECT_FLOAT_EQ(l.markers[0].time, 1.0f);
    }
}

// A failed read must not leave the caller with the markers of an earlier import. Missing files are
// tried with three extensions, and then a file that exists but holds no project.
TEST(MarkerFileImport, UnreadableFilesLeaveBothListsEmpty) {
    libtest::TempDir dir;
    for (const char* name : {"missing.rpp", "missing.csv", "missing.txt"}) {
        SCOPED_TRACE(name);
        Lists l;
        ImportMarkers(dir.File(name), 25.0f, 0.0f, l.markers, &l.scenes, {});
        EXPECT_TRUE(l.markers.empty());
        EXPECT_TRUE(l.scenes.empty());
    }
    Lists l;
    ImportMarkers(dir.Write("not_a_project.rpp", "just text\n"), 25.0f, 0.0f, l.markers, &l.scenes, {});
    EXPECT_TRUE(l.markers.empty());
    EXPECT_TRUE(l.scenes.empty());
}

// A regionLength of -1 stands for a plain marker.
struct Expected {
    const char* name;
    float time;
    float regionLength;
};

// The size is asserted first because the loop indexes both vectors. A failed ASSERT leaves only
// this helper, so the calling test carries on with its next check.
void ExpectMarkers(const std::vector<ImportedMarker>& markers, const std::vector<Expected>& expected) {
    ASSERT_EQ(markers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(markers[i].name, expected[i].name);
        // The tolerance allows for float rounding in times divided by 29.97.
        EXPECT_NEAR(markers[i].time, expected[i].time, 1e-4);
        EXPECT_NEAR(markers[i].regionLength, expected[i].regionLength, 1e-4);
    }
}

TEST(MarkerFileImport, CsvColumnsByHeaderName) {
    libtest::TempDir dir;
    // Columns are found by header name, whatever their order, letter case or separator. A zero
    // Duration gives a plain marker, and End minus Start or else Length gives a region. In the
    // last case the semicolon marks drop-frame time: 00:01:00;02 is 60 * 30 + 2 frames less the 2
    // labels dropped in that minute, so 1800 frames of 1.001/30 s, or 60.06 s.
    const struct {
        const char* text;
        std::vector<Expected> markers;
    } cases[] = {
        // An audio editor's marker export: Name first, a Duration, min:sec times.
        {"Name,Start,Duration,Time Format,Type,Description\r\n"
         "Door,0:01.500,0:00.000,decimal,Cue,\r\n"
         "Rain,0:10.000,0:05.250,decimal,Subclip,long\r\n",
         {{"Door", 1.5f, -1}, {"Rain", 10, 5.25f}}},
        // The same export with tabs between the columns.
        {"Name\tStart\tDuration\tTime Format\tType\tDescription\n"
         "Door\t0:01.500\t0:00.000\tdecimal\tCue\t\n"
         "Rain\t0:10.000\t0:05.250\tdecimal\tSubclip\tlong\n",
         {{"Door", 1.5f, -1}, {"Rain", 10, 5.25f}}},
        // REAPER's marker list with a colour column: the colour is no end.
        {"#,Name,Start,Color\nM1,hit,5,16777216\nR2,Chase,10,33554431\n", {{"hit", 5, -1}, {"Chase", 10, -1}}},
        // REAPER's region and marker list keeps today's result.
        {"#,Name,Start,End,Length\nR1,Chase,0:01:00:12,0:01:10:00,0:00:09:12\nM2,hit,5,,\n",
         {{"Chase", 60 + 12 / 29.97f, 10 - 12 / 29.97f}, {"hit", 5, -1}}},
        // Any letter case and order; a Length stands in for a missing End.
        {"START,LENGTH,NAME\n2,3,wind\n", {{"wind", 2, 3}}},
        {"Start,End,Length,Name\n2,,4,wind\n4,6,,gust\n", {{"wind", 2, 4}, {"gust", 4, 2}}},
        // A drop-frame timecode at 29.97.
        {"#,Name,Start,End\nM1,hit,00:01:00;02,\n", {{"hit", 1800 * 1.001f / 30, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Lists l;
        MarkerImportReport report;
        ASSERT_TRUE(ImportCsvMarkers(dir.Write("list.csv", c.text), 29.97f, 0.0f, l.markers, &l.scenes, {}, &report));
        ExpectMarkers(l.markers, c.markers);
        EXPECT_EQ(report.error, "");
    }
}

// Headers must match exactly: "Marker Name" and "Start Time" are refused like the others, and so
// is an empty file. The message gives the file's name without its folder.
TEST(MarkerFileImport, CsvWithoutNameAndStartColumnsSaysSo) {
    libtest::TempDir dir;
    for (const char* text : {"Marker,Time\nhit,5\n", "#,Title,Begin\nM1,a,5,\n", "Marker Name,Start Time\nhit,5\n", ""}) {
        SCOPED_TRACE(text);
        Lists l;
        MarkerImportReport report;
        ImportMarkers(dir.Write("cues.csv", text), 25.0f, 0.0f, l.markers, &l.scenes, {}, &report);
        EXPECT_TRUE(l.markers.empty());
        EXPECT_TRUE(l.scenes.empty());
        EXPECT_EQ(report.error, "Could not read markers from cues.csv: no Name and Start columns");
    }
}

TEST(MarkerFileImport, CsvJunkTimesAreSkippedRows) {
    libtest::TempDir dir;
    // An unreadable End rejects the row even where Start is good, as in "5,x". Spaces around a
    // time are ignored. In the last case 0:00:01;00 is 30 frames of 1.001/30 s, which makes 1.001
    // s.
    const struct {
        const char* row;
        float time;   // -1: skipped
    } cases[] = {
        {"M1,a,-,", -1},     {"M1,a,:,", -1},      {"M1,a,.,", -1},     {"M1,a,1-30,", -1},
        {"M1,a,5:-30,", -1}, {"M1,a,5,x", -1},     {"M1,a,5,1-30", -1}, {"M1,a, 1:30 ,", 90},
        {"M1,a,0:00:01;00,", 1.001f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        Lists l;
        MarkerImportReport report;
        // The call succeeds even if its single row is skipped, because the header was found; the
        // loss shows up only in the report.
        ASSERT_TRUE(ImportCsvMarkers(dir.Write("junk.csv", std::string("#,Name,Start,End\n") + c.row + "\n"), 29.97f,
                                     0.0f, l.markers, &l.scenes, {}, &report));
        if (c.time < 0) {
            EXPECT_TRUE(l.markers.empty());
            EXPECT_EQ(report.skipped[MarkerSkipUnreadableTime], 1);
        } else {
            ASSERT_EQ(l.markers.size(), 1u);
            EXPECT_NEAR(l.markers[0].time, c.time, 1e-4);
        }
    }
}

// A REAPER project as REAPER writes it; its backup ".rpp-bak" holds the same text.
const char* const kReaperProject =
    "<REAPER_PROJECT 0.1 \"7.0/linux-x86_64\" 1700000000\n"
    "  RIPPLE 0\n"
    "  MARKER 1 2.5 \"rpp hit\" 0 0 1 B {00000000-0000-0000-0000-000000000000} 0\n"
    ">\n";

TEST(MarkerFileImport, FormatRecognisedByContent) {
    libtest::TempDir dir;
    // The location says 1 s but the reference says 96000 samples, which is 2 s at the stated 48000
    // Hz. The expected time of 2 shows that the sample count wins.
    const std::string proTools =
        "SESSION NAME:\tReel 1\nSAMPLE RATE:\t48000.000000\n\nM A R K E R S  L I S T I N G\n"
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME     \tCOMMENTS\n"
        "1   \t00:00:01:00  \t96000             \tSamples  \tpt hit   \t\n";
    const std::string csv = "#,Name,Start,End,Length,Color\nM1,csv hit,3,,,\n";
    // Recognised content overrides a misleading extension, such as a listing named .csv or a CSV
    // list named .rpp. Leading blank lines and a UTF-8 byte order mark must not hide the format.
    const struct {
        const char* file;
        std::string text;
        const char* name;
        float time;
    } cases[] = {
        {"Reel1.rpp-bak", kReaperProject, "rpp hit", 2.5f},
        {"Reel1.RPP", kReaperProject, "rpp hit", 2.5f},
        {"project", std::string("\n\n") + kReaperProject, "rpp hit", 2.5f},
        {"markers.txt", csv, "csv hit", 3},
        {"session.csv", proTools, "pt hit", 2},
        {"session", proTools, "pt hit", 2},
        {"reel.rpp", "\xEF\xBB\xBF" + csv, "csv hit", 3},
        // Content that says nothing leaves the choice to the extension.
        {"notes.txt", "MARKERS LISTING\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n1\t1:00\t--\t\tfallback\n",
         "fallback", 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Lists l;
        ImportMarkers(dir.Write(c.file, c.text), 25.0f, 0.0f, l.markers, &l.scenes, {});
        ASSERT_EQ(l.markers.size(), 1u);
        EXPECT_STREQ(l.markers[0].name, c.name);
        EXPECT_FLOAT_EQ(l.markers[0].time, c.time);
    }
}

TEST(MarkerFileImport, SkippedRowsAreCounted) {
    libtest::TempDir dir;
    // The skipped counts run in the order no name, unreadable time, a position in bars or ticks,
    // too few columns. The blank line at the end of the CSV counts as nothing. In the project, the
    // two lines numbered 4 are one unnamed region and count once, which together with unnamed
    // marker 1 makes 2.
    const struct {
        const char* file;
        const char* text;
        size_t imported;
        int32_t skipped[kMarkerSkipReasonCount];
    } cases[] = {
        {"list.csv", "#,Name,Start,End\nM1,,5,\nR2,,6,7\nM3,kept,8,\nM4,late,1.1.00,\nM5\n\n", 1, {2, 1, 0, 1}},
        {"song.rpp",
         "<REAPER_PROJECT 0.1\n  MARKER 1 2 \"\" 0\n  MARKER 2 3 kept 0\n  MARKER 3 1e999 far 0\n"
         "  MARKER 4 4 \"\" 1\n  MARKER 4 5 \"\" 1\n>\n",
         1, {2, 1, 0, 0}},
        {"session.txt",
         "SESSION NAME:\tx\nM A R K E R S  L I S T I N G\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\tCOMMENTS\n"
         "1\t00:00:01:00\t48000\tSamples\tkept\t\n2\t3| 1| 000\t100\tTicks\tbar\t\n3\tsoon\t--\tSamples\tlate\t\n"
         "4\t00:00:04:00\n",
         1, {0, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Lists l;
        MarkerImportReport report;
        ImportMarkers(dir.Write(c.file, c.text), 25.0f, 0.0f, l.markers, &l.scenes, {}, &report);
        EXPECT_EQ(l.markers.size(), c.imported);
        for (int i = 0; i < kMarkerSkipReasonCount; ++i) EXPECT_EQ(report.skipped[i], c.skipped[i]) << i;
    }
}

} // namespace
