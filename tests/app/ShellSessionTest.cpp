// The end of a session (SIGTERM), the crash save, and the loss and rebuild
// of the graphics device under a scripted clock.
#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "app/DeviceRecovery.h"
#include "app/FrameLoop.h"
#include "app/MainLoop.h"
#include "app/ProjectCommands.h"
#include "app/StartupSteps.h"
#include "ui/UIState.h"
#include "core/StatusToast.h"
#include "platform/MessageBox.h"
#include "platform/window/GraphicsDevice.h"
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/Prefs.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"
#include "project/UserFolders.h"

#include "AppTestSupport.h"
#include "../project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Empties the shared test project under the lock that guards its blocks, so that one test's events
// and scenes do not reach the next.
void ClearModel() {
    ProjectModel& model = TestProject().model;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    model.events.clear();
    model.blocks.clear();
    model.scenes.clear();
}

// Adds a real event as well as marking the project changed, so there is content to save and a
// reason to save it.
void MakeEdit() {
    TestProject().model.events.push_back(SyncEvent{});
    MarkTestProjectChanged();
}

// The event queue alone, which needs no display.
struct SdlEvents {
    // The hint must come before the event subsystem starts, because SDL installs its handlers for
    // SIGINT and SIGTERM at that moment.
    SdlEvents() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_InitSubSystem(SDL_INIT_EVENTS);
    }
    ~SdlEvents() { SDL_QuitSubSystem(SDL_INIT_EVENTS); }
};

// Takes the SDL_QUIT events queued so far and counts them.
int QuitEventsQueued() {
    // Returns -1 when the event subsystem is not running, so a missing SdlEvents object cannot be
    // mistaken for an empty queue.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return -1;
    SDL_PumpEvents();
    SDL_Event events[8];
    // Both ends of the type range are SDL_QUIT, so other events stay queued. At most eight are
    // taken in one call.
    return SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_QUIT, SDL_QUIT);
}

}  // namespace

// Gives each test a private user folder, an empty untitled project and a clock fixed at 100. The
// state under test is global, so set-up and tear-down both reset it.
class ShellSessionTest : public UserFolderEnv {
protected:
    void SetUp() override {
        // The base class goes first because the tests build their paths on its folder. The
        // remembered install ID and recovery path are then dropped, as they could still belong to
        // the previous test's folder.
        UserFolderEnv::SetUp();
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        ResetAppStates();
        UseFakeClock(100.0);
        ClearModel();
        GetProjectSession() = ProjectSession{};
        GetPreferences() = Preferences{};
        GetUIState().startupStepsA = true;   // the preferences were read
        InstallProjectServices(TestProject());
    }
    void TearDown() override {
        GetUIState().startupStepsA = false;
        // The auto-save thread is joined before the model, session and hooks are reset, so nothing
        // is cleared while it may still be running. The lock is released while the session still
        // describes the project.
        JoinAutoSaveThread();
        ReleaseProjectLock();
        ClearModel();
        ResetAppStates();
        GetProjectSession() = ProjectSession{};
        GetAutoSaveHooks() = AutoSaveHooks{};
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        SetInterfaceClock(nullptr);
        UserFolderEnv::TearDown();
    }

    // Leaves a saved project with nothing unsaved; a test that needs unsaved work calls MakeEdit
    // again afterwards. The path comes from the session, so it is the one the program itself uses
    // for backups and locks.
    std::string SavedProject() {
        MakeEdit();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a string.
        EXPECT_TRUE(SaveProjectAs(TestProject(), root_ + "/Reel.qxproj"));
        return GetProjectSession().projectPath;
    }
};

// Unsaved work goes to the first backup, and the lock file is left beside the project instead of
// being removed as in a normal end. The preferences are written too.
TEST_F(ShellSessionTest, EndOfSessionWithUnsavedWorkSavesAndKeepsTheLock) {
    std::string path = SavedProject();
    MakeEdit();
    RunEndOfSessionRules(TestProject());
    EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
    EXPECT_TRUE(fs::exists(LockFilePath(path)));
    EXPECT_TRUE(fs::exists(PrefsFilePath()));
}

TEST_F(ShellSessionTest, EndOfSessionWithoutUnsavedWorkRemovesLockAndRecovery) {
    std::string path = SavedProject();
    // Proves that the lock existed, so its absence later means that it was removed rather than
    // never made.
    ASSERT_TRUE(fs::exists(LockFilePath(path)));
    RunEndOfSessionRules(TestProject());
    EXPECT_FALSE(fs::exists(LockFilePath(path)));
    EXPECT_FALSE(fs::exists(BackupPath(path, 1)));
}

// Until the preferences have been read, memory holds only defaults, and writing those would
// replace the user's settings.
TEST_F(ShellSessionTest, PreferencesNotYetReadAreNotWrittenOver) {
    GetUIState().startupStepsA = false;
    RunEndOfSessionRules(TestProject());
    EXPECT_FALSE(fs::exists(PrefsFilePath()));
}

// Without a project path, the recovery file takes the place of the backup and carries its own lock
// file.
TEST_F(ShellSessionTest, UntitledEndOfSessionKeepsItsRecoveryFile) {
    MakeEdit();
    RunEndOfSessionRules(TestProject());
    std::string recovery = RecoveryPath();
    EXPECT_TRUE(fs::exists(recovery));
    EXPECT_TRUE(fs::exists(LockFilePath(recovery)));
}

TEST_F(ShellSessionTest, CrashSaveSaysWhetherItWroteABackup) {
    EXPECT_FALSE(AutoSaveOnCrash());   // nothing unsaved
    std::string path = SavedProject();
    MakeEdit();
    EXPECT_TRUE(AutoSaveOnCrash());
    EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
    // The backup from the call before still exists, so only the return value can show that this
    // write failed.
    GetAutoSaveHooks().writeProject = [](const std::string&, std::string*) { return false; };
    EXPECT_FALSE(AutoSaveOnCrash());
}

// Runs the three outcomes of the last save in turn: written, refused and thrown. Playback must
// stop, and each call must show one message and queue one quit event.
TEST_F(ShellSessionTest, GiveUpAfterGpuLossSavesUnsavedWorkAndSaysSo) {
    SdlEvents events;
    std::vector<std::string> texts;
    PlatformWindow::GetSimpleMessageHook() = [&](const std::string& title, const std::string& text) {
        EXPECT_EQ(title, "Tessaloom");
        texts.push_back(text);
    };
    std::string path = SavedProject();
    MakeEdit();
    GetUIState().playing = true;
    GiveUpAfterGpuLoss(TestProject());
    EXPECT_FALSE(GetUIState().playing);
    EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
    // The backup just written does not mark the project as saved, so the second call still finds
    // unsaved work and tries again.
    GetAutoSaveHooks().writeProject = [](const std::string&, std::string*) { return false; };
    GiveUpAfterGpuLoss(TestProject());
    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit the hook.
    GetAutoSaveHooks().writeProject = [](const std::string&, std::string*) -> bool { throw std::runtime_error("x"); };
    GiveUpAfterGpuLoss(TestProject());
    // The hook refers to the local list of texts, so it is removed before that list goes away.
    PlatformWindow::GetSimpleMessageHook() = nullptr;
    EXPECT_EQ(QuitEventsQueued(), 3);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], texts[1]);   // a save that throws is no save either
    const std::string head =
        "The graphics driver stopped responding (the GPU was reset or removed) and did not come back, so Tessaloom "
        "has to close.\n\n";
    EXPECT_EQ(texts[0], head + "Your unsaved work was saved. Reopen the project (or Tessaloom, for an untitled "
                               "session) and choose Restore.");
    EXPECT_EQ(texts[1], head + "Your unsaved work could not be saved automatically.");
}

// Replaces the graphics device with counters and a scripted clock that starts at 50, so the retry
// timing runs without a GPU and without waiting.
class DeviceRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFakeClock(50.0);
        GetDeviceLossState() = DeviceLossState{};
        GetStatusToast() = StatusToast{};
        GraphicsDeviceHooks& hooks = GetGraphicsDeviceHooks();
        hooks = GraphicsDeviceHooks{};
        hooks.removalReason = [] { return 0x887A0020ul; };
        hooks.releaseResources = [this] { ++releases; };
        // The time is noted before the outcome is decided, so failed attempts are recorded as
        // well.
        hooks.createDevice = [this] {
            attempts.push_back(g_fakeNow);
            return succeedAt >= 0 && g_fakeNow >= succeedAt;
        };
        hooks.giveUp = [this] { ++giveUps; };
    }
    void TearDown() override {
        // The hooks hold a pointer to this fixture and must be gone before it is destroyed.
        GetGraphicsDeviceHooks() = GraphicsDeviceHooks{};
        GetDeviceLossState() = DeviceLossState{};
        SetInterfaceClock(nullptr);
    }

    // The loop's calls while lost, every 125 ms (exact in binary) until end.
    void PassesUntil(double end) {
        // The small margin keeps rounding from adding a pass at the end time itself. A second call
        // carries on from where the clock stands.
        while (g_fakeNow < end - 1e-9) {
            if (DeviceLost()) RecoverD3DDevice();
            g_fakeNow += 0.125;
        }
    }

    std::vector<double> attempts;
    // The first time at which creating a device works; a negative value means that it never does.
    double succeedAt = -1.0;
    int releases = 0;
    int giveUps = 0;
};

// Attempts at 50.0, 50.5 and 51.0 fall before 51.2 and fail; the one at 51.5 succeeds, 1.5 seconds
// after the loss. Resources are released once per attempt, and the give-up hook stays unused.
TEST_F(DeviceRecoveryTest, LossLogsOnceAndRebuildRetriesEveryHalfSecond) {
    succeedAt = 51.2;
    testing::internal::CaptureStdout();
    OnDeviceLost(0x887A0005ul);
    OnDeviceLost(0x887A0005ul);   // already lost: ignored
    PassesUntil(52.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[D3D] device lost (hr=0x887A0005, reason=0x887A0020) - rebuilding\n"), 0u);
    // The search starts just past the first match, so it would find a second loss line.
    EXPECT_EQ(out.find("[D3D] device lost", 1), std::string::npos);
    ASSERT_EQ(attempts.size(), 4u);   // 50.0, 50.5, 51.0, 51.5
    for (size_t i = 1; i < attempts.size(); ++i) EXPECT_NEAR(attempts[i] - attempts[i - 1], 0.5, 1e-6);
    EXPECT_EQ(releases, 4);
    EXPECT_NE(out.find("[D3D] device rebuild failed (1.0 s since loss)\n"), std::string::npos);
    EXPECT_NE(out.find("[D3D] device rebuilt after 1.5 s (recovery #1)\n"), std::string::npos);
    EXPECT_FALSE(DeviceLost());
    EXPECT_EQ(GetStatusToast().text, "The graphics driver was reset - display restored");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_EQ(giveUps, 0);
}

// A reason of zero and a missing hook are treated alike: the loss code is printed in both places,
// padded to eight hexadecimal digits.
TEST_F(DeviceRecoveryTest, WithoutARemovalReasonTheLossCodeIsLogged) {
    GetGraphicsDeviceHooks().removalReason = [] { return 0ul; };
    testing::internal::CaptureStdout();
    OnDeviceLost(0x8253ul);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[D3D] device lost (hr=0x00008253, reason=0x00008253) - rebuilding\n");
    // Without this reset the second loss would be ignored, since the device already counts as
    // lost.
    GetDeviceLossState() = DeviceLossState{};
    GetGraphicsDeviceHooks().removalReason = nullptr;
    testing::internal::CaptureStdout();
    OnDeviceLost(0x8254ul);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[D3D] device lost (hr=0x00008254, reason=0x00008254) - rebuilding\n");
}

// The attempt at exactly 15.0 seconds is followed by one more at 15.5. From 50.0 to 65.5 in half
// seconds makes 32 attempts, and none follow although the loop runs on to 70.
TEST_F(DeviceRecoveryTest, GivesUpAfterFifteenSecondsAndTriesNoMore) {
    testing::internal::CaptureStdout();
    OnDeviceLost(0x887A0007ul);
    PassesUntil(64.9);
    EXPECT_EQ(giveUps, 0);
    PassesUntil(70.0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(giveUps, 1);
    EXPECT_EQ(attempts.size(), 32u);   // every 0.5 s up to 15.5 s after the loss
    // The device still counts as lost, so the loop keeps calling the recovery; the single give-up
    // shows that those later calls do nothing more.
    EXPECT_TRUE(DeviceLost());
}

TEST_F(DeviceRecoveryTest, GiveUpTellsWhetherWorkWasSaved) {
    SdlEvents events;
    std::vector<std::string> texts;
    PlatformWindow::GetSimpleMessageHook() = [&](const std::string& title, const std::string& text) {
        EXPECT_EQ(title, "Tessaloom");
        texts.push_back(text);
    };
    // This fixture does not reset the project state itself, and unsaved work left by another test
    // would change the message.
    ResetAppStates();
    ClearModel();
    TestProject().mixer.playing = true;
    GiveUpAfterGpuLoss(TestProject());
    PlatformWindow::GetSimpleMessageHook() = nullptr;
    EXPECT_EQ(QuitEventsQueued(), 1);
    EXPECT_FALSE(TestProject().mixer.playing.load());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "The graphics driver stopped responding (the GPU was reset or removed) and did not come back, so "
              "Tessaloom has to close.\n\nThere was no unsaved work.");
}
