/*
 * Checks the single activity line the interface shows for background work. Each test writes the
 * process-wide states directly (export, trace read, picture update, busy work, library scan), then
 * asks CurrentActivity for an ActivityNow holding text, short label, progress and stop action. No
 * worker runs, so calling stop only raises request flags, which the tests then read back. Several
 * states are raised together in places to pin which one wins. Because these states outlive a test,
 * the fixture resets them before and after each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "conform/PictureTrace.h"
#include "ui/ActivityLine.h"
#include "ui/AppState.h"
#include "core/FixedText.h"
#include "library/LibraryCollection.h"

namespace {

class ActivityLineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetAppStates(); }
    void TearDown() override {
        ResetAppStates();
        // LibraryScan raises this flag on the shared collection; left up, a later test would read
        // a scan as the running activity.
        GetLibraryCollection().scanning = false;
    }
    // Puts the export into its running state without a thread. The counts go in unchecked, so a
    // test can pass impossible ones, and the returned reference is the shared state itself.
    // Earlier cancel or done flags are not lowered here.
    BackgroundExportState& StartExport(int done, int total) {
        BackgroundExportState& ex = GetBackgroundExport();
        ex.running = true;
        ex.tabRun = true;
        ex.clipsDone = done;
        ex.clipTotal = total;
        SetGuardedText(ex.statusText, "Exporting…");
        SetGuardedText(ex.shortLabel, "Export");
        ex.progress = 0.25f;
        return ex;
    }
};

TEST_F(ActivityLineTest, NothingRunningIsInactive) {
    ActivityNow now = CurrentActivity();
    EXPECT_FALSE(now.active);
    EXPECT_FLOAT_EQ(now.progress, -1.0f);
    // The label keeps its default even with nothing to stop, so a caller has to test stop itself
    // before offering a button.
    EXPECT_STREQ(now.stopLabel, "Cancel");
    EXPECT_FALSE(now.stop);
}

TEST_F(ActivityLineTest, ExportClipsAndCancel) {
    // Seven done of five is out of range: the text stays at clip 5 and the progress at 1.0.
    StartExport(7, 5);
    // These two lines alone would give the "picture update waits" line that
    // ConformPhasesAndWaitingUpdate expects; the running export has to win over it.
    GetPictureConformState().state = ConformFinished;
    GetBusyWork().busy = true;
    ActivityNow now = CurrentActivity();
    EXPECT_EQ(now.text, std::string("Exporting…  clip 5 of 5") + kExportSilentPlaybackNote);
    EXPECT_FLOAT_EQ(now.progress, 1.0f);
    EXPECT_EQ(now.label, "Export");
    ASSERT_TRUE(now.stop);
    EXPECT_STREQ(now.stopLabel, "Cancel");

    // A total of zero gives no clip count to show or divide by, so the count leaves the text and
    // the progress falls back to the export's own 0.25.
    BackgroundExportState& ex = StartExport(0, 0);
    now = CurrentActivity();
    EXPECT_EQ(now.text, std::string("Exporting…") + kExportSilentPlaybackNote);
    EXPECT_FLOAT_EQ(now.progress, 0.25f);
    ASSERT_TRUE(now.stop);
    // Stopping only files a request. The export still counts as running, so the line turns to
    // "Cancelling…" and offers no second stop.
    now.stop();
    EXPECT_TRUE(ex.cancelRequested);
    now = CurrentActivity();
    EXPECT_EQ(now.text, "Cancelling…");
    EXPECT_EQ(now.label, "Cancelling");
    EXPECT_FALSE(now.stop);
}

TEST_F(ActivityLineTest, ATraceReadShowsWithItsStopAndGivesWayToABuild) {
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    trace.running = true;
    trace.progress = 0.4f;
    ActivityNow now = CurrentActivity();
    EXPECT_TRUE(now.active);
    EXPECT_EQ(now.text, "Reading the picture for Trace…");
    EXPECT_EQ(now.label, "Trace");
    EXPECT_FLOAT_EQ(now.progress, 0.4f);
    EXPECT_STREQ(now.stopLabel, "Stop");
    trace.waiting = true;
    EXPECT_EQ(CurrentActivity().text, "Reading the picture for Trace - paused while other work runs");

    BusyWorkState& bw = GetBusyWork();
    bw.busy = true;
    bw.buildJob = true;
    SetFixedText(bw.busyText, "Building");
    // Searching backwards from position 0 matches only at the start, so the clip count that
    // follows the busy text does not matter here.
    EXPECT_EQ(CurrentActivity().text.rfind("Building", 0), 0u) << "the build shows while the read waits";
    bw.busy = false;
    bw.buildJob = false;

    // With the build lowered the trace read is the current activity again. Its stop raises two
    // flags: the thread's cancel request and the block on automatic starts in the interface state.
    CurrentActivity().stop();
    EXPECT_TRUE(trace.cancelRequested.load());
    EXPECT_TRUE(GetUIState().traceAutoStartBlocked);
    trace.running = false;
    // ResetAppStates has no line for waiting, unlike the running and cancel flags, so it is
    // lowered here.
    trace.waiting = false;
    trace.cancelRequested = false;
    GetUIState().traceAutoStartBlocked = false;
}

TEST_F(ActivityLineTest, LongExportTextIsCutWithoutSplittingACharacter) {
    BackgroundExportState& ex = StartExport(0, 0);
    const size_t room = kExportActivityTextMax - std::string_view(kExportSilentPlaybackNote).size();
    // The status comes to room + 1 bytes, one too many. A cut exactly at room would keep two of
    // the ellipsis' three bytes, so the text has to step back to room - 2, with the note still
    // whole behind it.
    std::string status(room - 2, 'x');
    status += "…";  // three bytes across the limit that leaves room for the note
    SetGuardedText(ex.statusText, status);
    EXPECT_EQ(CurrentActivity().text, std::string(room - 2, 'x') + kExportSilentPlaybackNote);
    ex.done = true;  // the run has ended: playback is back, the text has the whole line
    // 217 letters and three more bytes make 220; the expected text loses the whole ellipsis, never
    // a part of it.
    status.assign(217, 'x');
    status += "…";
    SetGuardedText(ex.statusText, status);
    EXPECT_EQ(CurrentActivity().text, std::string(217, 'x'));
}

TEST_F(ActivityLineTest, ConformPhasesAndWaitingUpdate) {
    PictureConformState& conform = GetPictureConformState();
    conform.state = ConformRunning;
    // Phase 1 has the middle text; -3 and 7 show that numbers on either side still get the first
    // and the last text.
    struct Case {
        int phase;
        const char* text;
        const char* label;
    } cases[] = {{-3, "Reading the current picture…", "Picture"},
                 {1, "Reading the new picture…", "Picture"},
                 {7, "Matching…", "Matching"}};
    for (const Case& c : cases) {
        conform.phase = c.phase;
        // A progress beyond the end is held at 1.0.
        conform.progress = 1.5f;
        ActivityNow now = CurrentActivity();
        EXPECT_EQ(now.text, c.text);
        EXPECT_EQ(now.label, c.label);
        EXPECT_FLOAT_EQ(now.progress, 1.0f);
        EXPECT_STREQ(now.stopLabel, "Stop");
    }
    conform.cancel = false;
    CurrentActivity().stop();
    EXPECT_TRUE(conform.cancel);
    conform.cancel = false;

    // A finished comparison alone is no activity. It shows only while busy work holds it back, and
    // then without a stop.
    conform.state = ConformFinished;
    EXPECT_FALSE(CurrentActivity().active);
    GetBusyWork().busy = true;
    ActivityNow now = CurrentActivity();
    EXPECT_EQ(now.text, "The picture update waits for the export to finish");
    EXPECT_EQ(now.label, "Picture waits");
    EXPECT_FALSE(now.stop);
}

TEST_F(ActivityLineTest, BackgroundBuildCountsClips) {
    BusyWorkState& bw = GetBusyWork();
    bw.busy = true;
    SetFixedText(bw.busyText, "Building…");
    EXPECT_FALSE(CurrentActivity().active) << "modal work shows on the overlay";
    bw.buildJob = true;
    bw.cancellable = true;
    BuildJobState& build = GetBuildJob();
    // With no events to build there is no fraction, so progress is -1 and only clips are counted;
    // 3 of 4 gives 0.75. One clip is singular, zero and two are plural.
    struct Case {
        int built, toBuild, clips;
        const char* text;
        float progress;
    } cases[] = {
        {0, 0, 1, "Building…  1 clip", -1.0f},
        {0, 0, 0, "Building…  0 clips", -1.0f},
        {3, 4, 2, "Building…  event 3 of 4, 2 clips", 0.75f},
        {1, 4, 1, "Building…  event 1 of 4, 1 clip", 0.25f},
    };
    for (const Case& c : cases) {
        // The line joins two states: event counts come from the busy work, the clip count from the
        // build job.
        bw.eventsBuilt = c.built;
        bw.eventsToBuild = c.toBuild;
        build.clipsMade = c.clips;
        ActivityNow now = CurrentActivity();
        EXPECT_TRUE(now.busyWork);
        EXPECT_EQ(now.text, c.text);
        EXPECT_FLOAT_EQ(now.progress, c.progress);
        EXPECT_TRUE(now.label.empty());
    }
    CurrentActivity().stop();
    EXPECT_TRUE(bw.cancelRequested);
    bw.done = true;
    EXPECT_FALSE(CurrentActivity().stop);
}

TEST_F(ActivityLineTest, LibraryScan) {
    LibraryCollection& libraries = GetLibraryCollection();
    libraries.scanning = true;
    SetFixedText(libraries.scanFolderLabel, "/sfx/Impacts");
    // Zero progress is reported as -1, no known fraction, and 1.2 further down is held at 1.0.
    libraries.scanProgress = 0.0f;
    ActivityNow now = CurrentActivity();
    EXPECT_EQ(now.text, "Scanning folder: /sfx/Impacts");
    EXPECT_EQ(now.label, "Scan");
    EXPECT_FLOAT_EQ(now.progress, -1.0f);
    libraries.scanProgress = 1.2f;
    EXPECT_FLOAT_EQ(CurrentActivity().progress, 1.0f);
}

} // namespace
