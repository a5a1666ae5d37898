/*
 * Renders a playing mixer through its interleaved and stereo outputs and compares the samples with
 * values worked out by hand. Constant voices make the expected level a plain product of gains, and
 * the play position shows whether the mix ran or the channel test had taken over the output. The
 * tests go from the routed stereo pair and whole multichannel layouts to the test noise and the
 * headphone fold-down with its limiter. Ramps, filter memories and the limiter carry over between
 * render calls, so the order and length of the calls within a test matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/SpeakerLayouts.h"
#include "tests/engine/TestRate.h"

namespace {

// Gain of a centred voice on each side, the cosine of 45 degrees: a 0.5 voice arrives as about
// 0.354 left and right.
constexpr float kHalfPower = 0.70710677f;

// Returns an engine that is already playing at full stop-fade level. Reverb is off, so the output
// holds the dry voices and nothing else.
std::unique_ptr<AudioMixerState> Engine() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, 0);
    PrepareMixerDsp(*engine);
    engine->reverb.enabled = false;
    engine->voicesReady = true;
    engine->playing = true;
    engine->stopFade = 1.0f;
    return engine;
}

CachedAudio Constant(float value) {
    CachedAudio v;
    // Starting a second before the playhead puts frame 0 well inside the voice, clear of its
    // beginning; it lasts until 19 s.
    v.placedStart = -1.0f;
    v.length = 20 * kRate;
    v.duration = 20.0f;
    v.samplesLeft.assign(static_cast<size_t>(v.length), value);
    return v;
}

std::vector<float> Interleaved(AudioMixerState& engine, int channels, int frames) {
    // The -7 prefill exposes samples the renderer fails to write: a channel that should be silent
    // must really be set to zero.
    std::vector<float> out(static_cast<size_t>(channels) * frames, -7.0f);
    engine.RenderInterleaved(out.data(), channels, frames);
    return out;
}

}  // namespace

TEST(RenderInterleaved, StereoMixGoesOntoTheRoutedPair) {
    struct Case {
        int channels;
        int a, b;          // routing of the mix's left and right
        int left, right;   // where they land
    };
    // In order: a valid pair is used as it stands; 9 and -1 do not exist in eight channels, so the
    // mix falls back to 0 and 1; a mono stream takes both sides on channel 0; and two sides may
    // share channel 2.
    for (const Case& c : {Case{8, 4, 5, 4, 5}, Case{8, 9, -1, 0, 1}, Case{1, 3, 4, 0, 0}, Case{4, 2, 2, 2, 2}}) {
        SCOPED_TRACE(c.channels * 100 + c.a * 10 + c.b);
        auto engine = Engine();
        engine->voices.push_back(Constant(0.5f));
        engine->voices[0].panX = -1.0f;  // left only
        engine->activeRouting[0] = c.a;
        engine->activeRouting[1] = c.b;
        const std::vector<float> out = Interleaved(*engine, c.channels, 64);
        for (int ch = 0; ch < c.channels; ++ch) {
            float want = 0.0f;
            // The shared channel gets the average of both sides: (0.5 + 0) / 2 = 0.25.
            if (ch == c.left && ch == c.right) want = 0.25f;  // a shared channel mixes both sides
            else if (ch == c.left) want = 0.5f;
            EXPECT_NEAR(out[10 * c.channels + ch], want, 1e-6) << ch;
        }
    }

    // Past the 4096 frames of one pass the stream is silent.
    auto engine = Engine();
    engine->voices.push_back(Constant(0.5f));
    // Of the 4100 frames asked for, 0 to 4095 carry the mix and the last four must be zeroed.
    const std::vector<float> out = Interleaved(*engine, 2, 4100);
    EXPECT_NEAR(out[2 * 4095], 0.5f * kHalfPower, 1e-6);
    EXPECT_EQ(out[2 * 4096], 0.0f);
    EXPECT_EQ(out[2 * 4099 + 1], 0.0f);
}

TEST(RenderInterleaved, MultichannelLayoutsTakeTheWholeCall) {
    auto engine = Engine();
    engine->monitorLayout = kLayoutCode51;
    engine->voices.push_back(Constant(0.5f));  // centre front
    const std::vector<float> out = Interleaved(*engine, 6, 64);
    std::vector<float> gains, right;
    // The expected levels come from the engine's own panning for the 5.1 roles, so this checks how
    // the gains reach the stream rather than the panning law.
    VoiceSpeakerGains(*engine, engine->voices[0], false, LayoutChannelList(kLayoutCode51).roles, 1.0f, gains, right);
    for (int ch = 0; ch < 6; ++ch) EXPECT_NEAR(out[10 * 6 + ch], 0.5f * gains[ch], 1e-6) << ch;
    EXPECT_EQ(engine->playPosition.load(), 64);
}

TEST(RenderTestNoise, RampsOwnsTheOutputAndHandsBack) {
    auto engine = Engine();
    engine->voices.push_back(Constant(0.5f));
    engine->monitorLayout = kLayoutCode51;
    engine->testToneChannel = 2;
    std::vector<float> out = Interleaved(*engine, 6, 360);
    EXPECT_NEAR(engine->testLevel, 0.5f, 1e-4);  // half-way up its 720-frame ramp
    // 360 + 1024 frames go past the 720-frame ramp, so the level has to stop at exactly 1.
    out = Interleaved(*engine, 6, 1024);
    EXPECT_EQ(engine->playPosition.load(), 0);  // no mix while the test sounds
    EXPECT_EQ(engine->testLevel, 1.0f);
    float loudest = 0.0f;
    for (int f = 0; f < 1024; ++f) {
        for (int ch = 0; ch < 6; ++ch) {
            if (ch != 2) { EXPECT_EQ(out[f * 6 + ch], 0.0f); }
        }
        loudest = std::max(loudest, std::fabs(out[f * 6 + 2]));
    }
    EXPECT_GT(loudest, 0.01f);
    EXPECT_LT(loudest, 0.2f);

    // Withdrawn, it fades out over 15 ms (720 frames), then the mix returns.
    engine->testToneChannel = -1;
    // 700 of the 720 fade frames leave the level at about 0.03, so channel 2 is still sounding.
    out = Interleaved(*engine, 6, 700);
    EXPECT_EQ(engine->testChannel, 2);
    EXPECT_GT(engine->testLevel, 0.0f);
    // The fade ends inside this call, but the test keeps the output to the end of it. The mix and
    // the play position move again only with the next call.
    out = Interleaved(*engine, 6, 64);
    EXPECT_EQ(engine->testChannel, -1);
    EXPECT_EQ(engine->playPosition.load(), 0);
    out = Interleaved(*engine, 6, 64);
    EXPECT_EQ(engine->playPosition.load(), 64);

    // A channel the stream lacks: silence, but the test still owns the output.
    auto stereo = Engine();
    stereo->voices.push_back(Constant(0.5f));
    stereo->testToneChannel = 3;
    out = Interleaved(*stereo, 2, 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    EXPECT_EQ(stereo->playPosition.load(), 0);

    stereo->testToneChannel = 2;  // one past the last channel
    out = Interleaved(*stereo, 2, 256);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));

    // The noise is Kellet's pink filter over a 32-bit LCG, ramped in.
    auto fresh = Engine();
    fresh->testToneChannel = 0;
    std::vector<float> noise(4);
    ASSERT_TRUE(fresh->RenderTestNoise(noise.data(), 1, 4));
    // The reference generator relies on unsigned wrap-around at 32 bits. Read as signed and
    // divided by 2^31, each step gives noise from -1 up to just below 1. The ramp starts at 1/720
    // on the first frame, not at zero.
    uint32_t seed = 0x01234567u;
    float b0 = 0, b1 = 0, b2 = 0;
    for (int f = 0; f < 4; ++f) {
        seed = seed * 1664525u + 1013904223u;
        const float w = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        b0 = 0.99765f * b0 + 0.099046f * w;
        b1 = 0.963f * b1 + 0.2965164f * w;
        b2 = 0.57f * b2 + 1.0526913f * w;
        EXPECT_NEAR(noise[f], (b0 + b1 + b2 + 0.1848f * w) * 0.03f * (f + 1) / 720.0f, 1e-7) << f;
    }

    stereo->sampleRate = 0;  // no rate, no test
    std::vector<float> buffer(8, 1.0f);
    EXPECT_FALSE(stereo->RenderTestNoise(buffer.data(), 2, 4));
    EXPECT_EQ(stereo->testChannel, -1);
}

TEST(RenderFoldDown, HeadphonesFoldTheBedAndLimit) {
    auto engine = Engine();
    PrepareHeadphoneMonitoring(*engine, kRate);
    engine->monitorLayout = kLayoutCode714;
    engine->monitorBinaural = true;
    engine->voices.push_back(Constant(4.0f));  // far too loud
    std::vector<float> left(512), right(512);
    float highest = 0.0f;
    // 200 passes are 102400 frames, about two seconds, so the limiter has settled by the last
    // sample. The highest value is taken over all passes, the attack included.
    for (int i = 0; i < 200; ++i) {
        engine->RenderStereo(left.data(), right.data(), 512);
        for (int f = 0; f < 512; ++f) highest = std::max({highest, std::fabs(left[f]), std::fabs(right[f])});
    }
    EXPECT_LE(highest, 0.891f);
    // The limiter holds the signal at 0.85, which is 0.01 above the clip's 0.84 knee; over its 0.1
    // scale that gives tanh(0.1).
    const float clipped = 0.84f + 0.051f * std::tanh(0.1f);  // 0.85 through the soft clip
    EXPECT_NEAR(clipped, 0.8451f, 1e-4);
    EXPECT_NEAR(std::fabs(left[511]), clipped, 2e-3);
    EXPECT_NEAR(std::fabs(right[511]), clipped, 2e-3);
    EXPECT_GT(engine->meters.gainReduction, 0.5f);
    EXPECT_EQ(engine->meters.channelCount, 2);
    EXPECT_NEAR(engine->meters.peakLeft, engine->meters.channels[0], 1e-9);

    // The fold's delay index moves one step per frame and wraps at 48: 102400 % 48 = 16.
    EXPECT_EQ(engine->foldDelayIndex, 200 * 512 % 48);

    // Quieter again, the limiter lets go over its 120 ms release.
    engine->voices[0].gain = 0.01f;
    // One pass is about 11 ms, a small part of the release, so the reduction is still large. The
    // 60 passes that follow last 640 ms, more than five release times.
    engine->RenderStereo(left.data(), right.data(), 512);
    EXPECT_GT(engine->meters.gainReduction, 0.3f);
    for (int i = 0; i < 60; ++i) engine->RenderStereo(left.data(), right.data(), 512);
    EXPECT_LT(engine->meters.gainReduction, 0.01f);

    // The channel test sounds in the bed's LFE channel and reaches both ears.
    engine->voices.clear();
    engine->testToneChannel = 3;
    for (int i = 0; i < 4; ++i) engine->RenderStereo(left.data(), right.data(), 512);
    EXPECT_GT(std::fabs(left[300]) + std::fabs(left[400]), 0.0f);
    EXPECT_GT(std::fabs(right[300]) + std::fabs(right[400]), 0.0f);

    // A muted master mutes the bed: silence and zero meters.
    engine->testToneChannel = -1;
    // Four passes are 2048 frames, enough for the 720-frame test fade to finish before the mute is
    // checked.
    for (int i = 0; i < 4; ++i) engine->RenderStereo(left.data(), right.data(), 512);
    engine->voices.push_back(Constant(0.5f));
    engine->masterMuted = true;
    for (int i = 0; i < 60; ++i) engine->RenderStereo(left.data(), right.data(), 512);
    EXPECT_LT(std::fabs(left[511]), 1e-30f);  // only the fold's filter memories, dying away
    EXPECT_LT(engine->meters.peakLeft, 1e-30f);

    // While the fold is being rebuilt the passes are silent.
    engine->masterMuted = false;
    engine->monitorChannels = 0;
    // Filling with ones first shows that the silent pass writes zeros rather than leaving the
    // buffer as it was.
    std::fill(left.begin(), left.end(), 1.0f);
    engine->RenderStereo(left.data(), right.data(), 512);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
}
