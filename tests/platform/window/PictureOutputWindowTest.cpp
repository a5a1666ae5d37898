// The picture output with a real window and contexts: a virtual screen is
// split into two injected displays, the main window on the first.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/PictureOutputHooks.h"
#include "platform/window/PictureOutputWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "tests/video/VideoTestClips.h"
#include "video/PictureOutput.h"
#include "tests/common/TestProject.h"

namespace {

// Runs the picture output with a real window on an injected second display and checks starting and
// stopping, the bars beside a 4:3 picture, a held frame, the delay to the first frame and the
// restart after a device reset. The fixture wraps the swap hook, so the output window's pixels are
// copied into a shared capture just before they are shown. The tests poll that capture from their
// own thread, and they store the clock themselves, so its position does not advance between
// checks.
constexpr int kOutLeft = 320;
constexpr int kOutWidth = 320;
constexpr int kOutHeight = 180;  // 16:9

// What the window thread drew last, read back before each swap.
struct Capture {
    // Guards both fields below: the swap hook writes them while the test thread reads.
    std::mutex mutex;
    std::vector<unsigned char> rgba;
    // Counts successful read-backs rather than swaps; a failed read leaves it unchanged.
    int frames = 0;
};

class PictureOutputWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom output test"), &window_, &error)) << error;
        InstallPictureOutputHooks(TestProject(), window_);
        // The displays lie side by side: the first covers x 0 to 319, so the output's begins at x
        // 320.
        PictureDisplaySource() = [] {
            SystemDisplay main{"screen-left", "", 1, 0, 0, kOutLeft, 240, 60.0, true, true};
            SystemDisplay out{"screen-right", "", 2, kOutLeft, 0, kOutWidth, kOutHeight, 50.0, false, false};
            return std::vector<SystemDisplay>{main, out};
        };
        auto& hooks = GetPictureOutputWindowHooks();
        // Kept before the hook is replaced, because the wrapper must still call the real swap.
        realSwap_ = hooks.swap;
        hooks.swap = [this](void* window) {
            // Filled without the lock, which is then held only for the move, so a polling test
            // hardly delays the window thread.
            std::vector<unsigned char> rgba(static_cast<size_t>(kOutWidth) * kOutHeight * 4);
            if (PlatformWindow::ReadPictureWindowPixels(static_cast<PlatformWindow::PictureWindow*>(window), 0, 0,
                                                        kOutWidth, kOutHeight, rgba.data())) {
                std::lock_guard<std::mutex> lock(capture_.mutex);
                capture_.rgba = std::move(rgba);
                ++capture_.frames;
            }
            realSwap_(window);
        };
    }
    void TearDown() override {
        // Comes first because the swap hook captures this fixture: nothing may still be drawing
        // when the hooks are reset and the members go.
        StopPictureOutput();
        SetPictureOutputVideo("");
        StopPictureDecoder();
        GetPictureOutputWindowHooks() = PictureOutputWindowHooks{};
        GetPictureFrameHooks() = PictureFrameHooks{};
        PictureDisplaySource() = nullptr;
        SetPictureOutputClock(nullptr);
        {
            // Without this a position stored by one test would reach the next, and the test that
            // expects black without a clock would depend on test order.
            std::lock_guard<std::mutex> lock(GetPictureOutput().clockMutex);
            GetPictureOutput().clockPresent = false;
        }
        SetPictureOutputError("", 0);
        // A skip in SetUp still leads here, with no window opened.
        if (window_.sdl) PlatformWindow::Close(window_);
    }
    // Relies on the list keeping the injected order, which puts the output display second.
    uint64_t OutputId() {
        PictureDisplay records[kMaxPictureDisplays];
        EXPECT_EQ(ListPictureDisplays(records), 2);
        return records[1].id;
    }
    // A pixel of the last capture, rows counted from the top.
    std::array<int, 3> Pixel(int x, int y) {
        std::lock_guard<std::mutex> lock(capture_.mutex);
        // The read-back starts with the bottom row, so y is flipped: (5, 10) is row 169, byte (169
        // * 320 + 5) * 4 = 216340.
        const size_t at = (static_cast<size_t>(kOutHeight - 1 - y) * kOutWidth + x) * 4;
        // Before the first capture this gives -1s, which IsBlack also accepts. Waiting for a pixel
        // that is not black is therefore sound at once, but a check for black needs a capture
        // first.
        if (capture_.rgba.size() < at + 3) return {-1, -1, -1};
        return {capture_.rgba[at], capture_.rgba[at + 1], capture_.rgba[at + 2]};
    }
    int Frames() {
        std::lock_guard<std::mutex> lock(capture_.mutex);
        return capture_.frames;
    }
    // Tests the condition before the deadline, so one that already holds returns at once. No lock
    // is held here; conditions take their own.
    template <typename Condition>
    static bool WaitFor(Condition condition, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Only these three fields are set; the tests rely on the defaults of the others to keep the
    // position still.
    static void PausedAt(double position) {
        PictureClock clock;
        clock.generation = 1;
        clock.position = position;
        clock.publishTime = PictureClockNow();
        StorePictureClock(clock);
    }
    static bool IsBlack(std::array<int, 3> p) { return p[0] < 8 && p[1] < 8 && p[2] < 8; }

    PlatformWindow::MainWindow window_;
    std::function<void(void*)> realSwap_;
    Capture capture_;
};

}  // namespace

TEST_F(PictureOutputWindowTest, StartsAndStopsWithARealWindow) {
    const uint64_t id = OutputId();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(StartPictureOutput(id)) << GetPictureOutput().status.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(IsPictureOutputRunning());
    // No clock yet: black refreshes keep coming at the display's pace.
    ASSERT_TRUE(WaitFor([this] { return Frames() >= 3; }));
    // Meaningful only after the wait above, since a missing capture would pass as black too.
    EXPECT_TRUE(IsBlack(Pixel(kOutWidth / 2, kOutHeight / 2)));
    StopPictureOutput();
    EXPECT_FALSE(IsPictureOutputRunning());
    StopPictureOutput();  // idle: harmless
    ASSERT_TRUE(StartPictureOutput(id));  // and again
    EXPECT_TRUE(IsPictureOutputRunning());
}

TEST_F(PictureOutputWindowTest, ShowsAFourByThreePicturePillarboxedAndHoldsItWhilePaused) {
    const std::string clip = testclips::Make(
        "four_three.mp4", testclips::Join({testclips::Picture("160x120", 25, 2.0), testclips::PictureCodec()}));
    ASSERT_FALSE(clip.empty());
    // Stored before the output starts, so no refresh runs without a clock and the wanted position
    // is 0.5 s from the beginning.
    PausedAt(0.5);
    SetPictureOutputVideo(clip);
    ASSERT_TRUE(StartPictureOutput(OutputId()));
    // A 4:3 picture 180 high is 240 wide, centred: bars of 40 each side.
    ASSERT_TRUE(WaitFor([this] { return !IsBlack(Pixel(kOutWidth / 2, kOutHeight / 2)); }))
        << GetPictureOutput().status.error;
    const int shownAt = Frames();
    // With bars over x 0 to 39 and 280 to 319, x 5 and x 315 lie well inside them; the three rows
    // cover top, middle and bottom.
    for (int y : {10, kOutHeight / 2, kOutHeight - 10}) {
        EXPECT_TRUE(IsBlack(Pixel(5, y))) << y;
        EXPECT_TRUE(IsBlack(Pixel(kOutWidth - 5, y))) << y;
    }
    // testsrc's colour bars run across the picture: several distinct colours inside.
    int coloured = 0;
    // Takes 23 samples, x 45 to 265, all between the bars. Greys are not counted, as their three
    // channels are equal.
    for (int x = 45; x < 275; x += 10) {
        const auto p = Pixel(x, 20);
        if (!IsBlack(p) && (p[0] != p[1] || p[1] != p[2])) ++coloured;
    }
    EXPECT_GT(coloured, 5);
    // Paused: the same frame stays.
    const auto centre = Pixel(kOutWidth / 2, kOutHeight / 2);
    ASSERT_TRUE(WaitFor([&] { return Frames() >= shownAt + 5; }));
    EXPECT_EQ(Pixel(kOutWidth / 2, kOutHeight / 2), centre);
    PictureOutputStatus status;
    ReadPictureOutputStatus(status);
    EXPECT_TRUE(status.active);
    EXPECT_TRUE(status.decoderOpen);
    EXPECT_GT(status.uploaded, 0u);
}

TEST_F(PictureOutputWindowTest, TheFirstFrameShowsWithinAFewRefreshesOfBeingReady) {
    const std::string clip = testclips::Make(
        "four_three.mp4", testclips::Join({testclips::Picture("160x120", 25, 2.0), testclips::PictureCodec()}));
    ASSERT_FALSE(clip.empty());
    PausedAt(1.0);
    // Started before the video is set, unlike the test above, so the time to open the window does
    // not count towards the delay measured below.
    ASSERT_TRUE(StartPictureOutput(OutputId()));
    SetPictureOutputVideo(clip);
    PictureOutput& output = GetPictureOutput();
    ASSERT_TRUE(WaitFor([&] {
        // Held for one scan of the slots only; it is released between polls so the queue can move
        // on.
        std::lock_guard<std::mutex> lock(output.queueMutex);
        for (const PictureFrameSlot& s : output.slots)
            if (s.state == kSlotReady && s.time <= 1.0 && s.time > 0.95) return true;
        return false;
    })) << GetPictureOutput().status.error << " " << GetPictureOutput().decoded.load() << " "
        << GetPictureOutput().mediaTime.load();
    // Taken after the ready frame was seen, so the difference below counts only captures from then
    // until the picture is noticed.
    const int readyAt = Frames();
    ASSERT_TRUE(WaitFor([this] { return !IsBlack(Pixel(kOutWidth / 2, kOutHeight / 2)); }));
    EXPECT_LE(Frames() - readyAt, 4);
}

TEST_F(PictureOutputWindowTest, ALostDeviceEndsTheOutputWithItsTextAndALaterStartWorks) {
    ASSERT_TRUE(StartPictureOutput(OutputId())) << GetPictureOutput().status.error;
    ASSERT_TRUE(WaitFor([this] { return Frames() >= 2; }));
    PlatformWindow::SimulatePictureWindowReset(0x8253);  // a guilty context reset
    // Nobody has called stop yet: the output has to end by itself.
    ASSERT_TRUE(WaitFor([] { return !IsPictureOutputRunning(); }));
    PictureOutputStatus status;
    ReadPictureOutputStatus(status);
    // The code is padded to eight hex digits, so 0x8253 reads 0x00008253.
    EXPECT_EQ(status.error, "the output display's graphics device was reset (0x00008253)");
    StopPictureOutput();
    ASSERT_TRUE(StartPictureOutput(OutputId())) << GetPictureOutput().status.error;
    EXPECT_TRUE(IsPictureOutputRunning());
    // The count runs on across both outputs, so only captures beyond this value prove that the
    // second one draws.
    const int before = Frames();
    EXPECT_TRUE(WaitFor([&] { return Frames() >= before + 2; })) << "drawing again";
}
