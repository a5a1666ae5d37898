// The frame upkeep against a real Jack server (jackd's dummy driver): a
// period change, a server that goes and one that comes back are reopened
// while every frame's upkeep stays short enough to keep the window drawing.
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/FrameUpkeep.h"
#include "core/StatusToast.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "tests/audio_device/JackServer.h"
#include "tests/engine/JackOutput.h"
#include "tests/common/TestProject.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Three frames at 60 Hz: what one frame's upkeep may take without a visible stall.
constexpr auto kFrameLimit = 50ms;
constexpr auto kFrameGap = 16ms;

class FrameUpkeepJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        GetPreferences() = Preferences{};
        GetPreferences().autoSaveEnabled = false;
        InstallAudioDriverHooks();
    }
    void TearDown() override {
        SetAudioOutput(nullptr);
        GetAudioDriverHooks() = AudioDriverHooks{};
        ResetAppStates();
        GetPreferences() = Preferences{};
    }

    // Draws frames (each runs the device check) until done() holds on a
    // frame where the interface may read the output, for at most `limit`.
    // Every frame's upkeep is timed; the toasts it shows are collected.
    template <class Pred> bool FramesUntil(std::chrono::seconds limit, Pred done) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto began = Clock::now();
            StepFrameUpkeep(TestProject(), kDeviceCheckSeconds);
            longest = std::max(longest, Clock::now() - began);
            if (!GetAudioOutput()) ++framesWhileReopening;
            const std::string& text = GetStatusToast().text;
            if (!text.empty()) {
                toasts.push_back(text);
                GetStatusToast().text.clear();
            }
            if (GetAudioOutput() && done(*GetAudioOutput())) return true;
            std::this_thread::sleep_for(kFrameGap);
        }
        return false;
    }

    Clock::duration longest{};
    int framesWhileReopening = 0;
    std::vector<std::string> toasts;
};

}  // namespace

TEST_F(FrameUpkeepJackTest, LossPeriodChangeAndReturnReopenWhileEveryFrameStaysShort) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    AudioOutput out;
    ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
    SetAudioOutput(&out);

    // A new period: the stream reopens at it, quietly.
    jack_client_t* other = jacktest::OpenTestClient("resizer");
    ASSERT_TRUE(other);
    ASSERT_EQ(jack_set_buffer_size(other, 4 * jacktest::kServerPeriod), 0);
    jack_client_close(other);
    EXPECT_TRUE(FramesUntil(10s, [](const AudioOutput& o) {
        return o.streamOpen && o.bufferFrames == int(4 * jacktest::kServerPeriod);
    }));
    EXPECT_TRUE(toasts.empty());
    EXPECT_LT(longest, kFrameLimit) << "period change: the longest frame took "
                                    << std::chrono::duration<double, std::milli>(longest).count() << " ms";
    EXPECT_GT(framesWhileReopening, 0) << "the reopen ran on the interface thread";

    // The server goes: told once, after the frames went on drawing.
    longest = {};
    framesWhileReopening = 0;
    server.stop();
    ASSERT_TRUE(FramesUntil(10s, [&](const AudioOutput&) { return !toasts.empty(); }));
    EXPECT_EQ(toasts, std::vector<std::string>{"\"JACK\" was lost - no output device to switch to"});
    EXPECT_FALSE(out.streamOpen);
    EXPECT_LT(longest, kFrameLimit) << "server loss: the longest frame took "
                                    << std::chrono::duration<double, std::milli>(longest).count() << " ms";

    // It comes back: the stream reopens by itself, told once.
    longest = {};
    framesWhileReopening = 0;
    toasts.clear();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(FramesUntil(20s, [](const AudioOutput& o) { return o.streamOpen; }));
    FramesUntil(1s, [&](const AudioOutput&) { return !toasts.empty(); });
    EXPECT_EQ(toasts, std::vector<std::string>{"Audio output restarted on \"JACK\""});
    EXPECT_EQ(out.CurrentDeviceName(), "JACK");
    EXPECT_LT(longest, kFrameLimit) << "server return: the longest frame took "
                                    << std::chrono::duration<double, std::milli>(longest).count() << " ms";
    EXPECT_GT(framesWhileReopening, 0) << "the reopen ran on the interface thread";
    out.Close();
}
