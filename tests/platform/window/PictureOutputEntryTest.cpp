// The picture toggle through the program's own entry: the virtual screen is
// split into two displays by an injected list, the main window on the first;
// command 68 sends the picture to the second, which follows an advancing
// engine counter, and brings it back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ui/AppState.h"
#include "app/CommandInput.h"
#include "app/DeviceRecovery.h"
#include "app/DrawUI.h"
#include "app/PictureOutputControl.h"
#include "engine/AudioMixerState.h"
#include "imgui_impl_opengl3.h"
#include "imgui_internal.h"
#include "imgui_impl_sdl.h"
#include "platform/window/PictureOutputWindow.h"
#include "project/Prefs.h"
#include "tests/app/AppTestSupport.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoTextures.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int kRate = 48000;
// The left display covers x from 0 to 319 and the right one starts at 320.
constexpr int kSplitX = 320;
constexpr int kOutW = 320, kOutH = 180;

// Sets up the program's state around a real window, two made-up displays, a short clip and a mixer
// position that stands in for the audio engine. The state is global and outlives the test, so
// TearDown puts it back. TearDown also runs when SetUp skips or fails half way, so it must cope
// with a window that was never opened.
class PictureOutputEntryTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        ResetAppStates();
        GetUIState() = UIState{};
        GetUIState().launcherDismissed = true;
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom entry test"), &window_, &error)) << error;
        // Puts the window's corner on the left display, so the right one is free for the picture.
        SDL_SetWindowPosition(window_.sdl, 10, 10);
        InstallDeviceHooks(TestProject(), window_);
        PictureDisplaySource() = [] {
            SystemDisplay main{"left", "", 1, 0, 0, kSplitX, 480, 60.0, true, true};
            SystemDisplay out{"right", "", 2, kSplitX, 0, kOutW, kOutH, 60.0, false, false};
            return std::vector<SystemDisplay>{main, out};
        };
        // The swap hook is wrapped to sample the centre pixel first, because the back buffer's
        // contents are undefined after a swap. The flag follows the latest successful read, so a
        // black frame after a lit one clears it. A channel above 8 counts as lit.
        auto& hooks = GetPictureOutputWindowHooks();
        realSwap_ = hooks.swap;
        hooks.swap = [this](void* window) {
            unsigned char rgba[4] = {};
            if (PlatformWindow::ReadPictureWindowPixels(static_cast<PlatformWindow::PictureWindow*>(window),
                                                        kOutW / 2, kOutH / 2, 1, 1, rgba))
                centreLit_.store(rgba[0] > 8 || rgba[1] > 8 || rgba[2] > 8);
            realSwap_(window);
        };
        // Eight seconds at 25 frames a second, with a key frame at least every 25 frames. Playback
        // starts at one second and runs for little more than another, so it stays well inside the
        // clip.
        const std::string clip = testclips::Make(
            "entry.mp4", testclips::Join({testclips::Picture("160x90", 25, 8.0), testclips::kH264, {"-g", "25"}}));
        VideoPlayer& video = GetVideoPlayer();
        ASSERT_TRUE(testclips::Open(video, clip));
        video.device = CurrentVideoDevice();
        video.loaded = true;
        ASSERT_TRUE(video.PrepareFrame());
        TestProject().mixer.sampleRate = kRate;
        TestProject().mixer.playPosition.store(kRate);  // one second in
    }
    void TearDown() override {
        // The counter thread writes to the mixer and the output shows the video, so both stop
        // before the player, the device and the window they depend on are taken down.
        StopCounter();
        StopPictureOutput();
        SetPictureOutputVideo("");
        PictureOutputActive().store(false);
        // The window is null when SetUp skipped for want of a display, and then there is no video
        // or device to release. Otherwise the video is unloaded while the window's GL context
        // still exists.
        if (window_.sdl) {
            UnloadVideo(GetVideoPlayer());
            GetVideoPlayer() = VideoPlayer{};
            GetVideoTextureHooks() = VideoTextureHooks{};
            GetGraphicsDeviceHooks() = GraphicsDeviceHooks{};
            SetVideoDevice(nullptr);
            PlatformWindow::Close(window_);
        }
        // The swap hook captures this fixture, so it must be dropped before the fixture is
        // destroyed.
        GetPictureOutputWindowHooks() = PictureOutputWindowHooks{};
        GetPictureFrameHooks() = PictureFrameHooks{};
        PictureDisplaySource() = nullptr;
        PictureOutputSupport() = nullptr;
        SetPictureOutputClock(nullptr);
        GetPictureOutputControl() = PictureOutputControl{};
        GetPreferences().pictureExternal = false;
        GetPreferences().pictureDisplayId = 0;
        TestProject().mixer.playPosition.store(0);
        SetPictureOutputError("", 0);
        ResetAppStates();
        GetUIState() = UIState{};
    }
    // The engine's counter moving in 10 ms buffers, as the audio thread moves it.
    void StartCounter() {
        // Set before the thread starts, or its loop could see false and end at once.
        counting_ = true;
        counter_ = std::thread([this] {
            const int64_t from = TestProject().mixer.playPosition.load();
            const auto start = std::chrono::steady_clock::now();
            while (counting_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // The position comes from the time elapsed, not from the number of sleeps, so late
                // wake-ups do not add up. The division drops the part buffer: after 37 ms it gives
                // 3 buffers of 480 samples, and 48000 becomes 49440.
                const auto buffers = (std::chrono::steady_clock::now() - start) / std::chrono::milliseconds(10);
                TestProject().mixer.playPosition.store(from + buffers * (kRate / 100));
            }
        });
    }
    void StopCounter() {
        counting_ = false;
        // Does nothing more when the counter never ran or was already joined, so TearDown can call
        // it after any outcome.
        if (counter_.joinable()) counter_.join();
    }
    // Interface frames for the given time, the playhead following the engine.
    static void Frames(double seconds) {
        // Runs just the output's update about 60 times a second, without drawing the interface.
        // While playing, a counter at 72000 puts the playhead at 1.5 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            UIState& ui = GetUIState();
            if (ui.playing) ui.playheadTime = static_cast<float>(TestProject().mixer.playPosition.load()) / kRate;
            UpdatePictureOutput(TestProject());
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    void DrawOneFrame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // Replaces the time step measured by the back-end, and must come before NewFrame, which
        // reads it.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        DrawUI(TestProject());
        const float clear[4] = {0, 0, 0, 1};
        PlatformWindow::DrawFrame(window_, clear);
        PlatformWindow::PresentFrame(window_);
    }

    PlatformWindow::MainWindow window_;
    std::function<void(void*)> realSwap_;
    // Atomic because the hook may run on a thread other than the one that checks it.
    std::atomic<bool> centreLit_{false};
    std::atomic<bool> counting_{false};
    // Must be joined before the fixture goes, since destroying a joinable thread ends the program.
    std::thread counter_;
};

}  // namespace

TEST_F(PictureOutputEntryTest, PictureOutCommandSendsThePictureToTheSecondDisplayAndBringsItBack) {
    if (!PlatformWindow::CanPlaceWindowsOnDisplays()) GTEST_SKIP() << "windows cannot be placed here";
    DispatchCommand(TestProject(), Command::PictureExternal);
    EXPECT_TRUE(GetPreferences().pictureExternal);
    // The command has set the preference; these updates give the output time to start on the
    // second display.
    Frames(0.1);
    PictureDisplay records[kMaxPictureDisplays];
    ASSERT_EQ(ListPictureDisplays(records), 2);
    PictureOutputStatus status;
    ReadPictureOutputStatus(status);
    ASSERT_TRUE(status.active) << status.error;
    EXPECT_EQ(status.displayId, records[1].id);
    EXPECT_TRUE(GetUIState().pictureOut);
    EXPECT_TRUE(PictureOutputActive().load());

    GetUIState().playing = true;
    StartCounter();
    Frames(1.0);
    PictureOutput& output = GetPictureOutput();
    EXPECT_TRUE(output.moving.load());
    // The counter keeps moving between the two reads, and the picture advances in frames of 40 ms,
    // so the times are compared with a margin of 0.1 seconds.
    const double engine = static_cast<double>(TestProject().mixer.playPosition.load()) / kRate;
    EXPECT_NEAR(output.mediaTime.load(), engine, 0.1);
    EXPECT_TRUE(centreLit_.load());
    ReadPictureOutputStatus(status);
    // A second of this clip holds about 25 frames, so more than 10 uploads shows a moving picture
    // and leaves room for a slow machine.
    EXPECT_GT(status.uploaded, 10u);
    // Still on its own display: the main window is on the other half.
    EXPECT_FALSE(IsPictureOnMainMonitor());
    EXPECT_TRUE(GetUIState().pictureOut);

    DrawOneFrame();
    bool pinned = false;
    // The toolkit puts the parent's name in front of a child window's name, so the label is
    // searched for inside the full name.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        pinned = pinned || (w->Active && std::string(w->Name).find("##mixer_pinned") != std::string::npos);
    EXPECT_TRUE(pinned);

    // The same command switches the output off again.
    DispatchCommand(TestProject(), Command::PictureExternal);
    Frames(0.05);
    EXPECT_FALSE(GetUIState().pictureOut);
    EXPECT_FALSE(IsPictureOutputRunning());
    VideoPlayer& video = GetVideoPlayer();
    // With the output gone, the interface's own player has to be running close to the playhead,
    // not stopped where it was when the picture left.
    EXPECT_TRUE(video.playing);
    EXPECT_NEAR(video.CurrentTime(), GetUIState().playheadTime, 0.25);
}
