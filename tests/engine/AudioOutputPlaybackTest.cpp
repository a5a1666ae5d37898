// The output holder playing the live mix through the fake back-end, pumped
// from a thread of its own as a device's would be.
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "tests/engine/FakeOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

using enginetest::FakeDevices;
using enginetest::FakeOutput;

// Plays a constant 0.5 voice from a 48 kHz engine through a stereo device that offers a single
// rate, once 48000 Hz and once 44100 Hz, so that the second pass needs rate conversion. The holder
// pulls sound through the render callback while the pumping thread keeps the loudest sample. The
// engine's position is then checked against the frames taken in.
TEST(AudioOutputPlaybackTest, OpenPlaysTheProjectThroughTheDevice) {
    for (uint32_t deviceRate : {48000u, 44100u}) {
        SCOPED_TRACE(deviceRate);
        auto engine = std::make_unique<AudioMixerState>();
        engine->Reset(48000, 0);
        CachedAudio voice;
        voice.samplesLeft.assign(96000, 0.5f);
        voice.length = 96000;
        voice.duration = 2.0f;
        engine->voices.push_back(std::move(voice));
        engine->voiceCount = 1;
        engine->voicesReady = true;
        engine->playing = true;

        std::vector<rt::audio::fake::FakeDevice> devices = FakeDevices({{"Speakers", 2}});
        devices[0].info.sampleRates = {deviceRate};
        devices[0].info.preferredSampleRate = deviceRate;
        FakeOutput fake(devices, false);
        AudioOutput& out = fake.out;
        AudioMixerState& mix = *engine;
        out.Open([&mix](float* l, float* r, int n) { mix.RenderStereo(l, r, n); }, &mix.playing, 48000, {});
        ASSERT_TRUE(out.streamOpen) << out.message;
        EXPECT_EQ(out.streamRate, static_cast<int>(deviceRate));

        rt::audio::fake::FakeRtApi* api = fake.Fake();
        const int buffers = 40;
        float loudest = 0.0f;
        std::thread device([&] {
            for (int b = 0; b < buffers; ++b) {
                api->pump();
                const float* played = reinterpret_cast<const float*>(api->played());
                for (int i = 0; i < 2 * out.bufferFrames; ++i) loudest = std::max(loudest, std::fabs(played[i]));
            }
        });
        // The join comes before the checks because loudest is a plain float written by the other
        // thread.
        device.join();
        EXPECT_EQ(engine->playPosition.load(), out.engineFramesIn.load() > 0 ? out.engineFramesIn.load()
                                                                             : int64_t{buffers} * out.bufferFrames);
        // At 44100 Hz with 512-frame buffers, 40 buffers are 20480 device frames, or 22291 engine
        // frames; the 8 leaves slack for rounding and the converter.
        EXPECT_GE(engine->playPosition.load(), int64_t{buffers} * out.bufferFrames * 48000 / deviceRate - 8);
        EXPECT_GT(loudest, 0.1f);
        EXPECT_GT(engine->renderCallbacks.load(), 0);
    }
}
