/*
 * Checks the text an export leaves behind: the one-line summary, the pending fold details, the
 * step timings, and the report and log files. Nearly all of it is built from process-wide state,
 * so the tests fill the run report or timing buffer through free functions, call the composer or
 * writer, and compare exact strings. State outlives a test, which is why the run report is reset
 * before and after use and a replaced clock is handed back.
 */
#include "delivery/ExportReports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "delivery/ExportJournal.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/ExportRunReport.h"
#include "project/UserFolders.h"
#include "tests/library/TempDir.h"

namespace {

// One row of the summary table: the input and plan values to combine, and the exact line expected
// from them.
struct SummaryCase {
    ExportSummaryInput in;
    // Goes through NoteExportFailure; an empty one records nothing, so the line then ends without
    // a reason.
    const char* reason;
    int32_t deferred;
    bool conformed;
    const char* summary;
};

// Rows overlap on purpose to pin precedence. Row two has both the session failure flag and a
// failed "mix", and the session failure wins; row five is conformed but also has one deferred
// layer, and the misfit is told instead of the track counts.
TEST(ExportReports, TheSummaryTakesTheFirstCaseThatMatches) {
    const SummaryCase cases[] = {
        {{"Reel 3", "AAF", 4, true, ""}, "", 0, false, "AAF export failed - 4 WAVs written"},
        {{"Reel 3", "REAPER", 1, true, "mix"}, "disk full", 0, false, "REAPER export failed - 1 WAV written - disk full"},
        {{"Reel 3", "AAF", 2, false, "stems"}, "disk full", 0, false,
         "WAV export failed (stems) - 2 other files written - disk full"},
        {{"Reel 3", "AAF", 0, false, "mix"}, "", 0, false, "Export failed - no files were written"},
        {{"Reel 3", "AAF", 3, false, ""}, "", 1, true, "Exported Reel 3, 3 files - 1 layer did not fit"},
        {{"Reel 3", "AAF", 1, false, ""}, "", 0, true, "Exported Reel 3, 1 file, 12 \xE2\x86\x92 8 tracks, 1 fold"},
        {{"Reel 3", "AAF", 3, false, ""}, "", 0, false, "Exported Reel 3, 3 files"},
        {{"Reel 3", "AAF", 49, false, "", "/srv/Reel 3"}, "", 0, false, "Exported Reel 3, 49 files in /srv/Reel 3"},
        {{"Reel 3", "AAF", 2, false, "", "/d"}, "", 1, false, "Exported Reel 3, 2 files in /d - 1 layer did not fit"},
    };
    for (const SummaryCase& c : cases) {
        // The first non-empty reason sticks, so without this reset "disk full" from the second row
        // would show up in later ones.
        ResetExportRunReport();
        NoteExportFailure(c.reason);
        DeliveryPlan plan;
        plan.deferred = c.deferred;
        plan.conformed = c.conformed;
        // The same in every row, so the rows that are not conformed also prove that track and fold
        // counts stay out of their line.
        plan.sourceTracks = 12;
        plan.deliveredTracks = 8;
        plan.folds.resize(1);
        EXPECT_EQ(ComposeExportSummary(c.in, plan), c.summary);
    }
    ResetExportRunReport();
    // The name alone is 602 bytes, so the cut at 511 falls among the x's, before the two-byte
    // character at its end.
    ExportSummaryInput longName{std::string(600, 'x') + "\xC3\xA9", "AAF", 2, false, ""};
    EXPECT_EQ(ComposeExportSummary(longName, DeliveryPlan{}).size(), 511u);
}

// The suffix has a fixed order: trimmed clips, clips written lower, export note, session note,
// missing provenance. Parts with nothing to say are skipped, and the first is set off by a dash,
// the rest by commas.
TEST(ExportReports, ARunThatDidNotFailEndsWithItsCountsAndNotes) {
    ResetExportRunReport();
    // Stays valid across resets, because a reset clears the report in place; the later write
    // through it is still seen by the composer.
    ExportRunReport& r = GetExportRunReport();
    r.clipsTrimmed = 2;
    r.clipsWrittenLower = 1;
    AppendExportNote("loudness kept");
    r.sessionNote = "session note";
    r.filesWithoutProvenance = 3;
    const ExportSummaryInput clean{"Reel", "AAF", 2, false, ""};
    EXPECT_EQ(ComposeExportSummary(clean, DeliveryPlan{}),
              "Exported Reel, 2 files - 2 clips trimmed for overlap, 1 clip written lower so they never clip, "
              "loudness kept, session note, 3 files without provenance");
    const ExportSummaryInput failed{"Reel", "AAF", 2, false, "stems"};
    EXPECT_EQ(ComposeExportSummary(failed, DeliveryPlan{}), "WAV export failed (stems) - 2 other files written")
        << "a failed run gets no suffix";
    ResetExportRunReport();
    r.filesWithoutProvenance = 1;
    EXPECT_EQ(ComposeExportSummary(clean, DeliveryPlan{}), "Exported Reel, 2 files - 1 file without provenance");
    // "Exported " and the name already make 514 bytes, three over the limit.
    ExportSummaryInput longName{std::string(505, 'x'), "AAF", 2, false, ""};
    EXPECT_EQ(ComposeExportSummary(longName, DeliveryPlan{}).size(), 511u) << "the suffix is cut to fit";
    ResetExportRunReport();
}

TEST(ExportReports, MarksAppendTheMillisecondsRightAligned) {
    SetExportTimingClock([] { return 5000.0; });  // a still clock: a loaded machine adds no milliseconds
    StartExportTiming();
    MarkExportTiming("resolve source paths");
    MarkExportTiming("remap cache");
    const std::string& buffer = ExportTimingBuffer();
    // 34 bytes are one whole line: the number right-aligned in 8, " ms  " in 5, the label in 20
    // and the newline.
    EXPECT_EQ(buffer.substr(0, 34), "       0 ms  resolve source paths\n");
    EXPECT_NE(buffer.find(" ms  remap cache\n"), std::string::npos);
    StartExportTiming();
    EXPECT_EQ(ExportTimingBuffer(), "");
    // The clock is shared by the whole process; left in place, it would freeze the timings of
    // later tests.
    SetExportTimingClock(nullptr);
}

// The published details are a reduced copy of the plan: a conformed plan names its source, and the
// fold list is kept only as its count, here 3.
TEST(ExportReports, PendingDetailsFollowThePlanUntilCleared) {
    DeliveryPlan plan;
    plan.conformed = true;
    plan.report = "report";
    plan.folds.resize(3);
    plan.deferred = 2;
    PublishPendingDeliveryDetails(plan);
    EXPECT_EQ(GetPendingDeliveryDetails().source, "bus declarations");
    EXPECT_EQ(GetPendingDeliveryDetails().report, "report");
    EXPECT_EQ(GetPendingDeliveryDetails().folds, 3);
    EXPECT_EQ(GetPendingDeliveryDetails().deferred, 2);
    ClearPendingDeliveryDetails();
    EXPECT_EQ(GetPendingDeliveryDetails().source, "");
    EXPECT_EQ(GetPendingDeliveryDetails().folds, 0);
}

// Points APPDATA at a temporary folder, so that AppDataFolder, and with it the timing log,
// resolves inside a directory owned by the test.
struct ExportReportFilesTest : ::testing::Test {
    libtest::TempDir dir;
    void SetUp() override {
        setenv("APPDATA", dir.path.c_str(), 1);
        ResetExportRunReport();
    }
    void TearDown() override {
        unsetenv("APPDATA");
        ResetExportRunReport();
    }
};

// The report's folder is taken from the delivered session file, not from the destination: with the
// AAF in "Reel 3/", the text lands there too. Each newline in the plan's report becomes CR LF on
// disk.
TEST_F(ExportReportFilesTest, TheDeliveryReportLiesBesideTheSessionWithCrLfLines) {
    DeliveryPlan plan;
    plan.report = "12 tracks into 8\nfold: FX 1 + FX 2\n";
    const std::string session = dir.path.string() + "/Reel 3";
    std::filesystem::create_directories(session);
    std::vector<ExportedFile> delivered(2);
    delivered[0].path = dir.path.string() + "/Reel 3.wav";
    delivered[1].path = session + "/Reel 3.AAF";
    WriteDeliveryReport(dir.path.string(), "Reel 3", plan, delivered);
    EXPECT_EQ(libtest::ReadFile(session + "/Reel 3 delivery.txt"), "12 tracks into 8\r\nfold: FX 1 + FX 2\r\n");

    // Drops the AAF and leaves just the WAV, so no session file is there to give a folder.
    delivered.pop_back();
    WriteDeliveryReport(dir.path.string(), "Reel 4", plan, delivered);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "Reel 4 delivery.txt")) << "without a session: the destination";
    // The writer does not create a missing destination, so the folder must still be absent
    // afterwards.
    WriteDeliveryReport(dir.path.string() + "/missing", "Reel 5", plan, delivered);  // nothing, no error
    EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

// A finished run writes a heading, the marks, then the slowest clips. Clip times lose their
// fraction instead of being rounded, so 1500.75 reads 1500.
TEST_F(ExportReportFilesTest, TheTimingLogHoldsTheMarksAndTheSlowestClips) {
    const std::string log = AppDataFolder() + "/export_timing.log";
    StartExportTiming();
    MarkExportTiming("resolve source paths");
    AddSlowestClip({1500.75, "Door slam", 2000, true});
    AddSlowestClip({20.2, "Wind", 60000, false});
    WriteExportTimingLog("Reel 3", 42, true);
    const std::string text = libtest::ReadFile(log);
    EXPECT_EQ(text.rfind("Export Reel 3 - 42 blocks\r\n       0 ms  resolve source paths\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Slowest clips (ms, clip length ms, varispeed):\r\n  1500  2000  yes  Door slam\r\n"
                        "  20  60000  no  Wind\r\n"),
              std::string::npos)
        << text;

    // A cancelled run replaces it with its marks alone.
    StartExportTiming();
    MarkExportTiming("cancelled");
    // The two clips are still in the run report here; the false flag alone keeps them and the
    // heading out.
    WriteExportTimingLog("Reel 3", 42, false);
    EXPECT_EQ(libtest::ReadFile(log), "       0 ms  cancelled\r\n");
}

TEST(ExportReports, AFullSummaryKeepsNoRoomForTheSuffix) {
    ResetExportRunReport();
    GetExportRunReport().clipsTrimmed = 2;
    // "Exported " + name + ", 2 files" is exactly 511 bytes.
    const ExportSummaryInput full{std::string(511 - 18, 'x'), "AAF", 2, false, ""};
    // With 493 bytes of name, the 18 fixed bytes fill the line exactly, so the trimmed-clips note
    // has no room and the line must still end in its file count.
    const std::string summary = ComposeExportSummary(full, DeliveryPlan{});
    EXPECT_EQ(summary.size(), 511u);
    EXPECT_EQ(summary.substr(summary.size() - 9), ", 2 files");
    ResetExportRunReport();
}

} // namespace
