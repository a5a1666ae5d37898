#include "delivery/MarkerFileImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/TempDir.h"

namespace {

struct Lists {
    std::vector<ImportedMarker> markers = std::vector<ImportedMarker>(2);
    std::vector<ImportedScene> scenes = std::vector<ImportedScene>(2);
};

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
    ASSERT_TRUE(ImportCsvMarkers(path, 24.0f, 0.0f, l.markers, &l.scenes, {"Door"}));
    ASSERT_EQ(l.markers.size(), 5u);

    EXPECT_STREQ(l.markers[0].name, "Chase");
    EXPECT_FLOAT_EQ(l.markers[0].time, 60.5f);
    EXPECT_FLOAT_EQ(l.markers[0].regionLength, 9.5f);

    EXPECT_STREQ(l.markers[1].recipe, "Door");
    EXPECT_STREQ(l.markers[1].keywords, "spot slam");
    EXPECT_FLOAT_EQ(l.markers[1].time, 5.0f);
    EXPECT_FLOAT_EQ(l.markers[1].regionLength, -1.0f);

    EXPECT_STREQ(l.markers[2].name, "say \"hi\"");
    EXPECT_FLOAT_EQ(l.markers[2].time, 12.0f);

    EXPECT_FLOAT_EQ(l.markers[3].regionLength, 10.0f);   // "m" prefix
    EXPECT_FLOAT_EQ(l.markers[4].regionLength, 1.5f);    // start before end

    ASSERT_EQ(l.scenes.size(), 1u);
    EXPECT_FLOAT_EQ(l.scenes[0].time, 50.0f);
    EXPECT_STREQ(l.scenes[0].name, "Kitchen");
    EXPECT_STREQ(l.scenes[0].text, "night interior");
}

TEST(MarkerFileImport, CsvSessionTimeMovesBackOnlyWhenEveryRowIsLate) {
    libtest::TempDir dir;
    const std::string header = "#,Name,Start,End\n";
    Lists l;
    ASSERT_TRUE(ImportCsvMarkers(dir.Write("late.csv", header + "M1,a,3600,\nR2,b,3610.5,3612\n"), 25.0f,
                                 3600.0f, l.markers, &l.scenes, {}));
    ASSERT_EQ(l.markers.size(), 2u);
    EXPECT_FLOAT_EQ(l.markers[0].time, 0.0f);
    EXPECT_FLOAT_EQ(l.markers[1].time, 10.5f);
    EXPECT_FLOAT_EQ(l.markers[1].regionLength, 1.5f);

    ASSERT_TRUE(ImportCsvMarkers(dir.Write("mixed.csv", header + "M1,a,3600,\nM2,b,10,\n"), 25.0f, 3600.0f,
                                 l.markers, &l.scenes, {}));
    ASSERT_EQ(l.markers.size(), 2u);
    EXPECT_FLOAT_EQ(l.markers[0].time, 3600.0f);
    EXPECT_FLOAT_EQ(l.markers[1].time, 10.0f);
}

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
    std::filesystem::create_directories(dir.path / "folder.rpp");
    dir.Write("Session.RPP",
              "<REAPER_PROJECT 0.1\n"
              "  MARKER 1 2 \"scene, 4B, Hall\" 0\n"
              "  MARKER 2 3.5 \"bloom air wind\" 1\n"
              "  MARKER 2 6 \"\" 1\n"
              "  MARKER 3 1e999 \"too late\" 0\n"
              "  MARKER 4 nan \"no time\" 0\n"
              ">\n");
    const std::string proTools =
        "MARKERS LISTING\n#\tLOCATION\tTIME REFERENCE\tUNITS\tNAME\n1\t00:00:01:00\t48000\tSamples\thit\n";
    dir.Write("markers.csv", "#,Name,Start\nM1,csv hit,1:00\n");
    dir.Write("session.txt", proTools);
    dir.Write("folder.rpp/export", proTools);

    Lists l;
    ImportMarkers(dir.File("Session.RPP"), 25.0f, 0.0f, l.markers, &l.scenes, {});
    ASSERT_EQ(l.markers.size(), 1u);
    EXPECT_EQ(l.markers[0].shape, ShapeBloom);
    EXPECT_FLOAT_EQ(l.markers[0].weightCenter, 0.9f);
    EXPECT_FLOAT_EQ(l.markers[0].time, 3.5f);
    EXPECT_FLOAT_EQ(l.markers[0].regionLength, 2.5f);
    ASSERT_EQ(l.scenes.size(), 1u);
    EXPECT_STREQ(l.scenes[0].name, "4B");
    EXPECT_STREQ(l.scenes[0].text, "Hall");

    ImportMarkers(dir.File("markers.csv"), 25.0f, 0.0f, l.markers, &l.scenes, {});
    ASSERT_EQ(l.markers.size(), 1u);
    EXPECT_FLOAT_EQ(l.markers[0].time, 60.0f);
    EXPECT_TRUE(l.scenes.empty());

    for (const char* name : {"session.txt", "folder.rpp/export"}) {
        SCOPED_TRACE(name);
        ImportMarkers(dir.File(name), 25.0f, 0.0f, l.markers, &l.scenes, {});
        ASSERT_EQ(l.markers.size(), 1u);
        EXPECT_STREQ(l.markers[0].name, "hit");
        EXPECT_FLOAT_EQ(l.markers[0].time, 1.0f);
    }
}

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

} // namespace
