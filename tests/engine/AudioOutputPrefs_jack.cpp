// The output's first start against a real Jack server (jackd's dummy driver)
// and this machine's ALSA.
#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "project/Prefs.h"

#include "tests/audio_device/JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// What ALSA calls its null device.
constexpr const char* kNullDeviceName = "Discard all samples (playback) or generate zero samples (capture)";

void SilentRenders(AudioOutput& out) {
    out.Open([](float* l, float* r, int n) { std::fill_n(l, n, 0.0f), std::fill_n(r, n, 0.0f); }, nullptr, 48000,
             [](float* o, int channels, int n) { std::fill_n(o, channels * n, 0.0f); });
}

// A first start, with no output saved, plays through the Jack server that
// answers, whatever ALSA offers; without one it stays on ALSA's default
// device, and never stores the null device.
TEST(AudioOutputFirstStartJackTest, AFirstStartTakesTheJackServerThatAnswers) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    {
        AudioOutput out;
        SilentRenders(out);
        Preferences prefs;
        ApplyAudioPrefs(prefs, &out, {});
        EXPECT_EQ(out.apiKind, kAudioApiJack);
        EXPECT_TRUE(out.streamOpen);
        EXPECT_EQ(out.CurrentDeviceName(), "JACK");
        EXPECT_EQ(out.message, "");
        EXPECT_EQ(prefs.audioApi, "jack");
        EXPECT_EQ(prefs.audioDevice, "JACK");
        out.Close();
    }
    server.stop();
    {
        AudioOutput out;
        SilentRenders(out);
        Preferences prefs;
        ApplyAudioPrefs(prefs, &out, {});
        EXPECT_NE(out.apiKind, kAudioApiJack);
        EXPECT_NE(prefs.audioDevice, kNullDeviceName);
        EXPECT_EQ(prefs.audioDevice, out.streamOpen ? out.CurrentDeviceName() : "");
        EXPECT_EQ(prefs.audioApi, out.streamOpen ? "alsa" : "");
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

}  // namespace
