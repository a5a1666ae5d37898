// The frame driver in headless toolkit frames: the start-up steps on the
// first and third calls, the launcher decision, a handed-over project, the
// update check, and the defaults a first start runs with.
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/DrawUI.h"
#include "app/ShellState.h"
#include "app/StartupSteps.h"
#include "app/UpdateCheck.h"
#include "build/Recipes.h"
#include "core/InterfaceClock.h"
#include "core/ProjectModel.h"
#include "core/ThreadGuards.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "platform/PlatformHooks.h"
#include "project/Version.h"
#include "project/UserFolders.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Step names in the order they ran. It sits at file scope because the observer that fills it is a
// lambda without captures.
std::vector<std::string> g_steps;

class FrameDriverTest : public UserFolderEnv {
protected:
    // The base SetUp comes first because root_ is used right after it. The folder variables then
    // point below root_, so the preferences a test writes and the frames read stay in the test's
    // own tree.
    void SetUp() override {
        UserFolderEnv::SetUp();
        Unset("APPDATA");
        Unset("USERPROFILE");
        Unset("LOCALAPPDATA");
        Set("HOME", root_);
        Set("XDG_CONFIG_HOME", root_ + "/config");
        Set("XDG_DATA_HOME", root_ + "/data");
        ResetAppStates();
        Forget();
        g_steps.clear();
        SetInitStepObserver([](const char* name) { g_steps.push_back(name); });
        headless::CreateContext();
        headless::MouseAway();
        // The frames' own clock: the interface clock moves with the toolkit's.
        UseFakeClock(100.0);
    }
    void TearDown() override {
        SetInterfaceClock(nullptr);
        ImGui::DestroyContext();
        SetInitStepObserver(nullptr);
        ResetAppStates();
        LibraryCollection& collection = GetLibraryCollection();
        collection.scanning = false;
        // Destroying or assigning over a std::thread that is still joinable ends the process, so a
        // scan started by a frame is joined here, after its flag is lowered.
        if (collection.scanThread.joinable()) collection.scanThread.join();
        Forget();
        UserFolderEnv::TearDown();
    }
    // Runs before and after each test, since the objects it resets outlive the test. A throwing
    // prefs hook or a mixer left at 96000 Hz would otherwise decide the result of the next one.
    static void Forget() {
        // Events, layers or scenes an earlier test left would be drawn, swept
        // and followed in these frames.
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        GetShellState() = ShellState{};
        GetProjectSession() = ProjectSession{};
        GetRecipeList().clear();
        GetChainList().clear();
        GetPlatformHooks().httpGet = nullptr;
        TestProject().mixer.sampleRate = 48000;
        TakeSavePrefsRequest();
    }
    // Replaces the whole file, and the temporary stream closes at the end of the statement, so the
    // next frame finds complete lines. Call it before the frame that runs the prefs step.
    void WritePrefs(const std::string& lines) {
        fs::create_directories(AppDataFolder());
        std::ofstream(PrefsFilePath()) << lines;
    }
    // The interface clock moves by the toolkit's own step before the frame begins, so both show
    // the same passage of time. DrawUI has to run between NewFrame and Render, as the toolkit's
    // drawing calls need an open frame.
    static void Frame() {
        g_fakeNow += ImGui::GetIO().DeltaTime;
        ImGui::NewFrame();
        DrawUI(TestProject());
        ImGui::Render();
    }
};

TEST_F(FrameDriverTest, StartUpStepsRunOnTheFirstAndThirdCalls) {
    Frame();
    EXPECT_EQ(g_steps, (std::vector<std::string>{"library", "prefs", "recovery", "locations"}));
    Frame();
    EXPECT_EQ(g_steps.size(), 4u) << "nothing of the start-up on the second call";
    Frame();
    // The list is cumulative: four names from the first call, then six from the third. Comparing
    // whole vectors also pins the order of the steps.
    EXPECT_EQ(g_steps, (std::vector<std::string>{"library", "prefs", "recovery", "locations", "migrate", "demo",
                                                 "recipes", "chains", "recents", "exports"}));
    Frame();
    EXPECT_EQ(g_steps.size(), 10u);
    // Four frames leave the counter at 2, so it is no count of all frames drawn.
    EXPECT_EQ(GetUIState().frameCounter, 2);
}

TEST_F(FrameDriverTest, AFailingPrefsStepIsLoggedOnceAndStartUpGoesOn) {
    GetPrefsHooks().setEngineSwitches = [] { throw std::runtime_error("damaged preferences"); };
    testing::internal::CaptureStdout();
    Frame();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_steps, (std::vector<std::string>{"library", "prefs", "recovery", "locations"}));
    const std::string line = "[Init] prefs failed: damaged preferences\n";
    // This has to be an ASSERT: with the line missing, find and rfind would both return npos and
    // the comparison below would pass. Equal positions mean a single occurrence.
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
    EXPECT_TRUE(GetUIState().startupStepsA);
}

TEST_F(FrameDriverTest, LauncherOpensOnTheThirdFrameForAnEmptyUnnamedProject) {
    Frame();
    Frame();
    EXPECT_FALSE(GetUIState().launcherShown);
    Frame();
    EXPECT_TRUE(GetUIState().launcherDecided);
    EXPECT_TRUE(GetUIState().launcherShown);

    // Once closed, it stays closed for the rest of the run.
    UIState& ui = GetUIState();
    ui.launcherShown = false;
    ui.launcherDismissed = true;
    Frame();
    EXPECT_FALSE(ui.launcherShown);
}

TEST_F(FrameDriverTest, LauncherStaysShutWhenThePreferenceIsOff) {
    // Written before the first frame, because the prefs step runs there. The decision is still
    // made by the third frame, but comes out as not shown.
    WritePrefs("showLauncherOnStartup=0\n");
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_TRUE(GetUIState().launcherDecided);
    EXPECT_FALSE(GetUIState().launcherShown);
}

TEST_F(FrameDriverTest, AHandedOverProjectWaitsForTheThirdFrame) {
    // No file is created at this path, so the open must fail, and the toast text checked at the
    // end shows that it was tried. The path is dropped after that attempt, and the launcher stays
    // shut although the project is still empty.
    const std::string path = root_ + "/Reel 2.qxproj";
    GetShellState().pendingOpenPath = path;
    Frame();
    Frame();
    EXPECT_EQ(GetShellState().pendingOpenPath, path);
    Frame();
    EXPECT_TRUE(GetShellState().pendingOpenPath.empty());
    EXPECT_FALSE(GetUIState().launcherShown);
    EXPECT_EQ(GetStatusToast().text, "File not found") << "the open was asked for";
}

TEST_F(FrameDriverTest, AHandedOverProjectWaitsWhileBusyWorkRuns) {
    const std::string path = root_ + "/Reel 3.qxproj";
    // Two frames bring start-up to the point where the next one would take a handed-over path, so
    // a path still waiting after that frame is held back by the busy work.
    Frame();
    Frame();
    GetShellState().pendingOpenPath = path;
    std::atomic<bool> release{false};
    StartBusyWork("Holding", [&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        GetBusyWork().done.store(true);
    }, false, -1.0f);
    GetBusyWork().buildJob = true;  // drawn live, so the frame goes on past the busy step
    Frame();
    EXPECT_EQ(GetShellState().pendingOpenPath, path);
    release = true;
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    Frame();
    EXPECT_TRUE(GetShellState().pendingOpenPath.empty());
}

TEST_F(FrameDriverTest, UpdateCheckIsDueAfterADay) {
    struct Case {
        bool enabled;
        // Seconds between the stored check and now. The limit is inclusive: 86399 is not due,
        // 86400 is. A value of -5 puts the stored time five seconds in the future, which is not
        // due either.
        int64_t sinceLast;
        bool due;
    } cases[] = {{true, 86399, false}, {true, 86400, true}, {false, 86400, false}, {true, -5, false}};
    const int64_t now = 1'800'000'000;
    for (const Case& c : cases) EXPECT_EQ(UpdateCheckDue(c.enabled, now, now - c.sinceLast), c.due) << c.sinceLast;

    // The same version ran last, so the stored time stands.
    static std::atomic<int> downloads{0};
    // The counter is static so that the hook below can raise it without a capture. A static keeps
    // its value when the test is repeated in one process, hence the reset.
    downloads = 0;
    GetPlatformHooks().httpGet = [](const std::string&) {
        ++downloads;
        return HttpResult{404, "", ""};
    };
    auto checkEnded = [] {
        for (int i = 0; i < 500 && UpdateCheckRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !UpdateCheckRunning();
    };
    const std::string version = std::string("lastRunVersion=") + kRunningVersion + "\n";
    WritePrefs(version + "lastUpdateCheck=" + std::to_string(static_cast<int64_t>(std::time(nullptr))) + "\n");
    Frame();
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(downloads, 0);
    // Fresh UI state makes the next frame the first of a new start, so the prefs step runs again
    // and reads the file written below.
    GetUIState() = UIState{};
    const int64_t dayAgo = static_cast<int64_t>(std::time(nullptr)) - 86400 - 60;
    WritePrefs(version + "lastUpdateCheck=" + std::to_string(dayAgo) + "\n");
    Frame();
    ASSERT_TRUE(checkEnded());
    EXPECT_EQ(downloads, 1);
    // The 404 stored nothing and counts as no check: the next start tries again.
    Frame();
    EXPECT_EQ(GetPreferences().lastUpdateCheck, dayAgo);
    EXPECT_TRUE(LastUpdateCheckFailed());
    EXPECT_FALSE(GetPreferences().hasUpdate);
    // Forget does not reset this failure, so it is cleared here for the tests that follow.
    detail::ForgetUpdateCheckFailureForTests();
}

TEST_F(FrameDriverTest, PreferredSampleRateReachesTheEngineOnTheFirstFrame) {
    // SetUp left the mixer at 48000, so the 96000 checked below has to come from this file.
    WritePrefs("projectSampleRate=96000\n");
    Frame();
    EXPECT_EQ(TestProject().mixer.sampleRate.load(), 96000);
}

TEST_F(FrameDriverTest, FirstStartWithoutPreferencesRunsWithTheDefaults) {
    ASSERT_FALSE(fs::exists(PrefsFilePath()));
    Frame();
    const Preferences& p = GetPreferences();
    EXPECT_TRUE(p.boldFonts);
    EXPECT_EQ(p.fontSizePreset, 1);  // Medium
    EXPECT_TRUE(p.fontSizeAuto);
    EXPECT_EQ(p.interfaceSizePct, 0);  // automatic size
    EXPECT_TRUE(p.autoSaveEnabled);
    EXPECT_FLOAT_EQ(p.autoSaveInterval, 300.0f);
    EXPECT_TRUE(p.updateCheckEnabled);
    EXPECT_EQ(p.audioBufferFrames, 512);
    EXPECT_EQ(p.monitorLayout, 0);  // Stereo
    EXPECT_FALSE(p.monitorBinaural);
    EXPECT_EQ(p.projectSampleRate, 48000);
    EXPECT_TRUE(p.showLauncherOnStartup);
    EXPECT_EQ(TestProject().mixer.sampleRate.load(), 48000);
}

// Quiet frames count as active once every 0.25 s; a pointer move or a moved
// scene makes the frame active, and an event linked to the scene follows it
// in that same frame.
TEST_F(FrameDriverTest, TheInterfaceIsActiveOnInputOrAChangeAndEveryQuarterSecond) {
    ProjectModel& model = TestProject().model;
    UIState& ui = GetUIState();
    SceneMarker& scene = model.scenes.emplace_back();
    scene.inTime = 2.0f;
    scene.outTime = 5.0f;
    // Links the event to the scene at index 0. Its own time is left unset, so the times checked
    // later come from the scene.
    model.events.emplace_back().sceneLink = 0;
    for (int i = 0; i < 30; ++i) Frame();  // the start-up steps and what they change
    int active = 0;
    for (int i = 0; i < 60; ++i) {  // one second of quiet frames
        Frame();
        active += ui.interfaceActive ? 1 : 0;
    }
    // Sixty frames make one second, and one active frame per 0.25 s gives 4.
    EXPECT_EQ(active, 4);
    EXPECT_EQ(model.events[0].time, 2.0f);

    // Draws frames until one is quiet, at most 20.
    const auto quietFrame = [&ui] {
        // The later steps start from a quiet frame, so that activity left over from the step
        // before is not taken for the effect of the new one.
        for (int i = 0; i < 20; ++i) {
            Frame();
            if (!ui.interfaceActive) return true;
        }
        return false;
    };
    headless::MouseAt(ImVec2(100, 100), false);
    ASSERT_TRUE(quietFrame()) << "a pointer that only arrives has not moved";
    headless::MouseAt(ImVec2(120, 100), false);
    Frame();
    EXPECT_TRUE(ui.interfaceActive) << "a pointer move";
    ASSERT_TRUE(quietFrame());
    model.scenes[0].inTime = 3.0f;
    Frame();
    EXPECT_TRUE(ui.interfaceActive) << "a moved scene";
    EXPECT_EQ(model.events[0].time, 3.0f);
    // The scene still ends at 5, so moving its start to 3 shortens it to 2, and the event with it.
    EXPECT_EQ(model.events[0].duration, 2.0f);
    headless::MouseAway();
    model.events.clear();
    model.scenes.clear();
}

}  // namespace
