#include "video/PictureOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "project/Prefs.h"
#include "tests/video/VideoTestClips.h"

TEST(PictureOutput, SecondaryDisplayNeedsAnotherDisplayAndTheEngine) {
    PictureOutput& output = GetPictureOutput();
    Preferences& prefs = GetPreferences();
    prefs.pictureEngineDisabled = false;
    // The list is written directly, without asking the system. One display is not enough, two are,
    // and the preference that disables the engine overrides both.
    output.displays = {{.id = 1, .width = 1920, .height = 1080, .primary = true}};
    EXPECT_FALSE(HasSecondaryDisplay());
    output.displays.push_back({.id = 2, .width = 3840, .height = 2160, .primary = false});
    EXPECT_TRUE(HasSecondaryDisplay());
    prefs.pictureEngineDisabled = true;
    EXPECT_FALSE(HasSecondaryDisplay());
    prefs.pictureEngineDisabled = false;
    output.displays.clear();
    EXPECT_FALSE(HasSecondaryDisplay());
}

namespace {

// The key is what identifies a screen from one listing to the next; the number and position may
// change. Every screen is 1920 wide, so a left edge of 1920 puts it right beside the first.
SystemDisplay Screen(const std::string& key, int number, int left, bool hostsMain = false) {
    SystemDisplay d;
    d.key = key;
    d.friendlyName = "Monitor " + key;
    d.number = number;
    d.left = left;
    d.width = 1920;
    d.height = 1080;
    d.refreshRate = 60.0;
    d.primary = hostsMain;
    d.hostsMainWindow = hostsMain;
    return d;
}

// Two displays, the main window on the first; windows that only count.
class PictureOutputStart : public ::testing::Test {
protected:
    void SetUp() override {
        displays = {Screen("DP-1", 1, 0, true), Screen("HDMI-1", 2, 1920)};
        // The function returns the member by value at each call, so a test can edit displays later
        // and the next listing shows the change. It captures this, as the window hooks do, and
        // must be taken away before the fixture goes.
        PictureDisplaySource() = [this] { return displays; };
        auto& hooks = GetPictureOutputWindowHooks();
        hooks.create = [this](const PictureDisplay&, std::string&) {
            ++created;
            // The handle only has to be non-null. The other two hooks ignore it, so the address of
            // the counter will do.
            return static_cast<void*>(&created);
        };
        hooks.makeCurrent = [this](void*, std::string& error) {
            if (failCurrent) error = "the output window could not be made";
            return !failCurrent;
        };
        hooks.destroy = [this](void*) { ++destroyed; };
    }
    void TearDown() override {
        // Stopping comes first: while the output runs it may still call the hooks, and these point
        // into this fixture.
        StopPictureOutput();
        GetPictureFrameHooks() = PictureFrameHooks{};
        GetPictureOutput().videoPath.clear();
        GetPictureOutput().mediaTime.store(0.0);
        GetPictureOutput().moving.store(false);
        PictureDisplaySource() = nullptr;
        GetPictureOutputWindowHooks() = PictureOutputWindowHooks{};
        SetPictureOutputError("", 0);
        GetPreferences().pictureQuality = 0;
        // The lock is held to the end of the function, so the snapshot and the flag that announces
        // it are reset together.
        std::lock_guard<std::mutex> lock(GetPictureOutput().clockMutex);
        GetPictureOutput().clockPresent = false;
        GetPictureOutput().clock = PictureClock{};
    }
    uint64_t IdOf(int index) {
        PictureDisplay records[kMaxPictureDisplays];
        EXPECT_GT(ListPictureDisplays(records), index);
        return records[index].id;
    }
    static PictureOutputStatus Status() {
        PictureOutputStatus status;
        ReadPictureOutputStatus(status);
        return status;
    }
    // Polls every 2 ms and gives up after 10 s with false, so callers wrap it in an assertion.
    // Many conditions lock the queue mutex themselves, and that mutex is not recursive: never call
    // this while holding it.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::vector<SystemDisplay> displays;
    int created = 0;
    int destroyed = 0;
    bool failCurrent = false;
    // Atomic because the upload hook can count on another thread while the test reads.
    std::atomic<int> uploads{0};
};

TEST(PictureDisplays, IdsFollowTheConnectorNotTheOrder) {
    std::vector<SystemDisplay> system = {Screen("DP-1", 1, 0, true), Screen("HDMI-1", 2, 1920)};
    PictureDisplaySource() = [&] { return system; };
    PictureDisplay first[kMaxPictureDisplays];
    ASSERT_EQ(ListPictureDisplays(first), 2);
    EXPECT_STREQ(first[1].name, "Monitor HDMI-1 (display 2)");
    EXPECT_NE(first[0].id, first[1].id);
    // The swap changes the order and the next line gives both screens the number 1, so ids taken
    // from the position or the number would no longer match. The main window flag and the left
    // edge must travel with their screen too.
    std::swap(system[0], system[1]);
    system[0].number = 1;
    PictureDisplay second[kMaxPictureDisplays];
    ASSERT_EQ(ListPictureDisplays(second), 2);
    EXPECT_EQ(second[0].id, first[1].id);
    EXPECT_EQ(second[1].id, first[0].id);
    EXPECT_TRUE(second[1].hostsMainWindow);
    EXPECT_EQ(second[0].left, 1920);

    system.clear();
    // One screen more than the records array can take: the seventeenth is left out instead of
    // being written past the end.
    for (int i = 0; i < 17; ++i) system.push_back(Screen("OUT-" + std::to_string(i), i + 1, i * 1920));
    EXPECT_EQ(ListPictureDisplays(first), 16);

    system = {Screen("DP-2", 3, 0)};
    // 47 characters is the longest friendly name that is kept. One more, or an empty name, gives
    // the plain "Display" and its number.
    system[0].friendlyName = std::string(47, 'x');
    ASSERT_EQ(ListPictureDisplays(first), 1);
    EXPECT_EQ(std::string(first[0].name), std::string(47, 'x') + " (display 3)");
    system[0].friendlyName = std::string(48, 'x');
    ListPictureDisplays(first);
    EXPECT_STREQ(first[0].name, "Display 3");
    system[0].friendlyName.clear();
    system[0].number = 0;
    ListPictureDisplays(first);
    EXPECT_STREQ(first[0].name, "Display 0");
    // The source refers to a local vector and this test has no fixture to clear it, so it is
    // removed here. Without a source the list is empty.
    PictureDisplaySource() = nullptr;
    EXPECT_EQ(ListPictureDisplays(first), 0);
}

TEST_F(PictureOutputStart, RefusesGoneDisplaysAndTheMainWindowsDisplay) {
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    EXPECT_TRUE(IsPictureOutputRunning());
    // A refused start must do its checks before it touches the running output: the error is set,
    // but the window stays and no second one is made.
    EXPECT_FALSE(StartPictureOutput(12345));
    EXPECT_EQ(Status().error, "that display is no longer connected");
    EXPECT_TRUE(IsPictureOutputRunning());  // left alone
    EXPECT_FALSE(StartPictureOutput(IdOf(0)));
    EXPECT_EQ(Status().error, "the main window is on that display");
    EXPECT_TRUE(Status().active);
    EXPECT_EQ(created, 1);
}

TEST_F(PictureOutputStart, SameDisplayAndRectangleKeepsTheOutputAChangeRestartsIt) {
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    const PictureOutputStatus status = Status();
    EXPECT_TRUE(status.active);
    EXPECT_EQ(status.displayName, "Monitor HDMI-1 (display 2)");
    EXPECT_EQ(status.width, 1920);
    EXPECT_TRUE(StartPictureOutput(IdOf(1)));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 0);
    // The id stays the same because the connector does, but the rectangle differs from the one the
    // output was started with, so the old window is destroyed and a second one made.
    displays[1].width = 1280;
    EXPECT_TRUE(StartPictureOutput(IdOf(1)));
    EXPECT_EQ(created, 2);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Status().width, 1280);
    StopPictureOutput();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(Status().active);
}

TEST_F(PictureOutputStart, AFailingWindowThreadFailsTheStartWithItsText) {
    failCurrent = true;
    const auto begin = std::chrono::steady_clock::now();
    // The start waits for the window thread to report, so the failure comes back as its return
    // value, with the thread's own text as the error.
    EXPECT_FALSE(StartPictureOutput(IdOf(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(Status().error, "the output window could not be made");
    EXPECT_FALSE(IsPictureOutputRunning());
    // The window was already created when making it current failed, so the failing start must
    // destroy it.
    EXPECT_EQ(destroyed, 1);
    StopPictureOutput();  // idle: safe, the text stays
    StopPictureOutput();
    EXPECT_EQ(Status().error, "the output window could not be made");
}

TEST_F(PictureOutputStart, ErrorsCarryTheirCode) {
    // A code other than zero is appended as eight hexadecimal digits, 11 as 0x0000000b; zero adds
    // nothing.
    SetPictureOutputError("could not start the output thread", 11);
    EXPECT_EQ(Status().error, "could not start the output thread (0x0000000b)");
    SetPictureOutputError(std::string(300, 'e'), 0);
    // Longer texts are cut to 159 characters.
    EXPECT_EQ(Status().error.size(), 159u);
}

TEST_F(PictureOutputStart, DecoderOpensTheVideoAndAnUndecodableOneIsNotRetried) {
    PictureClock draft;
    draft.quality = 1;  // the decoder takes its quality from the transport's snapshot
    StorePictureClock(draft);
    SetPictureOutputVideo(testclips::Small());
    // Before a start the path is only remembered; the decoder thread begins with the output.
    EXPECT_FALSE(GetPictureOutput().decoderThread.joinable());  // not running yet
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    ASSERT_TRUE(WaitFor([] { return Status().decoderOpen; }));
    PictureOutputStatus status = Status();
    EXPECT_EQ(status.decoderKind, "FFmpeg, half res");
    EXPECT_FALSE(status.codec.empty());
    // The status gives the size of the video itself, 320, although the frames in the queue are 160
    // wide.
    EXPECT_EQ(status.videoWidth, 320);
    EXPECT_DOUBLE_EQ(status.frameRate, 25.0);
    // Draft frames reach the queue at half size.
    GetPictureOutput().moving.store(true);
    ASSERT_TRUE(WaitFor([] {
        PictureOutput& output = GetPictureOutput();
        std::lock_guard<std::mutex> lock(output.queueMutex);
        return output.framesReady;
    }));
    {
        PictureOutput& output = GetPictureOutput();
        std::lock_guard<std::mutex> lock(output.queueMutex);
        EXPECT_EQ(output.format.lumaWidth, 160);
        EXPECT_EQ(output.format.lumaHeight, 90);
        EXPECT_EQ(output.format.chromaWidth, 80);
        EXPECT_EQ(output.format.chromaHeight, 45);
    }

    SetPictureOutputVideo(testclips::Corrupt());
    ASSERT_TRUE(WaitFor([] { return GetPictureOutput().decoderEnded.load(); }));
    status = Status();
    EXPECT_FALSE(status.decoderOpen);
    // rfind with position 0 is a test for the beginning of the text; what follows the bracket
    // depends on the failure.
    EXPECT_EQ(status.error.rfind("cannot decode this video for the output (", 0), 0u) << status.error;
    // The text is cleared so that a second attempt would show as a new error.
    SetPictureOutputError("", 0);
    SetPictureOutputVideo(testclips::Corrupt());  // same path: no new attempt
    // Something that must not happen cannot be waited for, so the thread gets a fixed time in
    // which a wrong retry would appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Status().error, "");
    draft.quality = 0;
    // Going from quality 1 to 0 asks for a restart, which lifts the block on the failed path: the
    // same file is now tried again and fails again.
    StorePictureClock(draft);  // the quality changed
    EXPECT_TRUE(GetPictureOutput().decoderRestart.load());
    SetPictureOutputVideo(testclips::Corrupt());
    ASSERT_TRUE(WaitFor([] { return !Status().error.empty(); }));
}

// Gives the time of the last frame in the unbroken run of ready frames that covers v, or -1 when
// the queue is not ready or nothing covers v. The step of 0.04 fits 25 fps clips only.
double QueueReach(double v) {
    PictureOutput& output = GetPictureOutput();
    std::lock_guard<std::mutex> lock(output.queueMutex);
    return output.framesReady ? ContiguousReadyEnd(output.slots, v, 0.04) : -1.0;
}

TEST_F(PictureOutputStart, DecoderFillsAheadSeeksOnJumpsAndBackfillsSteps) {
    PictureOutput& output = GetPictureOutput();
    // A refused upload makes the test fail by timeout, as the frame would not become ready: the
    // hook insists on the first and last plane and on a pitch that covers a whole line.
    GetPictureFrameHooks().upload = [&](PictureFrameSlot&, const PictureFormat& f, const uint8_t* const planes[3],
                                        const int pitches[3]) {
        ++uploads;
        return planes[0] && planes[2] && pitches[0] >= f.lumaWidth;
    };
    output.mediaTime.store(1.0);
    output.moving.store(true);
    SetPictureOutputVideo(testclips::Small());
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    // Cold start: one seek, then decoding until 0.3 s ahead.
    ASSERT_TRUE(WaitFor([] { return QueueReach(1.0) >= 1.3 - 0.041; }));
    // Time for the decoder to run on, if it failed to stop at its mark or seeked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(output.seeks.load(), 1u);
    EXPECT_LT(QueueReach(1.0), 1.3 + 0.2);
    EXPECT_GT(uploads, 5);

    // Playing on decodes through; a jump of more than 2.5 frames past the last one seeks.
    output.mediaTime.store(1.08);
    ASSERT_TRUE(WaitFor([] { return QueueReach(1.08) >= 1.38 - 0.041; }));
    EXPECT_EQ(output.seeks.load(), 1u);
    // The queue ends near 1.4 by now, so 1.6 is about five frames on, well over the 2.5 that are
    // decoded through.
    output.mediaTime.store(1.6);
    ASSERT_TRUE(WaitFor([] { return QueueReach(1.6) >= 1.9 - 0.041; }));
    EXPECT_EQ(output.seeks.load(), 2u);

    // Paused: one frame back seeks, the frames before it are filled in, and
    // further steps back find them ready.
    output.moving.store(false);
    output.mediaTime.store(3.0);
    ASSERT_TRUE(WaitFor([] { return QueueReach(3.0) >= 3.0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Counted only once the paused frame has settled, so that the difference below belongs to the
    // step back alone.
    const uint64_t before = output.seeks.load();
    output.mediaTime.store(2.96);
    ASSERT_TRUE(WaitFor([] { return QueueReach(2.96) >= 2.96; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The frame at 2.96 and the ones filled in before it share one seek, and the steps that follow
    // must not add another.
    EXPECT_EQ(output.seeks.load(), before + 1);
    for (double t : {2.92, 2.88, 2.84, 2.8}) {
        output.mediaTime.store(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(QueueReach(t), t) << t;
    }
    EXPECT_EQ(output.seeks.load(), before + 1);
}

// Every frame a key frame: a seek decodes nothing before its target, so the
// frames before a step back are there only when the back-fill decoded them.
TEST_F(PictureOutputStart, AStepBackWhilePausedBackFillsTheFramesBeforeIt) {
    PictureOutput& output = GetPictureOutput();
    const std::string intra = testclips::Make(
        "intra.mp4", testclips::Join({testclips::Picture("160x90", 25, 5.0), testclips::kH264, {"-g", "1"}}));
    ASSERT_FALSE(intra.empty());
    output.moving.store(false);
    output.mediaTime.store(3.0);
    SetPictureOutputVideo(intra);
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    ASSERT_TRUE(WaitFor([] { return QueueReach(3.0) >= 3.0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A negative reach means that no ready frame covers 2.8.
    EXPECT_LT(QueueReach(2.8), 0.0);  // nothing before the target yet
    const uint64_t before = output.seeks.load();
    output.mediaTime.store(2.96);
    // An unbroken run from 2.56 to 2.92 is ten frames, so this passes only when the whole stretch
    // before the new position is filled, without a gap.
    ASSERT_TRUE(WaitFor([] { return QueueReach(2.56) >= 2.92; }));
    EXPECT_EQ(output.seeks.load(), before + 1);
    for (double t : {2.92, 2.88, 2.84, 2.8, 2.6}) {
        output.mediaTime.store(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GE(QueueReach(t), t) << t;
    }
    EXPECT_EQ(output.seeks.load(), before + 1);
}

// A stream whose picture size changes half-way, as a broadcast recording
// does: the queue is made again for the second size while the output runs.
TEST_F(PictureOutputStart, ANewSizeGetsNewSlotsMadeOffTheQueueMutex) {
    using testclips::Join;
    using testclips::Make;
    const std::string first = Make("size_a.ts", Join({testclips::Picture("320x180", 25, 1.0), testclips::kH264,
                                                      {"-g", "25"}}));
    // The offset moves the second part to start at 1 s, where the first one ends, so the times
    // keep rising across the join.
    const std::string second = Make("size_b.ts", Join({testclips::Picture("160x90", 25, 1.0), testclips::kH264,
                                                       {"-g", "25", "-output_ts_offset", "1"}}));
    ASSERT_FALSE(first.empty() || second.empty());
    // The concat protocol joins the files byte by byte, which a transport stream allows, and
    // copying without encoding keeps the change of size in the stream.
    const std::string joined = Make("size_change.ts", {"-i", "concat:" + first + "|" + second, "-c", "copy"});
    ASSERT_FALSE(joined.empty());

    // Each slot's first texture is a serial, its second the width it was made for.
    PictureOutput& output = GetPictureOutput();
    std::mutex made;
    // The serials of slots that were allocated and not yet released; this set and the serial
    // counter are guarded by the mutex above.
    std::set<uint32_t> live;
    uint32_t serial = 0;
    std::atomic<int> madeUnderQueueMutex{0}, madeFor320{0}, madeFor160{0}, foreignUploads{0};
    auto& hooks = GetPictureFrameHooks();
    hooks.allocate = [&](PictureFrameSlot& slot, const PictureFormat& f) {
        // The presenter and this test take the lock for moments too; only a lock
        // that stays taken for the whole wait is the decoder's own.
        bool free = false;
        // Up to 500 tries, a millisecond apart, so a lock held briefly elsewhere is waited out and
        // only one held for about half a second counts as a failure.
        for (int i = 0; i < 500 && !free; ++i) {
            free = output.queueMutex.try_lock();
            if (free)
                output.queueMutex.unlock();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!free) ++madeUnderQueueMutex;
        ++(f.lumaWidth == 320 ? madeFor320 : madeFor160);
        // Taken after the queue mutex has been let go. The check at the end locks the queue mutex
        // first and this one second, so holding them the other way round here could deadlock.
        std::lock_guard<std::mutex> lock(made);
        slot.textures[0] = ++serial;
        slot.textures[1] = static_cast<uint32_t>(f.lumaWidth);
        live.insert(slot.textures[0]);
        return true;
    };
    hooks.release = [&](PictureFrameSlot& slot) {
        std::lock_guard<std::mutex> lock(made);
        live.erase(slot.textures[0]);
    };
    hooks.upload = [&](PictureFrameSlot& slot, const PictureFormat& f, const uint8_t* const*, const int*) {
        std::lock_guard<std::mutex> lock(made);
        // Into a slot made for this size, still held, and marked as being filled.
        if (slot.textures[1] != static_cast<uint32_t>(f.lumaWidth) || !live.count(slot.textures[0]) ||
            slot.state != kSlotFilling)
            ++foreignUploads;
        return true;
    };
    // Returns 0 while there is no finished queue, so neither wait below can pass on a format whose
    // slots are still being made.
    const auto width = [&] {
        std::lock_guard<std::mutex> lock(output.queueMutex);
        return output.framesReady ? output.format.lumaWidth : 0;
    };

    output.moving.store(true);
    output.mediaTime.store(0.0);
    SetPictureOutputVideo(joined);
    ASSERT_TRUE(StartPictureOutput(IdOf(1)));
    ASSERT_TRUE(WaitFor([&] { return width() == 320; }));
    // Play on until the frames of the second size reach the queue.
    double t = 0.0;
    EXPECT_TRUE(WaitFor([&] {
        // Each poll moves the time on by 4 ms and then sleeps for about 2 ms, so the clip plays at
        // up to twice its speed. The time stops at 2.5, past the end of the two seconds of
        // picture.
        output.mediaTime.store(t = std::min(t + 0.004, 2.5));
        return width() == 160;
    }));
    {
        std::lock_guard<std::mutex> lock(output.queueMutex);
        std::lock_guard<std::mutex> madeLock(made);
        EXPECT_EQ(static_cast<int>(output.slots.size()), OutputFrameSlotCount(output.format));
        // The queue holds only slots made for the new size, and those of the
        // old size were all given back.
        for (const PictureFrameSlot& slot : output.slots) EXPECT_EQ(slot.textures[1], 160u);
        // Equal counts rule out both a slot of the old size that was not released and a slot of
        // the new size that was released too early.
        EXPECT_EQ(live.size(), output.slots.size());
    }
    // Even the largest picture in the slot count test gets 12 slots, so a full queue of either
    // size needs at least that many allocations.
    EXPECT_GE(madeFor320.load(), 12);
    EXPECT_GE(madeFor160.load(), 12);
    EXPECT_EQ(madeUnderQueueMutex.load(), 0);
    EXPECT_EQ(foreignUploads.load(), 0);
    StopPictureOutput();  // the hooks above go with this test
    GetPictureFrameHooks() = PictureFrameHooks{};
}

}  // namespace
