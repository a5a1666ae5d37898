#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "project/Prefs.h"
#include "tests/engine/FakeOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using enginetest::FakeOutput;

std::vector<rt::audio::fake::FakeDevice> Devices() {
    return enginetest::FakeDevices({{"Built-in", 2}, {"Studio 12", 12}, {"Eight", 8}});
}

}  // namespace

TEST(NearestBufferSizeTest, SnapsToTheSizesInUse) {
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
    const Case cases[] = {
        {"wasapi", "Studio 12", "alsa", "Studio 12"},  // same API: only the device moves
        {"alsa", "Studio 12", "alsa", "Studio 12"},
        {"asio", "Studio 12", "alsa", "Studio 12"},    // no Jack here: the front end picks ALSA
        {"coreaudio", "Studio 12", "alsa", "Studio 12"},
        {"", "Gone device", "alsa", "Built-in"},
    };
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
        EXPECT_EQ(mixer->monitorChannels.load(), 12);
        EXPECT_EQ(mixer->monitorChain.activeChannels, 12);
        EXPECT_FLOAT_EQ(mixer->monitorChain.splitCoef, 1.0 - std::exp(-2 * std::numbers::pi * 1200 / inForce));
        EXPECT_EQ(mixer->headphoneMonitor.tapsLeft[0], static_cast<int>(inForce * 0.0079));
        EXPECT_EQ(layout, 2);
        EXPECT_TRUE(binaural);
        EXPECT_EQ(out.wantedChannels, 8);
        EXPECT_TRUE(playing.load());
    }
    struct Case {
        int monitorLayout;
        const char* device;
        int channels;
        int layout;  // kept, or 0 when the device has only two channels
    };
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
