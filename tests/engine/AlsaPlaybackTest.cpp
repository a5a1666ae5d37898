/*
 * Plays the real mixer through the real ALSA back-end into the "null" PCM and checks what the
 * audio thread rendered. AudioOutput pulls frames through its render hooks, the hooks call
 * AudioMixerState and keep a peak and a frame count, and the test thread polls those atomics until
 * enough frames have gone by. Hooks, playing flag and wanted channel count are set before the
 * stream opens, because rendering may start at once. The last two tests cover when the engine
 * counts as at rest and how a resting stream is woken.
 */
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/SpeakerLayouts.h"

#include "audio_device/RtApi.h"
#include "audio_device/RtApiAlsa.h"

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

// The engine's stereo render as the holder's, keeping the loudest left
// sample and the frames rendered for the test.
struct MeteredStereo {
    // Written on the audio thread and polled by the test, hence atomic. With a single writer, a
    // plain load and store is enough to keep the maximum.
    std::atomic<float> peak{0.0f};
    std::atomic<int64_t> rendered{0};
    void Attach(AudioOutput& out, AudioMixerState& engine) {
        // The hook holds this object and the engine by reference, so both must outlive the open
        // stream.
        out.renderStereo = [this, &engine](float* left, float* right, int frames) {
            engine.RenderStereo(left, right, frames);
            float p = peak.load();
            for (int i = 0; i < frames; ++i) p = std::max(p, std::fabs(left[i]));
            peak = p;
            rendered += frames;
        };
    }
};

TEST(AlsaPlaybackTest, TheOutputHolderPlaysTheLiveMixIntoTheNullPcm) {
    AudioMixerState engine;
    engine.Reset(48000, 0);
    const std::vector<float> sine = sinefixture::Sine(440.0, 48000);
    // A preview sounds with the transport stopped: the playing flag below stays false for the
    // whole test.
    engine.LoadPreviewBufferMono(sine.data(), sine.size(), 48000);

    MeteredStereo metered;
    std::atomic<float>& peak = metered.peak;
    std::atomic<int64_t>& rendered = metered.rendered;
    std::atomic<bool> playing{false};
    AudioOutput out;
    metered.Attach(out, engine);
    out.playingFlag = &playing;
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    ASSERT_EQ(out.apiKind, kAudioApiAlsa);
    // Here null is an iterator into the device list, not a null pointer.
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
    // The wait gives up after 20000 sleeps, at least 20 seconds, so the count has to be checked
    // again here.
    EXPECT_GE(rendered.load(), 48000);
    EXPECT_GT(peak.load(), 0.1f);
    EXPECT_EQ(out.Api()->stream.state.load(), rt::audio::Running);
    out.Close();
    EXPECT_FALSE(out.streamOpen);
}

TEST(AlsaPlaybackTest, AFiveOneMonitorPlaysThroughTheInterleavedEntry) {
    AudioMixerState engine;
    engine.Reset(48000, 0);
    PrepareMixerDsp(engine);
    // The mixer's layout and the output's wanted channels are set separately and must agree, or
    // the frames would not match the stream.
    engine.monitorLayout = kLayoutCode51;
    CachedAudio voice;
    // Ten seconds of sound, far more than the one second waited for, so the voice should not run
    // out while the peak is taken.
    voice.length = 48000 * 10;
    voice.duration = 10.0f;
    voice.samplesLeft = sinefixture::Sine(440.0, 48000 * 10);
    engine.voices.push_back(std::move(voice));
    // Set after the voice is in place, since it tells the renderer that the voices may be used.
    engine.voicesReady = true;
    engine.stopFade = 1.0f;

    std::atomic<float> centre{0.0f};
    std::atomic<int64_t> rendered{0};
    std::atomic<bool> playing{true};
    engine.playing = true;
    AudioOutput out;
    // The stereo hook does not count frames. If the stream took that path the wait below would run
    // out and the frame check would fail.
    out.renderStereo = [&](float* left, float* right, int frames) { engine.RenderStereo(left, right, frames); };
    out.renderInterleaved = [&](float* buffer, int channels, int frames) {
        engine.RenderInterleaved(buffer, channels, frames);
        float p = centre.load();
        // Channel 2 of six is the centre in this interleaving, so frame 10 is read at index 62.
        // With another channel count that stride would be wrong, so the peak is left alone.
        for (int i = 0; i < frames && channels == 6; ++i) p = std::max(p, std::fabs(buffer[i * 6 + 2]));
        centre = p;
        rendered += frames;
    };
    out.playingFlag = &playing;
    out.wantedChannels = 6;
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    auto null = std::find_if(out.devices.begin(), out.devices.end(),
                             [](const AudioDeviceEntry& d) { return d.name == kNullPcmName; });
    ASSERT_NE(null, out.devices.end());
    ASSERT_TRUE(out.OpenStreamGuarded(null->id, 48000));
    EXPECT_EQ(out.streamChannels, 6);
    for (int i = 0; i < 20000 && rendered.load() < 48000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(rendered.load(), 48000);
    EXPECT_GT(centre.load(), 0.1f);  // a centred voice sounds in "C"
    // The playhead advances with the rendered frames, so it has passed one second too.
    EXPECT_GE(engine.playPosition.load(), 48000);
    out.Close();
}

TEST(AlsaPlaybackTest, TheEngineIsAtRestOnlyStoppedWithTheFadeOverAndNoPreview) {
    const std::vector<float> sine = sinefixture::Sine(440.0, 4800);
    struct Case {
        bool playing;
        float stopFade;
        bool preview;
        bool atRest;
        bool wantsSound;
    };
    // The third case is the one to watch: during a stop fade the engine is not at rest, since the
    // tail still has to be played, yet it no longer wants sound. Playing or a preview alone gives
    // both "not at rest" and "wants sound".
    for (const Case& c : {Case{false, 0.0f, false, true, false}, Case{true, 0.0f, false, false, true},
                          Case{false, 0.5f, false, false, false}, Case{false, 0.0f, true, false, true}}) {
        AudioMixerState engine;
        engine.Reset(48000, 0);
        engine.playing = c.playing;
        engine.stopFade = c.stopFade;
        if (c.preview) engine.LoadPreviewBufferMono(sine.data(), sine.size(), 48000);
        EXPECT_EQ(engine.AtRest(), c.atRest) << c.playing << c.stopFade << c.preview;
        EXPECT_EQ(engine.WantsSound(), c.wantsSound) << c.playing << c.stopFade << c.preview;
    }
}

TEST(AlsaPlaybackTest, AStoppedEngineLetsTheNullPcmRestAndAPreviewWakesIt) {
    AudioMixerState engine;
    engine.Reset(48000, 0);
    AudioOutput out;
    // The output asks this hook whether the stream may rest.
    out.engineAtRest = [&] { return engine.AtRest(); };
    MeteredStereo metered;
    metered.Attach(out, engine);
    std::atomic<bool> playing{false};
    out.playingFlag = &playing;
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    auto* alsa = dynamic_cast<rt::audio::RtApiAlsa*>(out.Api());
    ASSERT_NE(alsa, nullptr);
    // At an hour between checks, the periodic look at the engine cannot end the rest within the
    // test.
    alsa->restCheckMs = 3600 * 1000;  // only the wake may end the rest
    auto null = std::find_if(out.devices.begin(), out.devices.end(),
                             [](const AudioDeviceEntry& d) { return d.name == kNullPcmName; });
    ASSERT_NE(null, out.devices.end());
    ASSERT_TRUE(out.OpenStreamGuarded(null->id, 48000));

    // The first rest comes after a little over a second of rendered silence.
    const auto eventually = [](auto done) {
        for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_TRUE(eventually([&] { return alsa->abandonSignal->resting.load(); }));
    const int64_t rested = metered.rendered.load();
    // The rest must wait for a full second of silence but come before a second and a half, 72000
    // frames.
    EXPECT_GE(rested, 48000);
    EXPECT_LT(rested, 48000 * 3 / 2);

    const std::vector<float> sine = sinefixture::Sine(440.0, 48000);
    // The sound is loaded before the wake, so the woken stream finds an engine that is no longer
    // at rest.
    engine.LoadPreviewBufferMono(sine.data(), sine.size(), 48000);
    out.WakeStream();
    EXPECT_TRUE(eventually([&] { return metered.peak.load() > 0.1f; }));
    // No periodic check ran, so it was the wake itself that ended the rest.
    EXPECT_EQ(alsa->abandonSignal->restChecks.load(), 0u);
    EXPECT_EQ(out.Api()->stream.state.load(), rt::audio::Running);
    // The meter and the playing flag are declared after the output and destroyed before it, so the
    // stream has to be closed while they still exist.
    out.Close();
}

}  // namespace
