// The picture toggle and the output's per-frame upkeep, with injected
// displays and an output window that only counts what is asked of it.
#include "app/PictureOutputControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/InterfaceClock.h"
#include "core/StatusToast.h"
#include "project/Prefs.h"
#include "tests/app/AppTestSupport.h"
#include "tests/video/FakeVideoTextures.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// The key doubles as the friendly name, so expected texts such as HDMI-1 (display 2) come straight
// from key and number.
SystemDisplay Monitor(const char* key, int number, int left, int width, int height, bool main) {
    SystemDisplay d;
    d.key = key;
    d.friendlyName = key;
    d.number = number;
    d.left = left;
    d.width = width;
    d.height = height;
    d.refreshRate = 60.0;
    d.primary = main;
    d.hostsMainWindow = main;
    return d;
}

// The output, its preferences, the player and the toast are globals, so SetUp gives them known
// values and TearDown resets them. The hooks and the display source capture this and must be
// cleared before the fixture goes.
class PictureOutputControlTest : public testing::Test {
protected:
    void SetUp() override {
        // The text is copied at once because setenv may invalidate the pointer getenv gave.
        // hadAppData_ tells an unset variable from an empty one, which oldAppData_ alone could
        // not.
        const char* old = std::getenv("APPDATA");
        oldAppData_ = old ? old : "";
        hadAppData_ = old != nullptr;
        folder_ = std::filesystem::temp_directory_path() / ("tl_picture_control_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        setenv("APPDATA", folder_.c_str(), 1);
        // Interface time stands still except where Frame adds to it, so the waits below are
        // measured in exact steps.
        UseFakeClock(100.0);
        GetStatusToast() = StatusToast{};
        GetPictureOutputControl() = PictureOutputControl{};
        GetPreferences().pictureExternal = false;
        GetPreferences().pictureDisplayId = 0;
        GetPreferences().pictureEngineDisabled = false;
        PictureOutputSupport() = [] { return true; };
        // The displays lie side by side: left edges 0, 1920 and 1920 + 3840 = 5760. The first
        // hosts the main window, which leaves two for the picture, the larger one listed first.
        displays_ = {Monitor("DP-1", 1, 0, 1920, 1080, true), Monitor("HDMI-1", 2, 1920, 3840, 2160, false),
                     Monitor("HDMI-2", 3, 5760, 1920, 1080, false)};
        PictureDisplaySource() = [this] { return displays_; };
        auto& hooks = GetPictureOutputWindowHooks();
        // The address of created_ serves only as a non-null window handle; the hooks here never
        // look behind it. Creation succeeds even when failStart_ is set, so created_ counts
        // attempts, failed ones included.
        hooks.create = [this](const PictureDisplay& d, std::string&) {
            ++created_;
            createdOn_ = d.name;
            return static_cast<void*>(&created_);
        };
        hooks.makeCurrent = [this](void*, std::string& error) {
            if (failStart_) error = "no surface here";
            return !failStart_;
        };
        hooks.onMainDisplay = [this](void*) { return onMain_; };
        hooks.destroy = [](void*) {};
        const std::string clip = testclips::Make(
            "control.mp4", testclips::Join({testclips::Picture("160x90", 25, 8.0), testclips::kH264, {"-g", "25"}}));
        fakevideo::Install();
        VideoPlayer& video = GetVideoPlayer();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs, so it
        // has to cope with a half-made fixture.
        ASSERT_TRUE(testclips::Open(video, clip));
        video.device = CurrentVideoDevice();
        video.loaded = true;
        ASSERT_TRUE(video.PrepareFrame());
        GetUIState().playing = false;
        GetUIState().playheadTime = 0.0f;
        GetUIState().pictureOut = false;
        GetUIState().currentTab = TabEvents;
    }
    void TearDown() override {
        // The output is stopped first, while the hooks, the player and the fake textures it may
        // use are still in place.
        StopPictureOutput();
        SetPictureOutputVideo("");
        StopPictureDecoder();
        PictureOutputActive().store(false);
        UnloadVideo(GetVideoPlayer());
        GetVideoPlayer() = VideoPlayer{};
        fakevideo::Remove();
        GetPictureOutputWindowHooks() = PictureOutputWindowHooks{};
        PictureDisplaySource() = nullptr;
        PictureOutputSupport() = nullptr;
        GetPictureOutputControl() = PictureOutputControl{};
        {
            std::lock_guard<std::mutex> lock(GetPictureOutput().displaysMutex);
            GetPictureOutput().displays.clear();
        }
        {
            std::lock_guard<std::mutex> lock(GetPictureOutput().clockMutex);
            GetPictureOutput().clockPresent = false;
        }
        SetPictureOutputError("", 0);
        GetPreferences().pictureExternal = false;
        GetPreferences().pictureDisplayId = 0;
        GetPreferences().pictureEngineDisabled = false;
        GetUIState().pictureOut = false;
        GetUIState().playing = false;
        GetStatusToast() = StatusToast{};
        SetInterfaceClock(nullptr);
        if (hadAppData_)
            setenv("APPDATA", oldAppData_.c_str(), 1);
        else
            unsetenv("APPDATA");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    // One interface frame dt seconds after the last.
    static void Frame(double dt = 0.016) {
        g_fakeNow += dt;
        UpdatePictureOutput(TestProject());
    }
    static uint64_t RunningId() { return GetPictureOutputControl().runningDisplayId; }
    // Looks the id up afresh in listing order: 1 is HDMI-1 and 2 is HDMI-2. The index is not
    // checked, so it must name a listed display.
    uint64_t IdOf(int index) {
        PictureDisplay records[kMaxPictureDisplays];
        ListPictureDisplays(records);
        return records[index].id;
    }

    std::vector<SystemDisplay> displays_;
    int created_ = 0;
    std::string createdOn_;
    bool failStart_ = false;
    bool onMain_ = false;
    std::filesystem::path folder_;
    std::string oldAppData_;
    bool hadAppData_ = false;
};

TEST_F(PictureOutputControlTest, WithoutSupportTheToggleSaysSo) {
    PictureOutputSupport() = nullptr;
    TogglePictureOutput();
    EXPECT_EQ(GetStatusToast().text, "Picture on a second display is not available on this platform yet");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, kPictureToastSeconds);
    EXPECT_FALSE(GetPreferences().pictureExternal);
}

TEST_F(PictureOutputControlTest, OneDisplaySaysThereIsNoSecond) {
    displays_.resize(1);
    TogglePictureOutput();
    EXPECT_EQ(GetStatusToast().text, "No second display connected");
    EXPECT_EQ(GetStatusToast().lastNote, "No second display connected");
    EXPECT_FALSE(GetPreferences().pictureExternal);
    EXPECT_FALSE(IsPictureOutputAvailable());
    Frame();
    EXPECT_EQ(created_, 0);
}

TEST_F(PictureOutputControlTest, StartsOnTheLargerPausesThePlayerCyclesAndTurnsOffOnTheLast) {
    VideoPlayer& video = GetVideoPlayer();
    video.Play();
    ASSERT_TRUE(video.playing);
    // Playing with the mixer tab open gives the start something to change: it pauses the player
    // and goes to the events tab.
    GetUIState().currentTab = TabMixer;
    TogglePictureOutput();
    EXPECT_TRUE(GetPreferences().pictureExternal);
    EXPECT_TRUE(IsPictureOutputAvailable());
    Frame();
    EXPECT_EQ(RunningId(), IdOf(1));  // 3840 x 2160 beats 1920 x 1080
    EXPECT_EQ(createdOn_, "HDMI-1 (display 2)");
    EXPECT_TRUE(GetUIState().pictureOut);
    EXPECT_TRUE(PictureOutputActive().load());
    EXPECT_FALSE(video.playing);
    EXPECT_EQ(GetUIState().currentTab, TabEvents);
    EXPECT_EQ(GetPreferences().pictureDisplayId, IdOf(1));

    TogglePictureOutput();  // to the next eligible display
    Frame();
    EXPECT_EQ(RunningId(), IdOf(2));
    EXPECT_TRUE(GetUIState().pictureOut);

    // The project now plays at 3 s while the in-window player is still paused. Turning the output
    // off must hand over both the play state and the place; 0.2 s allows five frames at 25 fps.
    GetUIState().playing = true;
    GetUIState().playheadTime = 3.0f;
    TogglePictureOutput();  // the last one: off
    EXPECT_FALSE(GetPreferences().pictureExternal);
    Frame();
    EXPECT_FALSE(GetUIState().pictureOut);
    EXPECT_FALSE(PictureOutputActive().load());
    EXPECT_FALSE(IsPictureOutputRunning());
    EXPECT_TRUE(GetStatusToast().text.empty());
    // The in-window player takes over at the playhead and plays on.
    EXPECT_TRUE(video.playing);
    EXPECT_NEAR(video.CurrentTime(), 3.0, 0.2);
}

TEST_F(PictureOutputControlTest, WithoutAVideoTheToggleSaysWhereThePictureWillGo) {
    // Taking away the texture alone makes the player count as having no video, though loaded stays
    // true. The pointer is kept so that the player has it back before it is unloaded.
    void* texture = GetVideoPlayer().frameTexture;
    GetVideoPlayer().frameTexture = nullptr;
    TogglePictureOutput();
    EXPECT_EQ(GetStatusToast().text, "The picture goes to HDMI-1 (display 2) when a video is loaded");
    // This message is not kept as the last note, unlike the one for a missing second display.
    EXPECT_NE(GetStatusToast().lastNote, GetStatusToast().text);
    Frame();
    EXPECT_EQ(created_, 0);
    // The preference is already on, so the next frame starts the output without another toggle.
    GetVideoPlayer().frameTexture = texture;  // the video arrives
    Frame();
    EXPECT_EQ(created_, 1);
}

TEST_F(PictureOutputControlTest, SwitchedOffEngineLetsTheToggleChangeThePreferenceButStartsNothing) {
    GetPreferences().pictureEngineDisabled = true;
    TogglePictureOutput();
    EXPECT_TRUE(GetPreferences().pictureExternal);
    for (int i = 0; i < 10; ++i) Frame(0.5);
    EXPECT_EQ(created_, 0);
    EXPECT_FALSE(GetUIState().pictureOut);
}

TEST_F(PictureOutputControlTest, AFailingStartIsRetriedEveryFiveSeconds) {
    failStart_ = true;
    TogglePictureOutput();
    Frame();
    EXPECT_EQ(created_, 1);
    EXPECT_EQ(GetStatusToast().text, "Picture output unavailable: no surface here");
    EXPECT_EQ(GetStatusToast().lastNote, GetStatusToast().text);
    // 4.9 s after the failed attempt is inside the wait; the next 0.2 s make 5.1 and bring the
    // second attempt.
    Frame(4.9);
    EXPECT_EQ(created_, 1);
    Frame(0.2);
    EXPECT_EQ(created_, 2);
    EXPECT_FALSE(GetUIState().pictureOut);
}

TEST_F(PictureOutputControlTest, TheMainWindowOnTheOutputsDisplayStopsItAndItComesBack) {
    TogglePictureOutput();
    Frame();
    ASSERT_TRUE(GetUIState().pictureOut);
    // The main window's place is not acted on at once: the output survives the frames at 0.2 and
    // 0.4 s and stops at 0.6.
    onMain_ = true;
    Frame(0.2);
    Frame(0.2);
    EXPECT_TRUE(GetUIState().pictureOut);
    Frame(0.2);  // 0.6 s after the start: checked
    EXPECT_FALSE(GetUIState().pictureOut);
    EXPECT_EQ(GetStatusToast().text, "Picture display unavailable");
    EXPECT_EQ(GetStatusToast().lastNote, "Picture display unavailable");
    onMain_ = false;
    // After the stop the output waits about a second: 0.9 s is too soon, 1.1 s is enough. No
    // toggle is needed to bring it back.
    Frame(0.9);
    EXPECT_FALSE(GetUIState().pictureOut);
    Frame(0.2);
    EXPECT_TRUE(GetUIState().pictureOut);
    EXPECT_EQ(GetStatusToast().text, "Picture back on HDMI-1 (display 2)");
}

TEST_F(PictureOutputControlTest, AnEndedOutputThreadStopsWithAMessage) {
    TogglePictureOutput();
    Frame();
    ASSERT_TRUE(GetUIState().pictureOut);
    GetPictureOutput().failed.store(true);  // as after a lost graphics device
    Frame();
    EXPECT_FALSE(GetUIState().pictureOut);
    EXPECT_EQ(GetStatusToast().text, "Picture output stopped");
}

TEST_F(PictureOutputControlTest, TheClockGenerationMarksJumpsNotPlay) {
    PictureOutput& output = GetPictureOutput();
    // Each call publishes first and then reads under clockMutex, so the result reflects what
    // changed since the call before. A check of one change needs a call on either side of it.
    auto generation = [&] {
        PublishPictureClock(TestProject());
        std::lock_guard<std::mutex> lock(output.clockMutex);
        return output.clock.generation;
    };
    UIState& ui = GetUIState();
    const uint64_t paused = generation();
    EXPECT_EQ(generation(), paused);
    ui.playheadTime = 1.0f;  // a paused seek
    const uint64_t sought = generation();
    EXPECT_NE(sought, paused);
    ui.playing = true;
    const uint64_t playing = generation();
    EXPECT_NE(playing, sought);
    // The playhead gains half a second while the fake clock stands still, yet the generation
    // holds: during play this is not taken for a jump.
    ui.playheadTime = 1.5f;  // moving while playing
    EXPECT_EQ(generation(), playing);
    ui.playing = false;
    EXPECT_NE(generation(), playing);
    // The pause was already taken up by the call above, so this value is a settled baseline for
    // the path change alone.
    const uint64_t before = generation();
    GetVideoPlayer().currentPath = "another.mov";
    EXPECT_NE(generation(), before);
    GetVideoPlayer().currentPath.clear();
}

}  // namespace
