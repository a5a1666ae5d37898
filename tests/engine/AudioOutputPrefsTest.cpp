#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "project/Prefs.h"
#include "tests/engine/FakeOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>
#include <numbers>

namespace {

using enginetest::FakeOutput;

// The channel counts differ so that a test can pick a device with or without room for a layout.
// "Built-in" is the one that plays when the chosen device is missing.
std::vector<rt::audio::fake::FakeDevice> Devices() {
    return enginetest::FakeDevices({{"Built-in", 2}, {"Studio 12", 12}, {"Eight", 8}});
}

}  // namespace

TEST(NearestBufferSizeTest, SnapsToTheSizesInUse) {
    // Ties go to the smaller size: 48 lies 16 from both 32 and 64 and gives 32, and 1536 gives
    // 1024. 100 is 28 from 128 but 36 from 64, so it goes up. The INT32 limits must land on the
    // end sizes, although a difference such as 32 - INT32_MIN would overflow an int.
    const int cases[][2] = {{0, 32},     {-5, 32},     {48, 32},     {96, 64},      {100, 128},
                            {512, 512},  {1536, 1024}, {3000, 2048}, {INT32_MAX, 2048}, {INT32_MIN, 32}};
    for (const auto& c : cases) EXPECT_EQ(NearestBufferSize(c[0]), c[1]) << c[0];
}

TEST(AudioOutputPrefsTest, StoredWindowsNamesMapOntoLinuxApis) {
    struct Case {
        const char* api;
        const char* device;
        const char* writtenApi;
        const char* writtenDevice;
    };
    // The last two columns are what the preferences hold afterwards, not what plays. In the last
    // row neither name is replaced, so a device that is merely absent is not forgotten.
    const Case cases[] = {
        {"wasapi", "Studio 12", "alsa", "Studio 12"},  // same API: only the device moves
        {"alsa", "Studio 12", "alsa", "Studio 12"},
        {"asio", "Studio 12", "asio", "Studio 12"},    // no Jack here: ALSA stands in, the choice stays
        {"coreaudio", "Studio 12", "alsa", "Studio 12"},
        {"", "Gone device", "", "Gone device"},
    };
    // A new holder for each row keeps the API and device taken for one row from deciding the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        FakeOutput fake(Devices());
        AudioOutput& out = fake.out;
        Preferences prefs;
        prefs.audioApi = c.api;
        prefs.audioDevice = c.device;
        int layout = 0;
        bool binaural = false;
        ApplyAudioPrefs(prefs, &out, {48000, &layout, &binaural});
        EXPECT_EQ(prefs.audioApi, c.writtenApi);
        EXPECT_EQ(prefs.audioDevice, c.writtenDevice);
    }
}

TEST(AudioOutputPrefsTest, BufferSizeIsSnappedAndApplied) {
    FakeOutput fake(Devices());
    AudioOutput& out = fake.out;
    Preferences prefs;
    prefs.audioBufferFrames = 100;
    ApplyAudioPrefs(prefs, &out, {});
    // The snapped size has to arrive in three places: the holder's wish, the request made for the
    // stream, and the preference, which would otherwise keep the 100.
    EXPECT_EQ(out.requestedBufferFrames, 128);
    EXPECT_EQ(out.streamBufferRequest, 128);
    EXPECT_EQ(prefs.audioBufferFrames, 128);

    ApplyAudioPrefs(prefs, nullptr, {});  // no holder: nothing is touched
    EXPECT_EQ(prefs.audioBufferFrames, 128);
}

TEST(AudioOutputPrefsTest, MonitoringFormats) {
    std::atomic<bool> playing{true};
    for (const int rate : {0, 96000}) {
        SCOPED_TRACE(rate);
        FakeOutput fake(Devices());
        AudioOutput& out = fake.out;
        out.playingFlag = &playing;
        Preferences prefs;
        prefs.monitorBinaural = true;
        prefs.audioDevice = "Eight";
        int layout = 0;
        bool binaural = false;
        auto mixer = std::make_unique<AudioMixerState>();
        ApplyAudioPrefs(prefs, &out, {rate, &layout, &binaural, mixer.get()});
        // The fold is built for the engine's rate, 48 kHz when it has none.
        const double inForce = rate > 0 ? rate : 48000;
        // The mixer works on 12 channels for the headphone fold, although the device has eight and
        // is asked for only those.
        EXPECT_EQ(mixer->monitorChannels.load(), 12);
        EXPECT_EQ(mixer->monitorChain.activeChannels, 12);
        // The coefficient follows the rate: about 0.145 at 48 kHz and 0.076 at 96 kHz. A fold
        // built for the wrong rate would fail here.
        EXPECT_FLOAT_EQ(mixer->monitorChain.splitCoef, 1.0 - std::exp(-2 * std::numbers::pi * 1200 / inForce));
        // The cast drops the fraction: 48000 * 0.0079 = 379.2 gives 379 frames, and 96000 gives
        // 758.
        EXPECT_EQ(mixer->headphoneMonitor.tapsLeft[0], static_cast<int>(inForce * 0.0079));
        EXPECT_EQ(layout, 2);
        EXPECT_TRUE(binaural);
        EXPECT_EQ(out.wantedChannels, 8);
        // Applying the preferences must leave a running transport running.
        EXPECT_TRUE(playing.load());
    }
    struct Case {
        int monitorLayout;
        const char* device;
        int channels;
        int layout;  // kept, or 0 when the device has only two channels
    };
    // Layout 1 wants six channels. With no device named, a two-channel one plays, so the layout
    // falls back to 0 here and in the preferences, while the wish for six stays in the holder.
    // "Studio 12" has the 12 channels that layout 2 wants, so nothing is lowered.
    for (const Case& c : {Case{1, "", 6, 0}, Case{2, "Studio 12", 12, 2}}) {
        SCOPED_TRACE(c.monitorLayout);
        FakeOutput fake(Devices());
        AudioOutput& out = fake.out;
        Preferences prefs;
        prefs.monitorLayout = c.monitorLayout;
        prefs.audioDevice = c.device;
        int layout = 0;
        ApplyAudioPrefs(prefs, &out, {48000, &layout, nullptr});
        EXPECT_EQ(out.wantedChannels, c.channels);
        EXPECT_EQ(layout, c.layout);
        EXPECT_EQ(prefs.monitorLayout, c.layout);
    }
    // Both variables start as headphone monitoring leaves them, so the call has to overwrite them.
    // "Eight" has room for the six channels of layout 1, which is therefore kept.
    for (const int monitorLayout : {0, 1}) {  // leaving headphone monitoring for speakers
        SCOPED_TRACE(monitorLayout);
        FakeOutput fake(Devices());
        Preferences prefs;
        prefs.monitorLayout = monitorLayout;
        prefs.audioDevice = "Eight";
        int layout = 2;
        bool binaural = true;
        ApplyAudioPrefs(prefs, &fake.out, {48000, &layout, &binaural});
        EXPECT_FALSE(binaural);
        EXPECT_EQ(layout, monitorLayout);
    }
    {
        FakeOutput fake(Devices());
        AudioOutput& out = fake.out;
        fake.Fake()->failOpenText = "gone";  // the device refuses every reopen
        Preferences prefs;
        ApplyAudioPrefs(prefs, &out, {});
        EXPECT_EQ(out.message, kMonitorReopenFailed);
    }
}

namespace {

// At namespace scope so that the hook's lambda can read it without a capture, and atomic so that
// it may be asked from another thread.
std::atomic<bool> gJackAnswers{false};

// The device check as the interface runs it, until `done` or 5 s went by;
// the watch's 5 s pause between looks for a device is skipped.
template <class Pred> bool CheckUntil(AudioOutput& out, Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        out.nextChoiceTime = 0;
        enginetest::RunDeviceCheck(out);
        // Asked only after a check has run, so a condition that is true from the start still gets
        // exactly one check.
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The driver hooks outlive a single test, so they are put back to their defaults on both sides: a
// hook left by an earlier test cannot leak in, and this fake answer cannot leak out.
class AudioStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lowered before the hook is installed, so that its first answer is already no.
        gJackAnswers = false;
        GetAudioDriverHooks() = AudioDriverHooks{};
        GetAudioDriverHooks().JackServerAnswers = [] { return gJackAnswers.load(); };
    }
    void TearDown() override { GetAudioDriverHooks() = AudioDriverHooks{}; }
};

// Started once while the chosen Jack server is away: ALSA plays for the
// session and says so, the preferences keep Jack, and Jack is taken again
// once it answers, playback going on.
TEST_F(AudioStandInTest, AChosenJackServerAwayAtStartIsStoodInForUntilItAnswers) {
    FakeOutput fake(Devices());
    AudioOutput& out = fake.out;
    out.renderStereo = [](float* l, float* r, int n) { std::fill_n(l, n, 0.0f), std::fill_n(r, n, 0.0f); };
    std::atomic<bool> playing{true};
    out.playingFlag = &playing;
    out.jackLookIntervalMs = 10;  // the fake server has no socket to watch
    Preferences prefs;
    prefs.audioApi = "jack";
    prefs.audioDevice = "JACK";
    ApplyAudioPrefs(prefs, &out, {});
    EXPECT_EQ(prefs.audioApi, "jack");
    EXPECT_EQ(prefs.audioDevice, "JACK");
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_TRUE(out.standingIn);
    EXPECT_EQ(out.message, "\"JACK\" on Jack does not answer - playing through \"Built-in\" on ALSA for this "
                           "session, until it does");
    // Emptied so that the check below can tell a repeated report from the first one.
    out.message.clear();

    // Still away: the stand-in plays on, nothing more is said.
    for (int i = 0; i < 3; ++i) CheckUntil(out, [] { return true; });
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "");

    // The device is listed before the server answers. The other way round, a check could follow
    // the answer and find no Jack device to open.
    fake.fakes.apis[kAudioApiJack] = enginetest::FakeDevices({{"JACK", 2}});
    gJackAnswers = true;
    ASSERT_TRUE(CheckUntil(out, [&] { return out.apiKind == kAudioApiJack; })) << out.message;
    EXPECT_EQ(out.CurrentDeviceName(), "JACK");
    EXPECT_TRUE(out.streamOpen);
    EXPECT_FALSE(out.standingIn);
    EXPECT_TRUE(playing.load());
    EXPECT_EQ(out.message, "Jack answers again - now playing through \"JACK\"");

    // What plays is the choice again: stored as it is.
    ApplyAudioPrefs(prefs, &out, {});
    EXPECT_EQ(prefs.audioApi, "jack");
    EXPECT_FALSE(out.standingIn);
}

// Here the API is present and only the device is missing, so the return is noticed through the
// device list and not through the Jack hook, which keeps answering no. The message names the
// device alone, as the API does not change.
TEST_F(AudioStandInTest, AChosenDeviceMissingAtStartIsTakenAgainWhenItIsListed) {
    FakeOutput fake(Devices());
    AudioOutput& out = fake.out;
    out.renderStereo = [](float* l, float* r, int n) { std::fill_n(l, n, 0.0f), std::fill_n(r, n, 0.0f); };
    Preferences prefs;
    prefs.audioApi = "alsa";
    prefs.audioDevice = "Desk";
    ApplyAudioPrefs(prefs, &out, {});
    EXPECT_EQ(prefs.audioDevice, "Desk");
    EXPECT_TRUE(out.standingIn);
    EXPECT_EQ(out.CurrentDeviceName(), "Built-in");

    fake.Fake()->addDevice(rt::audio::fake::MakeFakeDevice("Desk", 4, 0, false));
    ASSERT_TRUE(CheckUntil(out, [&] { return out.CurrentDeviceName() == "Desk"; })) << out.message;
    EXPECT_TRUE(out.streamOpen);
    EXPECT_FALSE(out.standingIn);
    EXPECT_EQ(out.message, "\"Desk\" answers again - now playing through it");
}

TEST_F(AudioStandInTest, ADeviceChosenInTheSettingsEndsTheStandIn) {
    FakeOutput fake(Devices());
    AudioOutput& out = fake.out;
    Preferences prefs;
    prefs.audioApi = "jack";
    ApplyAudioPrefs(prefs, &out, {});
    ASSERT_TRUE(out.standingIn);
    out.SwitchDevice(out.DeviceIndexByName("Eight"));
    out.KeepCurrentAsChoice();
    EXPECT_FALSE(out.standingIn);
    EXPECT_EQ(out.StandInText(), "");
    EXPECT_EQ(out.chosenDevice, "Eight");
    EXPECT_EQ(out.chosenApi, kAudioApiAlsa);
}

}  // namespace
