#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"

#include "audio_device/RtApi.h"

#include "tests/engine/SineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// The ALSA "null" PCM, present wherever ALSA is; it is chosen by name so that
// a machine with a sound card plays nothing aloud.
constexpr const char* kNullPcmName = "Discard all samples (playback) or generate zero samples (capture)";

TEST(AlsaPlaybackTest, TheOutputHolderPlaysTheLiveMixIntoTheNullPcm) {
    AudioMixerState engine;
    engine.Reset(48000, 0);
    const std::vector<float> sine = sinefixture::Sine(440.0, 48000);
    engine.LoadPreviewBufferMono(sine.data(), sine.size(), 48000);

    std::atomic<float> peak{0.0f};
    std::atomic<int64_t> rendered{0};
    std::atomic<bool> playing{false};
    AudioOutput out;
    out.renderStereo = [&](float* left, float* right, int frames) {
        engine.RenderStereo(left, right, frames);
        float p = peak.load();
        for (int i = 0; i < frames; ++i) p = std::max(p, std::fabs(left[i]));
        peak = p;
        rendered += frames;
    };
    out.playingFlag = &playing;
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    ASSERT_EQ(out.apiKind, kAudioApiAlsa);
    auto null = std::find_if(out.devices.begin(), out.devices.end(),
                             [](const AudioDeviceEntry& d) { return d.name == kNullPcmName; });
    ASSERT_NE(null, out.devices.end());
    ASSERT_TRUE(out.OpenStreamGuarded(null->id, 48000));
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.streamRate, 48000);

    // The null PCM takes buffers as fast as they come: wait for a second of
    // the engine's frames, not for a second of time.
    for (int i = 0; i < 20000 && rendered.load() < 48000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(rendered.load(), 48000);
    EXPECT_GT(peak.load(), 0.1f);
    EXPECT_EQ(out.Api()->stream.state.load(), rt::audio::Running);
    out.Close();
    EXPECT_FALSE(out.streamOpen);
}

}  // namespace
