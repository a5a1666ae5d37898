// The frame upkeep against a real Jack server (jackd's dummy driver): a
// period change, a server that goes and one that comes back are reopened off
// the interface thread while the frames go on (how short they stay is
// bench/JackReturnBench's to show).
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/FrameUpkeep.h"
#include "core/FrameRequests.h"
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

    // Draws frames until done() holds on a frame where the interface may
    // read the output, for at most `limit`; each frame counts `frameSeconds`
    // towards the device check's turn. The toasts shown are collected.
    template <class Pred> bool FramesUntil(std::chrono::seconds limit, Pred done,
                                           float frameSeconds = kDeviceCheckSeconds) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            StepFrameUpkeep(TestProject(), frameSeconds);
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

    int framesWhileReopening = 0;
    std::vector<std::string> toasts;
};

// Asks the server for a new period through a client of the test's own.
bool SetServerPeriod(uint32_t frames) {
    jack_client_t* other = jacktest::OpenTestClient("resizer");
    if (!other) return false;
    const bool set = jack_set_buffer_size(other, frames) == 0;
    jack_client_close(other);
    return set;
}

template <class Pred> bool WaitUntil(std::chrono::seconds limit, Pred done) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(kFrameGap);
    }
    return true;
}

}  // namespace

TEST_F(FrameUpkeepJackTest, LossPeriodChangeAndReturnReopenWhileTheFramesGoOn) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    AudioOutput out;
    ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
    SetAudioOutput(&out);

    // A new period: the stream reopens at it, quietly.
    ASSERT_TRUE(SetServerPeriod(4 * jacktest::kServerPeriod));
    EXPECT_TRUE(FramesUntil(10s, [](const AudioOutput& o) {
        return o.streamOpen && o.bufferFrames == int(4 * jacktest::kServerPeriod);
    }));
    EXPECT_TRUE(toasts.empty());
    EXPECT_GT(framesWhileReopening, 0) << "the reopen ran on the interface thread";

    // The server goes: told once, after the frames went on drawing.
    framesWhileReopening = 0;
    server.stop();
    ASSERT_TRUE(FramesUntil(10s, [&](const AudioOutput&) { return !toasts.empty(); }));
    EXPECT_EQ(toasts, std::vector<std::string>{"\"JACK\" was lost - no output device to switch to"});
    EXPECT_FALSE(out.streamOpen);

    // It comes back: the stream reopens by itself, told once.
    framesWhileReopening = 0;
    toasts.clear();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(FramesUntil(20s, [](const AudioOutput& o) { return o.streamOpen; }));
    FramesUntil(1s, [&](const AudioOutput&) { return !toasts.empty(); });
    EXPECT_EQ(toasts, std::vector<std::string>{"Audio output restarted on \"JACK\""});
    EXPECT_EQ(out.CurrentDeviceName(), "JACK");
    EXPECT_GT(framesWhileReopening, 0) << "the reopen ran on the interface thread";
    out.Close();
}

// An idle window draws a frame a second, and the device check takes its
// turn every 2.5 s of them: a server that answers again is taken on the
// frame its look asks for, without either.
TEST_F(FrameUpkeepJackTest, AServerThatAnswersAgainIsTakenOnTheFrameItsLookAsksFor) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    AudioOutput out;
    out.jackLookIntervalMs = 3'600'000;
    ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
    SetAudioOutput(&out);

    server.stop();
    ASSERT_TRUE(FramesUntil(10s, [&](const AudioOutput&) { return !toasts.empty(); }));
    ASSERT_TRUE(FramesUntil(10s, [](const AudioOutput& o) { return o.jackProbe.valid(); }));
    toasts.clear();
    TakeCrossThreadRedraw();

    ASSERT_TRUE(server.start());
    // Frames only when one is asked for, and none of them counts towards the check's turn.
    bool asked = false;
    const auto asksFrame = [&] {
        asked = asked || TakeCrossThreadRedraw();
        return asked;
    };
    ASSERT_TRUE(WaitUntil(20s, asksFrame)) << "nothing asked an idle window for a frame";
    EXPECT_TRUE(FramesUntil(10s, [](const AudioOutput& o) { return o.streamOpen; }, 0.0f));
    FramesUntil(1s, [&](const AudioOutput&) { return !toasts.empty(); }, 0.0f);
    EXPECT_EQ(toasts, std::vector<std::string>{"Audio output restarted on \"JACK\""});
    out.Close();
}

// A new period leaves the stream silent until it reopens: the reset request
// brings the device check on the next frame, before its turn.
TEST_F(FrameUpkeepJackTest, APeriodChangeIsTakenOnTheNextFrame) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    AudioOutput out;
    ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
    SetAudioOutput(&out);
    ASSERT_TRUE(SetServerPeriod(2 * jacktest::kServerPeriod));
    // None of these frames counts towards the check's turn.
    EXPECT_TRUE(FramesUntil(
        10s, [](const AudioOutput& o) { return o.streamOpen && o.bufferFrames == int(2 * jacktest::kServerPeriod); },
        0.0f));
    EXPECT_TRUE(toasts.empty());
    out.Close();
}
