// The Export tab in headless frames of the whole window: its button, the
// replace prompt, the request it freezes, the run it starts and the report
// of the run's end.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "DrawnText.h"
#include "MainWindowFixture.h"
#include "app/BusyDriver.h"
#include "core/Activity.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "ui/ActivityLine.h"
#include "ui/export/BackgroundExport.h"
#include "ui/export/ExportStart.h"
#include "ui/export/SessionExtras.h"
#include "ui/widgets/GlyphDrawing.h"
#include "ui/widgets/SmallWidgets.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// Draws the whole window on a fake clock with a temporary folder, a fake save dialog, a fake
// reveal hook and a job runner in place of the real export. A test steers through `destination`,
// `dialogAsked` and `job`, presses the button, and then reads `runs`, `lastRequest`, `revealed`
// and the shared export state.
class ExportTabTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip raised in the base SetUp ends only that function, so it is asked for here.
        // GoogleTest still calls TearDown after a skip, with `dir` left empty.
        if (IsSkipped()) return;
        UseFakeClock(100.0);
        // The process id keeps test processes running side by side out of each other's folder. The
        // folder is removed first because an earlier process may have had the same id.
        dir = fs::path(::testing::TempDir()) / ("export-tab-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ProjectModel& model = TestProject().model;
        // Blocks and ready voices are what the button needs to be enabled; tests take one of them
        // away to see it disabled.
        model.blocks.assign(2, ResultBlock{});
        model.events.assign(1, SyncEvent{});
        TestProject().mixer.voicesReady = true;
        // The hook reads both members when it is called, so a test can change the answer between
        // two presses. An empty destination stands for a cancelled dialog.
        GetPlatformHooks().saveExport = [this] { return ExportDestinationChoice{destination, dialogAsked}; };
        GetPlatformHooks().revealInExplorer = [this](const std::string& path) { revealed = path; };
        GetUIState().currentTab = TabExport;
        GetActivityNotes().clear();
        GetStatusToast() = StatusToast{};
        GetExportTabState() = ExportTabState{};
        // The runner is called on the export thread. It stores the request before calling `job`,
        // so a test that has waited for the run to end finds the request it ran with.
        SetExportJobRunner([this](const ExportRequest& request) {
            ++runs;
            lastRequest = request;
            if (job) job(request);
        });
    }
    void TearDown() override {
        // The run has to end first: its thread uses this fixture's members and the runner, which
        // the next lines take away.
        EndRun();
        SetExportJobRunner(nullptr);
        SetExportThreadStarter(nullptr);
        GetExportTabState() = ExportTabState{};
        TestProject().mixer.voicesReady = false;
        TestProject().model.blocks.clear();
        GetActivityNotes().clear();
        GetStatusToast() = StatusToast{};
        if (!dir.empty()) fs::remove_all(dir);
        MainWindowFixture::TearDown();
    }
    // Lets a waiting job go and drives the frame loop until the run has ended.
    void EndRun() {
        // Only a job that polls `release` needs it; the others finish by themselves. The limit is
        // real time, since the fake clock moves only inside this loop, so a stuck job costs three
        // seconds instead of hanging the test, and `running` stays true.
        release = true;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (GetBackgroundExport().running.load() && std::chrono::steady_clock::now() < limit) {
            g_fakeNow += 0.1;
            // The jobs in these tests set `done` but never `running`. The run's end is dealt with
            // here, on the calling thread, while the short real sleep below gives the export
            // thread time to work.
            DriveBackgroundExport(g_fakeNow);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The footer's row, scanned from the left for the item with that label;
    // returns whether the pointer found it (it is left there).
    bool PointAt(const char* idLabel) {
        // ImGui puts the parent's name into a child window's name, so the panel's inner content
        // child matches "##export_panel" too and has to be left out by its own name.
        ImGuiWindow* panel = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            const std::string name = w->Name;
            if (w->Active && name.find("##export_panel") != std::string::npos &&
                name.find("##exp_content") == std::string::npos)
                panel = w;
        }
        if (!panel) return false;
        // The id is hashed from the panel's own id, so only items submitted directly in the panel
        // are found. In a label with "###" the text before it does not count, which lets
        // "###export_button" match whatever the button says.
        const ImGuiID id = panel->GetID(idLabel);
        const float footer = ImGui::GetFrameHeight() + 24.0f;
        // The scan line is the middle of a footer taken to be one frame height plus 24 pixels.
        // With a frame height of 20 the footer is 44 and the line lies 22 above the panel's bottom
        // edge. If the footer's layout changes, this has to follow.
        const float y = panel->Pos.y + panel->Size.y - footer * 0.5f;
        for (float x = panel->Pos.x + 18.0f; x < panel->Pos.x + panel->Size.x; x += 6.0f) {
            headless::MouseAt(ImVec2(x, y), false);
            // ImGui works out the hovered item while drawing, so each step of 6 pixels needs its
            // own frame before HoveredId can be read.
            Frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                at = ImVec2(x, y);
                return true;
            }
        }
        return false;
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the label in the
    // message tells which press was missed.
    void Press(const char* idLabel) {
        ASSERT_TRUE(PointAt(idLabel)) << idLabel;
        Click(at);
    }
    void StartRun() {
        // This frame creates the panel window PointAt looks for and draws the button with the
        // settings the test has just made.
        Frame();
        Press("###export_button");
    }

    fs::path dir;
    std::string destination;
    bool dialogAsked = false;  // the dialog asked to replace the file itself
    std::string revealed;
    ImVec2 at;
    // Atomic because the export thread writes it while the test thread may read it.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // Written on the export thread without a lock, so read it only after EndRun has seen the run
    // end.
    ExportRequest lastRequest;
    std::function<void(const ExportRequest&)> job;
};

// The label follows the chosen formats alone, while the enabled state also needs a WAV target if
// WAV is on, at least one layer and a save hook. The fourth row has a mix target but neither
// format on, so the label is the bare " Export" and the button is disabled.
TEST_F(ExportTabTest, ButtonTextAndStateFollowTheTargets) {
    struct Case {
        bool session, reaper, wav, mix, layers, hook;
        const char* label;
        bool enabled;
    } cases[] = {
        {true, true, true, true, true, true, " Export REAPER + WAV", true},
        {false, false, true, true, true, true, " Export WAV", true},
        {true, false, false, false, true, true, " Export AAF", true},
        {false, false, false, true, true, true, " Export", false},
        // WAV Bounce with no WAV target: disabled, even with the session on.
        {true, false, true, false, true, true, " Export AAF + WAV", false},
        {true, false, false, false, false, true, " Export AAF", false},
        {true, false, false, false, true, false, " Export AAF", false},
    };
    for (const Case& c : cases) {
        Preferences& prefs = GetPreferences();
        prefs.exportFormatAAF = c.session;
        prefs.exportSessionREAPER = c.reaper;
        prefs.exportFormatWAV = c.wav;
        prefs.exportWavMixdown = c.mix;
        // The other WAV targets are held off so that `mix` alone decides whether WAV has anything
        // to write.
        prefs.exportWavStems = prefs.exportWavTracks = prefs.exportWavClips = false;
        TestProject().model.blocks.assign(c.layers ? 1 : 0, ResultBlock{});
        if (!c.hook) GetPlatformHooks().saveExport = nullptr;
        Frame();
        EXPECT_TRUE(DrewChild("##export_panel"));
        EXPECT_EQ(ExportButtonLabel(), c.label);
        EXPECT_EQ(ExportButtonEnabled(TestProject()), c.enabled) << c.label;
        // SetUp installs the hook once per test, so a row that removed it must put it back for the
        // rows after it.
        GetPlatformHooks().saveExport = [this] { return ExportDestinationChoice{destination, dialogAsked}; };
    }
    // This builds on the last row, which left the session format on and REAPER off; with either of
    // those changed the label would not name Pro Tools.
    GetPreferences().exportSessionPTX = true;
    GetPreferences().exportFormatWAV = false;
    EXPECT_EQ(ExportButtonLabel(), " Export Pro Tools");
}

// The chosen path has no extension. With only the mixdown to write, the file that would be
// overwritten is that path plus ".wav", and this is the name the prompt shows, while
// pendingReplacePath keeps the path as the dialog gave it.
TEST_F(ExportTabTest, AnExistingFileAsksBeforeItIsReplaced) {
    std::ofstream(dir / "Name.wav") << "x";
    destination = (dir / "Name").string();
    Preferences& prefs = GetPreferences();
    prefs.exportFormatAAF = false;
    prefs.exportFormatWAV = true;
    prefs.exportWavMixdown = true;
    StartRun();
    ExportTabState& tab = GetExportTabState();
    EXPECT_EQ(tab.pendingReplaceName, "Name.wav");
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(GetBackgroundExport().running.load());
    // "Keep" drops the prompt; nothing starts.
    Press("Keep##exkeep");
    EXPECT_TRUE(tab.pendingReplacePath.empty());
    EXPECT_EQ(runs.load(), 0);
    // Asked again, "Replace" starts the run on the next frame, without a dialog.
    StartRun();
    ASSERT_EQ(tab.pendingReplacePath, destination);
    // From here the dialog would answer "not asked". That the request below still has the old
    // folder and name proves the path kept with the prompt was used.
    destination = "not asked";
    Press("Replace##exrep");
    // EndRun returns at once if nothing is running, so the confirmed run must already have begun
    // during the frames of the press.
    EndRun();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(lastRequest.destFolder, dir.string());
    EXPECT_EQ(lastRequest.baseName, "Name");
    EXPECT_TRUE(tab.pendingReplacePath.empty());
}

// A dialog that asked to replace the file itself (kdialog does) is not
// followed by the tab's own question; one that did not ask is.
TEST_F(ExportTabTest, AReplaceTheDialogAskedIsNotAskedAgain) {
    fs::create_directories(dir / "Reel" / "Audio Files");
    std::ofstream(dir / "Reel" / "Reel.aaf") << "x";
    Preferences& prefs = GetPreferences();
    prefs.exportFormatAAF = true;
    prefs.exportFormatWAV = false;
    job = [](const ExportRequest&) { GetBackgroundExport().done = true; };
    // Folder and file share the name "Reel", so the path is read as the existing session: the
    // request gets the parent folder and the base name "Reel", not a folder inside the session.
    destination = (dir / "Reel" / "Reel.aaf").string();
    dialogAsked = true;
    ExportTabState& tab = GetExportTabState();
    StartRun();
    EXPECT_TRUE(tab.pendingReplacePath.empty());
    EndRun();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(lastRequest.destFolder, dir.string());
    EXPECT_EQ(lastRequest.baseName, "Reel");
    // A cancelled dialog starts nothing, whatever it says of replacing.
    destination.clear();
    StartRun();
    EndRun();
    EXPECT_EQ(runs.load(), 1);
    // The file is the same as in the first run; only the dialog's answer differs, so the prompt
    // that now appears is due to that flag alone.
    dialogAsked = false;
    destination = (dir / "Reel" / "Reel.aaf").string();
    StartRun();
    EXPECT_EQ(tab.pendingReplacePath, destination);
    EXPECT_EQ(runs.load(), 1);
    // A mixdown the dialog never showed is still asked of by name.
    tab.pendingReplacePath.clear();
    std::ofstream(dir / "Reel.wav") << "x";
    prefs.exportFormatWAV = true;
    prefs.exportWavMixdown = true;
    dialogAsked = true;
    StartRun();
    EXPECT_EQ(tab.pendingReplacePath, destination);
    EXPECT_EQ(runs.load(), 1);
}

// Save dialogs open a folder given by name, so a session exported again by
// its own name comes back from inside its folder, as that name or as its
// session file: it is that session, replaced after one question, never a
// session nested in it or a folder made where its AAF is.
TEST_F(ExportTabTest, ASessionChosenAgainIsReplacedInPlaceAfterOneQuestion) {
    // The audio folder and the AAF mark "Reel" as a delivered session. "Plain" stays empty, so the
    // same pattern of a name inside a folder of that name is not taken for a session there.
    fs::create_directories(dir / "Reel" / "Audio Files");
    std::ofstream(dir / "Reel" / "Reel.aaf") << "x";
    fs::create_directories(dir / "Plain");
    Preferences& prefs = GetPreferences();
    prefs.exportFormatAAF = true;
    prefs.exportFormatWAV = false;
    struct Case {
        fs::path chosen;
        fs::path folder;
        std::string name;
        bool asked;
    };
    // The first four rows all mean the session "Reel" in `dir`, even "Reel.PTX", which does not
    // exist on disk and has its extension in capitals. "Other" differs from the folder's name and
    // so is a new session inside "Reel".
    const Case cases[] = {
        {dir / "Reel", dir, "Reel", true},
        {dir / "Reel" / "Reel", dir, "Reel", true},
        {dir / "Reel" / "Reel.aaf", dir, "Reel", true},
        {dir / "Reel" / "Reel.PTX", dir, "Reel", true},
        {dir / "Reel" / "Other", dir / "Reel", "Other", false},
        {dir / "Plain" / "Plain", dir / "Plain", "Plain", false},
    };
    ExportTabState& tab = GetExportTabState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        destination = c.chosen.string();
        // Building the request directly checks folder and name for every row without a run. Rows
        // that would not ask stop after this, because pressing the button would start an export.
        const ExportRequest request = BuildExportRequest(TestProject(), destination);
        EXPECT_EQ(request.destFolder, c.folder.string());
        EXPECT_EQ(request.baseName, c.name);
        if (!c.asked) continue;
        StartRun();
        EXPECT_EQ(tab.pendingReplacePath, destination);
        EXPECT_EQ(tab.pendingReplaceName, "Reel");
        // Keeping the file clears the prompt, so the next row's prompt is its own and the run
        // count stays at zero until the replacement below.
        Press("Keep##exkeep");
    }
    // Replaced from inside its folder, the session is delivered where it was.
    destination = (dir / "Reel" / "Reel").string();
    StartRun();
    Press("Replace##exrep");
    EndRun();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(lastRequest.destFolder, dir.string());
    EXPECT_EQ(lastRequest.baseName, "Reel");
}

// Sets the state a press on "Replace" leaves behind, with the button disabled before the next
// frame. The confirmation is used up without a run, but the path and the prompt stay, so the user
// has to confirm once more.
TEST_F(ExportTabTest, AConfirmedReplaceWaitsForAnEnabledButton) {
    ExportTabState& tab = GetExportTabState();
    GetPreferences().exportFormatWAV = true;
    tab.pendingReplacePath = (dir / "Name").string();
    tab.pendingReplaceName = "Name.wav";
    tab.replaceConfirmed = true;
    TestProject().mixer.voicesReady = false;  // a build made the voices stale
    Frames(2);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(tab.replaceConfirmed);
    EXPECT_EQ(tab.pendingReplacePath, (dir / "Name").string());
}

// Either line needs stems on, the reverb on and the reverb stem not chosen by hand. The mix then
// decides which: with it the stem is written anyway and the sum holds, without it the reverb is
// missing. The expectations use `line` only for null or not null.
TEST_F(ExportTabTest, TheWetStemLineSaysWhetherTheStemsAddUpToTheMix) {
    Preferences& prefs = GetPreferences();
    // The preferences are one shared object, so the test works on them directly and puts this copy
    // back at the end.
    const Preferences saved = prefs;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    Display(1600.0f, 2400.0f);  // the whole tab in view
    struct Case {
        bool mix, stems, chosen, reverb;
        const char* line;  // null: neither line
    } cases[] = {
        {true, true, false, true, "Written with Mix and Stems, so the stems add up to the mix"},
        {false, true, false, true, "The stems leave out the reverb: they do not add up to the mix"},
        {false, true, true, true, nullptr},
        {false, true, false, false, nullptr},
        {true, false, false, true, nullptr},
    };
    for (const Case& c : cases) {
        prefs.exportFormatWAV = true;
        prefs.exportWavMixdown = c.mix;
        prefs.exportWavStems = c.stems;
        prefs.exportReverbStem = c.chosen;
        prefs.reverbEnabled = c.reverb;
        // Two frames, because ImGui lays out scrolling children from sizes measured in the frame
        // before.
        Frame();
        Frame();
        const bool with = DrewText("Written with Mix and Stems, so the stems add up to the mix");
        const bool without = DrewText("The stems leave out the reverb: they do not add up to the mix");
        EXPECT_EQ(with, c.line != nullptr && c.mix) << c.mix << c.stems << c.chosen << c.reverb;
        EXPECT_EQ(without, c.line != nullptr && !c.mix) << c.mix << c.stems << c.chosen << c.reverb;
    }
    // The first argument is enough by itself. Without it the third does not suffice alone and
    // needs the second as well.
    EXPECT_TRUE(WavWritesWetStem(false, true, true));
    EXPECT_FALSE(WavWritesWetStem(false, false, true));
    EXPECT_TRUE(WavWritesWetStem(true, false, false));
    prefs = saved;
    Display(display.x, display.y);
}

// The picture runs from 1 to 59 seconds, since it starts at 1.0 and lasts 58.0. Of the events at
// 10, 59.5 and 80 seconds two lie beyond that, and the delivered length drops from the project's
// 86.6 to 59.
TEST_F(ExportTabTest, AWholeSessionEndsAtThePicturesEndAndTheTabNamesEventsParkedBeyond) {
    ProjectModel& model = TestProject().model;
    model.totalDuration = 86.6f;
    model.events.assign(3, SyncEvent{});
    model.events[0].time = 10.0f;
    model.events[1].time = 59.5f;  // parked by a conform past the picture
    model.events[2].time = 80.0f;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // DrewText finds only what was really drawn, so the window is tall enough that a line scrolled
    // out of sight cannot pass for a missing one.
    Display(1600.0f, 2400.0f);
    EXPECT_EQ(BuildExportRequest(TestProject(), "/tmp/x/Name").totalDuration, 86.6f) << "without a picture, the project's end";
    Frame();
    Frame();
    EXPECT_FALSE(DrewText("2 events past the picture's end will not be delivered"));
    VideoPlayer& player = GetVideoPlayer();
    player.loaded = true;
    player.currentPath = "/films/scene_v1.mp4";
    player.startTime = 1.0f;
    player.duration = 58.0;
    EXPECT_EQ(BuildExportRequest(TestProject(), "/tmp/x/Name").totalDuration, 59.0f);
    Frame();
    Frame();
    EXPECT_TRUE(DrewText("2 events past the picture's end will not be delivered"));
    // A work area from 5 to 20 seconds replaces the whole session as the range, so the message
    // about the picture's end no longer applies.
    GetUIState().workAreaIn = 5.0f;
    GetUIState().workAreaOut = 20.0f;
    Frame();
    Frame();
    EXPECT_FALSE(DrewText("2 events past the picture's end will not be delivered")) << "the work area is delivered";
    // The value -1 in both fields means no work area is set.
    GetUIState().workAreaIn = GetUIState().workAreaOut = -1.0f;
    // The player is shared by the tests in this process; left loaded, its end would shorten the
    // sessions of later ones.
    player = VideoPlayer{};
    Display(display.x, display.y);
}

// A path ending in a slash has no name, so the default one is used, and a bare word serves as both
// folder and name. Full source turns the handle length into -1 in place of the 2.5 seconds set. A
// work area counts only if it starts at zero or later and ends after its start: 2 to 5 is kept,
// while 3 to 3 and -1 to 5 both become -1.
TEST_F(ExportTabTest, TheRequestFreezesTheSettings) {
    Preferences& prefs = GetPreferences();
    UIState& ui = GetUIState();
    ProjectModel& model = TestProject().model;
    struct Case {
        std::string destination;
        bool fullSource;
        float in, out;
        std::string folder, name;
        float handle, workIn, workOut;
    } cases[] = {
        {"/tmp/a/Reel 1", true, 2.0f, 5.0f, "/tmp/a", "Reel 1", -1.0f, 2.0f, 5.0f},
        {"/tmp/a/", false, 3.0f, 3.0f, "/tmp/a", "Tessaloom", 2.5f, -1.0f, -1.0f},
        {"Bare", false, -1.0f, 5.0f, "Bare", "Bare", 2.5f, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        prefs.handleFullSource = c.fullSource;
        prefs.handleDuration = 2.5f;
        ui.workAreaIn = c.in;
        ui.workAreaOut = c.out;
        const ExportRequest r = BuildExportRequest(TestProject(), c.destination);
        EXPECT_EQ(r.destFolder, c.folder) << c.destination;
        EXPECT_EQ(r.baseName, c.name) << c.destination;
        EXPECT_EQ(r.handleSeconds, c.handle) << c.destination;
        EXPECT_EQ(r.workAreaIn, c.workIn) << c.destination;
        EXPECT_EQ(r.workAreaOut, c.workOut) << c.destination;
        EXPECT_TRUE(r.withHandles);
        EXPECT_TRUE(r.fillVirtual);
        EXPECT_FALSE(r.snapToFrames);
    }
    // REAPER: the extras come along, one entry per bus; Pro Tools: the options.
    model.trackLayout = TrackLayout{};
    // The counts and bus names expected below rest on the default layout having three buses, so
    // the test stops here if that changes.
    ASSERT_EQ(model.trackLayout.busCount, 3);
    prefs.exportFormatAAF = true;
    prefs.exportSessionREAPER = true;
    prefs.exportAAFMultichannelTracks = false;
    ExportRequest reaper = BuildExportRequest(TestProject(), "/tmp/x/Name");
    ASSERT_TRUE(reaper.rppExtras);
    EXPECT_FALSE(reaper.ptxOptions);
    EXPECT_EQ(reaper.rppExtras->busGains.size(), 3u);
    EXPECT_EQ(reaper.rppExtras->busMuted.size(), 3u);
    EXPECT_EQ(reaper.rppExtras->busColors.size(), 3u);
    EXPECT_EQ(reaper.busNames, (std::vector<std::string>{"FX A", "FX B", "FX C"}));
    EXPECT_FALSE(reaper.multichannelTracks);  // the stored choice, not REAPER's
    // REAPER is switched off first, so this request shows what the Pro Tools choice brings by
    // itself.
    prefs.exportSessionREAPER = false;
    prefs.exportSessionPTX = true;
    ExportRequest protools = BuildExportRequest(TestProject(), "/tmp/x/Name");
    EXPECT_FALSE(protools.rppExtras);
    ASSERT_TRUE(protools.ptxOptions);
    EXPECT_EQ(protools.ptxOptions->busColors.size(), 3u);
    EXPECT_EQ(protools.ptxOptions->layerColors.size(), model.blocks.size());
    // The Pro Tools choice stays on, but without the session format there is no session for its
    // options to belong to.
    prefs.exportFormatAAF = false;
    EXPECT_FALSE(BuildExportRequest(TestProject(), "/tmp/x/Name").ptxOptions);
}

// Zero stands for no colour. Block 0 belongs to an ordinary event and takes the colour of group 1;
// block 1 has the same group but its event is a clip; block 2 shares block 0's event but has no
// group. The last two therefore get zero.
TEST_F(ExportTabTest, AClipLayerHasNoColourUnlessColouredByWeight) {
    ProjectModel& model = TestProject().model;
    model.trackLayout = TrackLayout{};
    model.events.assign(2, SyncEvent{});
    model.events[1].shape = ShapeClip;
    model.blocks.assign(3, ResultBlock{});
    model.blocks[0].eventIdx = 0;
    model.blocks[0].group = 1;
    model.blocks[1].eventIdx = 1;
    model.blocks[1].group = 1;
    model.blocks[2].eventIdx = 0;
    model.blocks[2].group = -1;
    GetPreferences().colorByWeight = false;
    RPPSessionExtras extras = MakeRPPSessionExtras(TestProject());
    ASSERT_EQ(extras.blockColors.size(), 3u);
    EXPECT_EQ(extras.blockColors[0], ThemeColorToRgb(GroupColor(model.trackLayout.groups[1].colorIdx)));
    // Makes sure the group's colour is not itself zero, or the two checks below would prove
    // nothing.
    EXPECT_NE(extras.blockColors[0], 0);
    EXPECT_EQ(extras.blockColors[1], 0);
    EXPECT_EQ(extras.blockColors[2], 0);
    EXPECT_EQ(extras.videoFileName, "");
    EXPECT_EQ(extras.refGain, 1.0f);
    // Theme colours are packed with alpha in the top byte and red in the lowest. Alpha 0x80 is
    // dropped and the other bytes change order, so 0x332211 becomes 0x112233.
    EXPECT_EQ(ThemeColorToRgb(0x80332211u), 0x112233);
}

TEST_F(ExportTabTest, ExtrasNameEventsAndCarryTheLoadedPicture) {
    ProjectModel& model = TestProject().model;
    model.events.assign(2, SyncEvent{});
    // The name is a fixed array in the event; snprintf cuts a longer text to its size and still
    // ends it with a null.
    std::snprintf(model.events[0].presetName, sizeof model.events[0].presetName, "Door slam");
    AudioMixerState& mixer = TestProject().mixer;
    mixer.refGain = 0.5f;
    mixer.referenceMuted = true;
    mixer.masterGain = 0.8f;
    RPPSessionExtras none = MakeRPPSessionExtras(TestProject());
    ASSERT_EQ(none.eventNames.size(), 2u);
    EXPECT_EQ(none.eventNames[0], "Door slam");
    // An event without a preset name is exported under its short label, so no entry is left blank.
    EXPECT_EQ(none.eventNames[1], EventShortLabel(model, model.events[1]));
    EXPECT_FALSE(none.eventNames[1].empty());
    EXPECT_EQ(none.masterGain, 0.8f);
    // Without a picture the reference strip's values stay at their defaults.
    EXPECT_EQ(none.refGain, 1.0f);
    EXPECT_FALSE(none.refMuted);
    VideoPlayer& player = GetVideoPlayer();
    player.loaded = true;
    player.currentPath = "/films/reel 2/Reel2_v3.mov";
    player.startTime = 4.0f;
    player.duration = 90.5;
    // The same mixer values as before are now taken over, since there is a picture for the
    // reference strip to belong to.
    RPPSessionExtras extras = MakeRPPSessionExtras(TestProject());
    EXPECT_EQ(extras.videoFileName, "Reel2_v3.mov");
    EXPECT_EQ(extras.videoPath, "/films/reel 2/Reel2_v3.mov") << "the picture as the project holds it";
    EXPECT_EQ(extras.videoStart, 4.0);
    EXPECT_EQ(extras.videoDuration, 90.5);
    EXPECT_EQ(extras.refGain, 0.5f);
    EXPECT_TRUE(extras.refMuted);
    // The fixture's TearDown resets nothing of the mixer but voicesReady, so the values changed
    // here are put back by hand.
    mixer.refGain = 1.0f;
    mixer.referenceMuted = false;
    mixer.masterGain = 1.0f;
}

// The job holds still at clip 2 of 5 until it is cancelled, so the test can look at the button,
// the activity line and its stop action in the middle of a run. It also measures the stack of the
// thread it runs on.
TEST_F(ExportTabTest, ARunShowsItsClipsAndCanBeCancelled) {
    size_t stack = 0;
    job = [&](const ExportRequest&) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        BackgroundExportState& ex = GetBackgroundExport();
        // The total is set before the count because the test waits for the count to reach 2 and
        // then reads both; the other way round it could still see the old total.
        ex.clipTotal = 5;
        ex.clipsDone = 2;
        while (!ex.cancelRequested.load() && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Only a cancel request sets this; a job let go by `release` alone would end as finished.
        // It is written before `done`, which allows the frame loop to end the run and judge its
        // outcome.
        ex.cancelled = ex.cancelRequested.load();
        ex.done = true;
    };
    destination = (dir / "Name").string();
    StartRun();
    ASSERT_TRUE(GetBackgroundExport().running.load());
    EXPECT_EQ(ExportButtonLabel(), " Exporting…");
    EXPECT_FALSE(ExportButtonEnabled(TestProject()));
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (GetBackgroundExport().clipsDone.load() != 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ActivityNow now = CurrentActivity();
    // Only the end of the line is compared, so the text before the clip count is free to change.
    const std::string tail = std::string("  clip 2 of 5") + kExportSilentPlaybackNote;
    ASSERT_GE(now.text.size(), tail.size());
    EXPECT_EQ(now.text.substr(now.text.size() - tail.size()), tail);
    ASSERT_TRUE(now.stop);
    // Stopping only asks: the status changes at once, but the run goes on until the job has
    // noticed the request and EndRun has driven it to its end.
    now.stop();
    EXPECT_EQ(GuardedTextCopy(GetBackgroundExport().statusText), "Cancelling…");
    EndRun();
    EXPECT_EQ(stack, kExportThreadStackBytes);
    EXPECT_EQ(GetStatusToast().text, "Export cancelled - no files kept");
    EXPECT_EQ(GetStatusToast().seconds, 8.0f);
    // A cancelled run leaves just the toast, with no lasting note and nothing to reveal.
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_FALSE(GetBackgroundExport().tabRun);
}

// The toast shows the whole summary, while the note splits it. "Exported 3 files - 2 layers did
// not fit" gives the title before the dash, the detail after it and kind 1. Without a dash the
// title is "Export complete" and the detail loses the leading "Exported". Failures stay 20 seconds
// instead of 8 and offer no Reveal.
TEST_F(ExportTabTest, AFinishedRunIsReportedByItsOutcome) {
    struct Case {
        const char* summary;
        bool failed;
        bool throws;
        const char* toast;
        float seconds;
        const char* noteTitle;
        int noteKind;
        const char* detail;
        bool reveal;
    } cases[] = {
        {"", false, false, "Export complete", 8.0f, "Export complete", 0, "Export complete", true},
        {"Exported mix and stems, 4 files in /tmp/d", false, false, "Exported mix and stems, 4 files in /tmp/d", 8.0f,
         "Export complete", 0, "mix and stems, 4 files in /tmp/d", true},
        {"Exported 3 files - 2 layers did not fit", false, false, "Exported 3 files - 2 layers did not fit", 8.0f,
         "Exported 3 files", 1, "2 layers did not fit", true},
        {"", true, false, "Export failed", 20.0f, "Export failed", 1, "", false},
        {"", false, true, "Export failed - disk full", 20.0f, "Export failed", 1, "disk full", false},
    };
    for (const Case& c : cases) {
        GetActivityNotes().clear();
        revealed.clear();
        release = false;
        job = [&c](const ExportRequest&) {
            BackgroundExportState& ex = GetBackgroundExport();
            // Thrown before anything is set, even `done`, so the run can end only if the exception
            // is caught around the job and its text is passed on to the report.
            if (c.throws) throw std::runtime_error("disk full");
            SetGuardedText(ex.statusText, c.summary);
            ex.firstDeliveredFile = "/tmp/delivered";
            ex.finishedFailed = c.failed;
            // Set last, since the frame loop may read the summary, the file and the failure flag
            // as soon as it sees this.
            ex.done = true;
        };
        destination = (dir / "Name").string();
        StartRun();
        EndRun();
        ASSERT_FALSE(GetBackgroundExport().running.load()) << c.summary;
        EXPECT_EQ(GetStatusToast().text, c.toast);
        EXPECT_EQ(GetStatusToast().seconds, c.seconds) << c.toast;
        ASSERT_FALSE(GetActivityNotes().empty()) << c.toast;
        const ActivityNote& note = GetActivityNotes().front();
        EXPECT_EQ(note.title, c.noteTitle);
        EXPECT_EQ(note.kind, c.noteKind) << c.toast;
        EXPECT_EQ(note.detail, c.detail) << c.toast;
        ASSERT_EQ(note.actions.size(), c.reveal ? 1u : 0u) << c.toast;
        if (c.reveal) {
            EXPECT_EQ(note.actions[0].label, "Reveal");
            // Runs the note's action as a click would; the fake hook stores the path, which must
            // be the first delivered file and not the chosen destination.
            note.actions[0].run();
            EXPECT_EQ(revealed, "/tmp/delivered");
        }
    }
}

// Export notes share the key "export", so a newer one takes the place of the older and the list
// does not grow with each run.
TEST_F(ExportTabTest, ASecondExportNoteReplacesTheFirst) {
    job = [](const ExportRequest&) { GetBackgroundExport().done = true; };
    destination = (dir / "Name").string();
    for (int i = 0; i < 2; ++i) {
        StartRun();
        EndRun();
    }
    EXPECT_EQ(runs.load(), 2);
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    EXPECT_EQ(GetActivityNotes().front().key, "export");
}

TEST_F(ExportTabTest, AThreadThatCannotStartEndsTheRunFailed) {
    // The starter refuses and drops the work it was given, so the runner is never called and the
    // run count stays at zero. The run then has to be ended as failed without any thread to report
    // it.
    SetExportThreadStarter([](Platform::NativeThread&, size_t, std::function<void()>) { return false; });
    destination = (dir / "Name").string();
    StartRun();
    EndRun();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(GetBackgroundExport().running.load());
    EXPECT_TRUE(GetBackgroundExport().finishedFailed);
    EXPECT_EQ(GetStatusToast().text, "Export failed - could not start the export thread");
    EXPECT_EQ(GetStatusToast().seconds, 20.0f);
    // After one more frame the button offers an export again, so a failed start does not leave it
    // showing a run in progress.
    Frame();
    EXPECT_EQ(ExportButtonLabel(), " Export AAF");
}

// A low cut of 80 that is not bypassed counts as use. One frame sets both the switch and the flag
// that it has been decided; both start as false here so that the change can be seen.
TEST_F(ExportTabTest, EqTurnsOnByItselfOnceAnEventUsesIt) {
    ProjectModel& model = TestProject().model;
    model.exportEQ = false;
    model.exportEQDecided = false;
    model.events[0].eqLowCut = 80.0f;
    model.events[0].eqBypass = false;
    Frame();
    EXPECT_TRUE(model.exportEQ);
    EXPECT_TRUE(model.exportEQDecided);
}

} // namespace
