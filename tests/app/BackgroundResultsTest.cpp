/*
 * Drives the per-frame steps that turn finished background work into what the user sees: loaded
 * pictures, trace data, exports, library scans and reconform plans. A test puts a request or a
 * finished result into the shared state, runs StepPictureAndDropResults, StepWorkRequests or
 * another step function, and then reads the player, the toast, the notes and the UI state. Picture
 * loads run on a real thread, so those tests step frames until the load is over. The states are
 * global, so SetUp and TearDown reset them around every test, and several tests also undo what
 * they changed themselves.
 */
#include "app/BackgroundResults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "ui/AppState.h"
#include "app/CoreServices.h"
#include "app/DropTarget.h"
#include "app/ShellState.h"
#include "conform/PictureConform.h"
#include "conform/reconform/ReconformRun.h"
#include "conform/trace/TraceFile.h"
#include "delivery/ExportStatus.h"
#include "engine/EventRenderQueue.h"
#include "library/LibraryCollection.h"
#include "platform/PlatformHooks.h"
#include "edits/ProjectContext.h"
#include "tests/app/AppTestSupport.h"
#include "tests/conform/reconform/ReconformFixtures.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"
#include "library/LibraryScan.h"
#include "core/SoundFileReader.h"
#include "tests/video/FakeVideoTextures.h"
#include "tests/video/VideoTestClips.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// The references point at global objects, so resetting them by assignment keeps them valid. The
// temporary directory stands in for the user's local data folder while a test runs.
struct BackgroundResultsTest : ::testing::Test {
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    VideoPlayer& player = GetVideoPlayer();
    libtest::TempDir dir;
    std::string savedLocal;

    void SetUp() override {
        InstallCoreServices(TestProject(), nullptr);
        ResetAppStates();
        UseFakeClock(100.0);
        // Pictures shown are fingerprinted ahead into this test's own cache.
        if (const char* local = std::getenv("LOCALAPPDATA")) savedLocal = local;
        // This has to come after the old value is saved, or TearDown would restore the test's own
        // folder.
        setenv("LOCALAPPDATA", dir.path.c_str(), 1);
        GetPendingDrops() = PendingDrops{};
        // Without events a second picture is simply loaded, not conformed.
        model.events.clear();
        player = VideoPlayer{};
        GetPictureTraceBlock().analysis = PictureTraceAnalysis{};
        GetTimelineState().importedMarkers.clear();
        GetShellState().closeRequested = false;
        fakevideo::Install();
    }
    void TearDown() override {
        VideoLoadThread& load = GetVideoLoadThread();
        // The thread is joined before the state is overwritten, because a load still running could
        // set its own state afterwards and the next test would see it. Clearing the cancel flag
        // keeps that test's first load from starting out cancelled.
        if (load.thread.joinable()) load.thread.join();
        load.state = VideoLoadIdle;
        load.cancel = false;
        ResetAppStates();
        // An empty saved value means the variable was unset or empty before, and both cases end
        // with it removed.
        if (savedLocal.empty())
            unsetenv("LOCALAPPDATA");
        else
            setenv("LOCALAPPDATA", savedLocal.c_str(), 1);
        fakevideo::Remove();
        RemoveCoreServices();
        SetInterfaceClock(nullptr);
    }
    // One step of the program: the fake clock moves on by 16 ms, results are taken up, and a short
    // real sleep gives the loading thread time to work. Timed behaviour therefore follows the
    // frames stepped, not the machine's speed.
    void Frame() {
        g_fakeNow += 0.016;
        StepPictureAndDropResults(TestProject());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Frames until the load is over, for as long as a loaded machine needs,
    // not for a count of frames.
    bool FramesUntilLoaded() {
        // The limit uses the real clock, since the fake one advances by frames and says nothing
        // about how long decoding takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Frame();
            // An idle thread alone does not mean the load is over: a dropped video or a project
            // picture may still be waiting to start. All three conditions must hold in the same
            // frame.
            if (GetVideoLoadThread().state.load() == VideoLoadIdle && ui.pendingUserVideo.empty() &&
                !ui.pendingPicture.loadRequested)
                return true;
        }
        return false;
    }
    void DropFile(const std::string& path) { ASSERT_TRUE(Drop({path}, 10.0f, 10.0f, false, 1.0f)); }
};

TEST_F(BackgroundResultsTest, SecondVideoDroppedWhileTheFirstLoadsIsTheOnlyOneShown) {
    const std::string first = testclips::Small();
    const std::string second = testclips::Silent();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Set beforehand so that finding it false at the end shows that the load cleared it.
    ui.traceAutoStartBlocked = true;
    DropFile(first);
    Frame();
    // Read before the second drop, because a small clip may already have finished loading by then.
    // The cancel flag is expected just when the first load was still running.
    const bool firstStillLoading = GetVideoLoadThread().state.load() == VideoLoadRunning;
    DropFile(second);
    Frame();
    // A load still running is told to stop; one already done is dropped unseen.
    if (firstStillLoading) { EXPECT_TRUE(GetVideoLoadThread().cancel.load()); }
    ASSERT_TRUE(FramesUntilLoaded());
    EXPECT_TRUE(player.loaded);
    EXPECT_EQ(player.currentPath, second);
    EXPECT_NEAR(player.duration, 2.0, 0.05);
    EXPECT_TRUE(GetActivityNotes().empty());  // the superseded load says nothing
    // Only the picture shown is fingerprinted ahead.
    EXPECT_EQ(GetPictureFingerprintAhead().path, second);
    EXPECT_FALSE(ui.traceAutoStartBlocked);
}

TEST_F(BackgroundResultsTest, UndecodablePictureSaysSoForEightSeconds) {
    const std::string project = dir.File("bad-project.mp4");
    std::ofstream(project) << "not a video";
    // The two cases differ in where the picture comes from: a file dropped by the user, or one the
    // project asks for through pendingPicture. That origin selects the wording of the toast.
    struct Case {
        bool projectPicture;
        const char* text;
    };
    for (const Case& c : {Case{false, "Couldn't decode this video - use an H.264 .mp4 proxy."},
                          Case{true, "Couldn't decode the project's video - use an H.264 .mp4 proxy."}}) {
        if (c.projectPicture)
            ui.pendingPicture = PendingPicture{project, 2.0f, true};
        else
            DropFile("/clips/bad.mp4");
        ASSERT_TRUE(FramesUntilLoaded());
        EXPECT_FALSE(player.loaded);
        EXPECT_EQ(GetStatusToast().text, c.text);
        EXPECT_FLOAT_EQ(GetStatusToast().seconds, kVideoDecodeFailureSeconds);
    }
}

TEST_F(BackgroundResultsTest, APictureThatDecodesButGetsNoTextureIsNotShown) {
    // Decoding succeeds here and the failure comes one stage later, when no texture can be made.
    // The player must then hold neither a loaded flag nor a playback object, and the user gets the
    // same message as for a decoding failure.
    GetVideoTextureHooks().create = [](int, int) -> void* { return nullptr; };
    DropFile(testclips::Small());
    ASSERT_TRUE(FramesUntilLoaded());
    EXPECT_FALSE(player.loaded);
    EXPECT_FALSE(player.playback);
    EXPECT_EQ(GetStatusToast().text, "Couldn't decode this video - use an H.264 .mp4 proxy.");
}

TEST_F(BackgroundResultsTest, AVariationsExportOfNothingReportsNothing) {
    ui.variationsRequested = true;
    ui.variationsEvents.clear();
    // The first step starts the export, the wait lets its work end, and the second step is where a
    // result would be reported. Without that second step the checks would pass too early.
    StepWorkRequests(TestProject());
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    StepWorkRequests(TestProject());
    EXPECT_TRUE(GetStatusToast().text.empty());
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_TRUE(ui.variationsFirstPath.empty());
}

TEST_F(BackgroundResultsTest, AReconformPlanWaitsForAnExportAndThenReplacesTheSelection) {
    model.events.resize(1);
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    // The history starts empty so that the single undo step counted at the end must come from this
    // apply.
    ClearUndoHistory(TestProject());
    // A print whose only entry names no recorded event: the apply restores nothing.
    ReconformItem item;
    item.isRestoreGroup = true;
    item.provenance.events = {reconformfixture::EventAt(2.0f)};
    item.restoreEntries.resize(1);
    item.restoreEntries[0].eventIndex = 5;
    ReconformState& state = GetReconformState();
    state.plan.items = {item};
    state.reconformReady = true;

    GetBackgroundExport().running = true;
    StepWorkRequests(TestProject());
    // Put back before the checks, so the shared export state is idle again whatever they find. The
    // next step then finds nothing in the way and takes up the plan.
    GetBackgroundExport().running = false;
    EXPECT_TRUE(state.reconformReady.load()) << "the plan waits while an export runs";
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{0});

    StepWorkRequests(TestProject());
    EXPECT_FALSE(state.reconformReady.load());
    EXPECT_TRUE(ui.selectedEvents.empty()) << "an apply that selects nothing clears the selection";
    EXPECT_EQ(ui.currentEvent, -1);
    // The apply leaves one undo step even though its entry, index 5 in a model of one event,
    // restores nothing.
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    ClearUndoHistory(TestProject());
    // The render queue is shared, so an audio update requested by the apply is not left for a
    // later test.
    GetEventRenderQueue().audioUpdateRequested = false;
}

TEST_F(BackgroundResultsTest, UserPictureLengthensTheProjectAndSetsItsRate) {
    struct Case {
        const char* name;
        const char* rate;
        float fps;
    };
    // Beyond 240 frames a second the project keeps 24.
    for (const Case& c : {Case{"ntsc.mp4", "30000/1001", 29.97f}, Case{"fast.mp4", "300", 24.0f}}) {
        const std::string path = testclips::Make(
            c.name, testclips::Join({{"-f", "lavfi", "-i", std::string("testsrc=size=64x36:rate=") + c.rate},
                                     {"-t", "12"}, testclips::kH264}));
        ASSERT_FALSE(path.empty()) << c.name;
        // Set anew for each case, because the first one leaves the project 12 s long and at
        // another rate. The 12 s clip has to lengthen a 10 s project, and the starting 25 frames a
        // second matches neither expected rate, so a value left unchanged would show.
        model.totalDuration = 10.0f;
        model.fps = 25.0f;
        ui.playheadTime = 4.0f;
        DropFile(path);
        ASSERT_TRUE(FramesUntilLoaded());
        ASSERT_TRUE(player.loaded) << c.name;
        EXPECT_NEAR(model.totalDuration, 12.0f, 0.05f);
        EXPECT_NEAR(model.fps, c.fps, 0.001f) << c.name;
        EXPECT_FLOAT_EQ(ui.playheadTime, 0.0f);
        EXPECT_FLOAT_EQ(ui.viewEnd, model.totalDuration);
    }
}

TEST_F(BackgroundResultsTest, UnloadingLeavesTheTraceTabOnlyWithImportedMarkers) {
    for (bool markers : {false, true}) {
        player.loaded = true;
        player.currentPath = "/clips/picture.mp4";
        GetPictureTraceBlock().analysis.present = true;
        // With one imported marker the trace tab still has something to show after the analysis is
        // gone, so it stays open. With none, the view falls back to the events tab.
        GetTimelineState().importedMarkers.resize(markers ? 1 : 0);
        ui.currentTab = TabTrace;
        player.unloadRequested = true;
        Frame();
        EXPECT_FALSE(player.loaded);
        EXPECT_TRUE(player.currentPath.empty());
        EXPECT_FALSE(GetPictureTraceBlock().analysis.present);
        EXPECT_EQ(ui.currentTab, markers ? TabTrace : TabEvents);
    }
}

TEST_F(BackgroundResultsTest, DroppedTraceFileIsReadOrRefused) {
    // A trace file takes the same drop route as a video, and the outcome shows one frame later. On
    // failure the tab stays where it was and the pending path is emptied, so the file is not tried
    // again.
    DropFile("/traces/take.qxtrace");
    Frame();
    EXPECT_EQ(GetStatusToast().text, "Couldn't read this .qxtrace file.");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, kTraceReadFailureSeconds);
    EXPECT_EQ(ui.currentTab, TabEvents);
    EXPECT_TRUE(ui.pendingTraceFile.empty());

    PictureTraceAnalysis written;
    written.fps = 10.0f;
    // Four frames but three suggestions: the differing counts show that the number of events in
    // the toast comes from the suggestions.
    written.frames.resize(4);
    written.suggestions.resize(3);
    const std::string path = (dir.path / "good_trace.qxtrace").string();
    ASSERT_TRUE(WriteTraceAnalysis(path, written, TraceParams{}, TraceSource{}));
    // Sets the pending path directly, skipping the drop, so this part checks the reading of a file
    // just written by WriteTraceAnalysis.
    ui.pendingTraceFile = path;
    Frame();
    EXPECT_EQ(GetPictureTraceBlock().analysis.frames.size(), 4u);
    EXPECT_EQ(GetStatusToast().text, "Imported trace data - 3 events.");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, kTraceImportedSeconds);
    EXPECT_EQ(ui.currentTab, TabTrace);
}

TEST_F(BackgroundResultsTest, FailedExportKeepsTheProgramOpen) {
    BackgroundExportState& ex = GetBackgroundExport();
    for (bool fails : {true, false}) {
        GetShellState().closeRequested = false;
        ex.running = true;
        ex.finishedFailed = false;
        // Exactly one of failed and done is set, as after a finished export. The failure text is
        // filled in both rounds, but its effect on the status is checked for the failed one.
        ex.failed = fails;
        ex.done = !fails;
        SetGuardedText(ex.failureText, "disk full");
        ui.quitAfterExport = true;
        DriveBackgroundExport(g_fakeNow);
        if (fails) { EXPECT_EQ(GuardedTextCopy(ex.statusText), "Export failed - disk full"); }
        EXPECT_TRUE(ui.quitAfterExport);  // the finish waits 0.8 s
        // One second later the 0.8 s wait is over and the export is wound up. Both outcomes clear
        // the wish to quit, but a close is requested just after a success, so a failure leaves the
        // program open with its message.
        DriveBackgroundExport(g_fakeNow + 1.0);
        EXPECT_FALSE(ex.running.load());
        EXPECT_FALSE(ui.quitAfterExport);
        EXPECT_EQ(GetShellState().closeRequested, !fails);
    }
}

TEST_F(BackgroundResultsTest, ScanOutcomesBecomeNotes) {
    LibraryCollection collection;
    // Each result becomes a note placed in front of the earlier ones, so Ambiences, the last in
    // the list, is note 0 and also the one the toast names. The counts 1 and 12 cover "file" and
    // "files".
    collection.scanResults = {{"Foley", 1}, {"Ambiences", 12}};
    std::snprintf(collection.statusText, sizeof collection.statusText, "Scan stopped.");  // no scan ran: not posted
    StepLibraryScanResults(collection);
    EXPECT_TRUE(collection.scanResults.empty());
    ASSERT_EQ(GetActivityNotes().size(), 2u);
    EXPECT_EQ(GetActivityNotes()[0].key, "libscan:Ambiences");
    EXPECT_EQ(GetActivityNotes()[0].title, "Library scanned");
    EXPECT_EQ(GetActivityNotes()[0].detail, "Ambiences, 12 files");
    EXPECT_EQ(GetActivityNotes()[1].detail, "Foley, 1 file");
    EXPECT_EQ(GetStatusToast().text, "Scanned Ambiences, 12 files");

    // A scan the user cancelled: its outcome is a note that is no success.
    GetActivityNotes().clear();
    // The outcome is posted when a scan goes from running to stopped. This step sees it running
    // and posts nothing, and the next one, with the flag cleared, posts the notice.
    collection.scanning = true;
    StepLibraryScanResults(collection);
    EXPECT_TRUE(GetActivityNotes().empty());
    collection.scanning = false;
    std::snprintf(collection.noticeText, sizeof collection.noticeText, "Scan cancelled - 40 files kept");
    // The skipped files get a note of their own, posted after the outcome and so found in front of
    // it. No reasons are given here, which counts both files as an unsupported format.
    collection.unreadableFiles = {"/a.xyz", "/b.xyz"};
    StepLibraryScanResults(collection);
    ASSERT_EQ(GetActivityNotes().size(), 2u);
    EXPECT_EQ(GetActivityNotes()[0].key, "libscanskipped");
    EXPECT_EQ(GetActivityNotes()[0].detail, "2, unsupported format");
    EXPECT_EQ(GetActivityNotes()[1].title, "Scan cancelled");
    // Kind 0 marks a success, which a cancelled scan must not be shown as.
    EXPECT_NE(GetActivityNotes()[1].kind, 0);
    EXPECT_FALSE(ui.scanWasRunning);

    // Without a notice, a plain status posts as a success.
    GetActivityNotes().clear();
    collection.noticeText[0] = '\0';
    collection.unreadableFiles.clear();
    // Stands for an earlier step that saw the scan running. Without it the status text would not
    // be posted, as at the start of this test.
    ui.scanWasRunning = true;
    std::snprintf(collection.statusText, sizeof collection.statusText, "Scan complete");
    StepLibraryScanResults(collection);
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes()[0].kind, 0);
}

TEST_F(BackgroundResultsTest, FinishedVariationsAreRevealedAndNoted) {
    // Static, so that the hook's lambda can reach it without a capture.
    static std::string revealed;
    revealed.clear();
    GetPlatformHooks().revealInExplorer = [](const std::string& path) { revealed = path; };
    for (uint32_t n : {1u, 3u}) {
        ui.variationsFirstPath = "/exports/Door/Door_01.wav";
        ui.variationsWritten = n;
        StepWorkRequests(TestProject());
        EXPECT_TRUE(ui.variationsFirstPath.empty());
        EXPECT_EQ(revealed, "/exports/Door/Door_01.wav");
        EXPECT_EQ(GetStatusToast().text, n == 1 ? "Exported 1 variation" : "Exported 3 variations");
        const ActivityNote& note = GetActivityNotes().front();
        EXPECT_EQ(note.key, "variations");
        EXPECT_EQ(note.title, "Export complete");
        EXPECT_EQ(note.detail, n == 1 ? "1 variation" : "3 variations");
        EXPECT_TRUE(note.informational) << "a finished result asks for no attention";
        ASSERT_EQ(note.actions.size(), 1u);
        // Emptied so that the path found next must come from the note's action and not from the
        // reveal already done by the step.
        revealed.clear();
        note.actions[0].run();
        EXPECT_EQ(revealed, "/exports/Door/Door_01.wav");
    }
    GetPlatformHooks().revealInExplorer = nullptr;
}

// Layers that played nothing are named in the report, also when no file was
// written, after any silent faults.
TEST_F(BackgroundResultsTest, FinishedVariationsNameTheLayersThatPlayedNothing) {
    const std::string nothing = "1 Scatter layer has no hits, so it delivered nothing (first: gravel.wav)";
    struct Case {
        uint32_t written, silent;
        std::string text;
    } const cases[] = {
        {0, 0, "Exported 0 variations - " + nothing},
        {2, 1, "Exported 2 variations - 1 came out silent although their sources are not, not written - " + nothing},
    };
    GetPlatformHooks().revealInExplorer = [](const std::string&) {};
    for (const Case& c : cases) {
        // With nothing written there is no first path to trigger the report, so
        // variationsReportPending has to do it. The step clears that flag and the note text, so
        // the same result is not reported twice.
        ui.variationsFirstPath = c.written > 0 ? "/exports/Steps/Steps_01.wav" : "";
        ui.variationsReportPending = c.written == 0;
        ui.variationsWritten = c.written;
        ui.variationsSilent = c.silent;
        ui.variationsNothingNote = nothing;
        StepWorkRequests(TestProject());
        EXPECT_EQ(GetStatusToast().text, c.text);
        EXPECT_TRUE(ui.variationsNothingNote.empty());
        EXPECT_FALSE(ui.variationsReportPending);
    }
    GetPlatformHooks().revealInExplorer = nullptr;
}

TEST_F(BackgroundResultsTest, AnUnloadForAnOpenedProjectSilencesTheOldVoices) {
    AudioMixerState& engine = TestProject().mixer;
    for (const bool reset : {false, true}) {
        // The fold flag serves as the visible sign of a voice reset: it survives a plain unload
        // and is cleared by one that asks for the reset. The request flag is used up by the
        // unload.
        engine.foldActive = true;
        player.unloadRequested = true;
        player.unloadResetVoices = reset;
        Frame();
        EXPECT_EQ(engine.foldActive, !reset) << reset;
        EXPECT_FALSE(player.unloadResetVoices);
    }
    engine.foldActive = false;
}

// WAV files skipped for what is in them are never called an unsupported
// format: they are named with their reason, and only the files no decoder
// reads are counted as that.
TEST_F(BackgroundResultsTest, SkippedWavFilesAreNamedWithTheirReason) {
    using wavfixture::WavSpec;
    using wavfixture::WriteWav;
    // The index goes into a folder of its own, so nothing the scan writes there lands among the
    // files being scanned.
    libtest::TempDir folder, indexes;
    const std::string root = folder.path.string();
    WavSpec tooShort;
    tooShort.frames = 100;
    ASSERT_TRUE(WriteWav(root + "/a_click.wav", tooShort));
    WavSpec silent;
    silent.frames = 0;
    ASSERT_TRUE(WriteWav(root + "/b_empty.wav", silent));
    WavSpec whole;
    whole.frames = 9000;
    ASSERT_TRUE(WriteWav(root + "/c_door.wav", whole));
    std::ofstream(root + "/d_notes.wav", std::ios::binary) << "these are words, not sound";

    LibraryCollection collection;
    collection.indexFolder = indexes.path.string();
    LibraryScanJob job;
    job.collection = &collection;
    job.folder = root;
    job.name = "Clicks";
    // The detail checked below lists a_click before b_empty, and a single worker keeps that order
    // independent of thread timing.
    job.workerCount = 1;
    collection.scanning = true;
    ui.scanWasRunning = true;
    // Called directly on this thread, so the results can be stepped right afterwards without
    // waiting.
    ScanLibraryFolder(std::move(job));
    GetActivityNotes().clear();
    StepLibraryScanResults(collection);
    const auto skipped = std::find_if(GetActivityNotes().begin(), GetActivityNotes().end(),
                                      [](const ActivityNote& n) { return n.key == "libscanskipped"; });
    ASSERT_NE(skipped, GetActivityNotes().end());
    // Three of the four files are skipped: two WAV files named with their reasons, and the text
    // file, which is counted but not named. The 9000-frame door is indexed and so does not appear.
    EXPECT_EQ(skipped->detail,
              "3, not indexed\na_click.wav: shorter than one analysis block\nb_empty.wav: no sound in the file\n"
              "1 unsupported format");

    // Only unsupported formats: the count with that reason; a long list is cut.
    EXPECT_EQ(SkippedFilesDetail({"/a.xyz", "(unreadable file name)"}, {kUnsupportedFormatText, ""}),
              "2, unsupported format");
    std::vector<std::string> files, reasons;
    for (size_t i = 0; i < kSkippedFilesNamed + 3; ++i) {
        files.push_back("f" + std::to_string(i) + ".wav");
        reasons.emplace_back("no sound in the file");
    }
    const std::string cut = SkippedFilesDetail(files, reasons);
    // Three files more than the limit are passed in. The text has a heading, one line for each
    // named file and a closing line, which makes one line break more than the named files. With
    // f19 the last one named and f20 cut, that is 20 names and 21 breaks.
    EXPECT_EQ(std::count(cut.begin(), cut.end(), '\n'), static_cast<long>(kSkippedFilesNamed) + 1);
    EXPECT_NE(cut.find("f19.wav"), std::string::npos);
    EXPECT_EQ(cut.find("f20.wav"), std::string::npos);
}

}  // namespace
