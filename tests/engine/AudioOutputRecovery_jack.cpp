// The output holder's device check against a real Jack server (jackd's dummy
// driver) that goes away under a playing stream and comes back.
#include "engine/AudioOutput.h"

#include "tests/audio_device/JackServer.h"
#include "tests/engine/JackOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The longest one device check may hold the interface thread: it only
// hands the stops and client opens of a reopen to its worker.
constexpr auto kCheckLimit = 50ms;

// Runs the device check as the interface does until `done`, for at most
// `limit`; no check may freeze the interface for long, and the output is
// only looked at while no reopen runs.
template <class Pred> bool CheckUntil(AudioOutput& out, std::chrono::seconds limit, Pred done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!out.deviceCheckRunning.load() && done()) return true;
        const auto began = std::chrono::steady_clock::now();
        out.HandleDeviceLoss();
        EXPECT_LT(std::chrono::steady_clock::now() - began, kCheckLimit);
        std::this_thread::sleep_for(100ms);
    }
    return out.SettleDeviceCheck(kDeviceCheckWaitMs) && done();
}

TEST(AudioOutputJackTest, PeriodChangesAndAServerThatComesBackReopenWithoutFreezingTheInterface) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    {
        AudioOutput out;
        ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
        EXPECT_EQ(out.CurrentDeviceName(), "JACK");
        EXPECT_TRUE(out.streamOpen);

        // A new period reopens quietly at it.
        jack_client_t* other = jacktest::OpenTestClient("resizer");
        ASSERT_TRUE(other);
        ASSERT_EQ(jack_set_buffer_size(other, 4 * jacktest::kServerPeriod), 0);
        jack_client_close(other);
        EXPECT_TRUE(CheckUntil(out, 10s, [&] { return out.bufferFrames == int(4 * jacktest::kServerPeriod); }));
        EXPECT_TRUE(out.streamOpen);
        EXPECT_EQ(out.message, "");

        server.stop();
        ASSERT_TRUE(CheckUntil(out, 10s, [&] { return !out.message.empty(); }));
        EXPECT_EQ(out.message, "\"JACK\" was lost - no output device to switch to");
        EXPECT_FALSE(out.streamOpen);
        out.message.clear();

        ASSERT_TRUE(server.start());
        std::string told;
        int messages = 0;
        EXPECT_TRUE(CheckUntil(out, 20s, [&] {
            if (!out.message.empty()) {
                told = out.message;
                ++messages;
                out.message.clear();
            }
            return out.streamOpen;
        }));
        EXPECT_EQ(out.CurrentDeviceName(), "JACK");
        EXPECT_EQ(told, "Audio output restarted on \"JACK\"");
        EXPECT_EQ(messages, 1);
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

}  // namespace
