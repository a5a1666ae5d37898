#include "engine/AudioOutput.h"
#include "engine/AudioOutputPrefs.h"
#include "project/Prefs.h"

#include <gtest/gtest.h>

namespace {

void MakeOutput(AudioOutput& out) {
    out.hasBackend = true;
    out.apiKind = kDefaultAudioApi;
    out.devices = {{1, "Built-in", 2}, {2, "Studio 12", 12}, {3, "Eight", 8}};
    out.deviceIndex = 0;
    out.deviceId = 1;
    out.OpenStreamGuarded(1, 48000);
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
        {"asio", "Studio 12", "alsa", "Built-in"},     // JACK cannot open here: nothing changes
        {"coreaudio", "Studio 12", "alsa", "Studio 12"},
        {"", "Gone device", "alsa", "Built-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        AudioOutput out;
        MakeOutput(out);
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
    AudioOutput out;
        MakeOutput(out);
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
    {
        AudioOutput out;
        MakeOutput(out);
        out.playingFlag = &playing;
        Preferences prefs;
        prefs.monitorBinaural = true;
        prefs.audioDevice = "Eight";
        int layout = 0;
        bool binaural = false;
        ApplyAudioPrefs(prefs, &out, {0, &layout, &binaural});
        EXPECT_EQ(MonitorChain::ConfiguredRate(), 48000);
        EXPECT_EQ(layout, 2);
        EXPECT_TRUE(binaural);
        EXPECT_EQ(out.requestedChannels, 8);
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
        AudioOutput out;
        MakeOutput(out);
        Preferences prefs;
        prefs.monitorLayout = c.monitorLayout;
        prefs.audioDevice = c.device;
        int layout = 0;
        ApplyAudioPrefs(prefs, &out, {48000, &layout, nullptr});
        EXPECT_EQ(out.requestedChannels, c.channels);
        EXPECT_EQ(layout, c.layout);
        EXPECT_EQ(prefs.monitorLayout, c.layout);
    }
    {
        AudioOutput out;
        MakeOutput(out);
        out.devices[0].id = 99;  // the open device vanished: the reopen fails
        Preferences prefs;
        ApplyAudioPrefs(prefs, &out, {});
        EXPECT_EQ(out.message, kMonitorReopenFailed);
    }
}
