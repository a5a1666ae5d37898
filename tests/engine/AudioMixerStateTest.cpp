/*
 * Checks the mixer state's life cycle: the defaults of a new engine, what Reset, ClearVoices and
 * ResetForNewProject each empty, and the overlay of rebuilt voices that AdoptRebuiltVoices lays
 * over the live ones. The live voices, the overlay voices and their fade lists are parallel
 * vectors, so the tests check that they are emptied together. The last test runs the render
 * callback on one thread while another resets the engine, which needs the rate to be atomic.
 */
#include "engine/AudioMixerState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {
CachedAudio VoiceOfLayer(int layer) {
    CachedAudio v;
    v.blockIndex = layer;
    return v;
}
}  // namespace

TEST(AudioMixerState, NewEngineDefaults) {
    AudioMixerState engine;
    // The lowest possible value marks that no seek is waiting, so position 0 remains a valid
    // target.
    EXPECT_EQ(engine.pendingSeek.load(), INT64_MIN);
    EXPECT_EQ(engine.monitorGain, 1.0f);
    EXPECT_EQ(engine.lookAheadSeconds, 30.0f);
    EXPECT_EQ(engine.sampleRate.load(), 48000);
    EXPECT_TRUE(engine.normalizeLoudness);
    // The loop indexes this table up to kMixerGroups, so a new group needs an entry here.
    const float targets[] = {-48, -16, -25, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24};
    for (int g = 0; g < kMixerGroups; ++g) {
        EXPECT_EQ(engine.groupTargetLufs[g], targets[g]) << g;
        EXPECT_EQ(engine.groupGains[g], 1.0f);
    }
    ASSERT_EQ(engine.captureRing[1].size(), static_cast<size_t>(kCaptureRingFrames));
    EXPECT_FALSE(engine.voicesReady.load());
    EXPECT_FALSE(engine.streamVoices || engine.analysisPlacement || engine.measureAndRelease);
}

TEST(AudioMixerState, ResetEmptiesVoicesAndSetsTheLimiter) {
    // Zero and negative capacities fall back to room for at least 256 voices.
    for (int capacity : {0, -5}) {
        AudioMixerState engine;
        engine.voices.resize(3);
        engine.voiceFadeIn = {0.1f, 0.2f, 0.3f};
        engine.missingSources = {"gone.wav"};
        engine.voicesReady = true;
        engine.voiceCount = 3;
        engine.renderProgress = 2;
        engine.limiterEnvelope = 0.5f;
        // Puts an overlay in place, so the reset has one to clear as well as the live voices.
        engine.AdoptRebuiltVoices({CachedAudio{}}, {0.1f}, {0.2f}, {1});
        engine.Reset(44100, capacity);
        EXPECT_TRUE(engine.voices.empty());
        EXPECT_GE(engine.voices.capacity(), 256u);
        EXPECT_TRUE(engine.voiceFadeIn.empty() && engine.missingSources.empty());
        EXPECT_TRUE(engine.foldVoices.empty());
        EXPECT_FALSE(engine.foldActive || engine.voicesReady.load());
        EXPECT_EQ(engine.voiceCount.load(), 0);
        EXPECT_EQ(engine.renderProgress.load(), 0);
        EXPECT_EQ(engine.sampleRate.load(), 44100);
        // One-pole coefficients of 2 ms and 200 ms, worked out in single precision.
        const double attack = 1 - std::exp(-1 / 88.2), release = 1 - std::exp(-1 / 8820.0);
        // At 44100 Hz, 2 ms is 88.2 samples and 200 ms is 8820, giving about 0.0113 and 0.000113.
        // The tolerance scales with each value, since a fixed one that suits the attack would be
        // too loose for the release.
        EXPECT_NEAR(engine.limiterAttack, attack, attack * 1e-4);
        EXPECT_NEAR(engine.limiterRelease, release, release * 1e-4);
        EXPECT_EQ(engine.limiterEnvelope, 0.0f);
    }
    AudioMixerState engine;
    engine.Reset(48000, 1000);
    // A request above the floor is reserved in full.
    EXPECT_GE(engine.voices.capacity(), 1000u);
}

TEST(AudioMixerState, OverlayFlagsLiveVoicesOfFoldedLayersAndClearsAway) {
    AudioMixerState engine;
    engine.voices = {VoiceOfLayer(2), VoiceOfLayer(0), VoiceOfLayer(-1), VoiceOfLayer(3), VoiceOfLayer(7)};
    std::vector<uint8_t> layerFlags = {1, 0, 1};  // layers 0 and 2 are folded; 3 and 7 lie beyond
    engine.AdoptRebuiltVoices({CachedAudio{}, CachedAudio{}, CachedAudio{}}, {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f},
                              layerFlags);
    EXPECT_TRUE(engine.foldActive);
    EXPECT_EQ(engine.foldVoices.size(), 3u);
    // Each voice looks up its layer in the flags: layers 2 and 0 find a 1. Layer -1 means no
    // layer, and 3 and 7 lie past the end of the three flags, so these must give 0 without reading
    // out of range.
    EXPECT_EQ(engine.voiceFolded, (std::vector<uint8_t>{1, 1, 0, 0, 0}));

    // Drops the overlay and its flags but keeps the live voices, unlike Reset and
    // ResetForNewProject, which empty both.
    engine.ClearVoices();
    EXPECT_EQ(engine.voices.size(), 5u);
    EXPECT_EQ(engine.voices[0].blockIndex, 2);
    EXPECT_FALSE(engine.foldActive);
    EXPECT_TRUE(engine.foldVoices.empty() && engine.foldFadeIn.empty() && engine.foldFadeOut.empty() &&
                engine.voiceFolded.empty());
}

TEST(AudioMixerState, NewProjectEmptiesVoicesAndOverlay) {
    AudioMixerState engine;
    engine.voices.resize(2);
    engine.voiceFadeOut = {0.1f, 0.2f};
    engine.playing = true;
    engine.voicesReady = true;
    engine.renderProgress = 5;
    // The layer flags may be empty; the overlay is adopted all the same.
    engine.AdoptRebuiltVoices({CachedAudio{}}, {0.1f}, {0.2f}, {});
    const int32_t serial = engine.voiceSerial.load();
    engine.ResetForNewProject();
    EXPECT_TRUE(engine.voices.empty() && engine.voiceFadeOut.empty() && engine.foldVoices.empty());
    EXPECT_FALSE(engine.playing || engine.voicesReady || engine.foldActive);
    EXPECT_EQ(engine.renderProgress.load(), 0);
    // The serial must move on, so that a holder of the old number can tell that the voices have
    // changed.
    EXPECT_GT(engine.voiceSerial.load(), serial);
}

TEST(AudioMixerState, PlayheadSecondsIsPositionOverRate) {
    AudioMixerState engine;
    engine.playPosition = 96000;
    EXPECT_DOUBLE_EQ(engine.PlayheadSeconds(), 2.0);
}

// The audio callback reads the rate before it takes the lock, while a project
// open or reset changes it; a thread checker reports a plain field here.
TEST(AudioMixerState, RateChangesWhileTheCallbackRuns) {
    AudioMixerState engine;
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    // A plain bool is enough: the callback thread alone touches it until join, which orders its
    // writes before the final read.
    bool finite = true;
    std::thread callback([&] {
        std::vector<float> left(256), right(256);
        while (!stop.load()) {
            engine.RenderStereo(left.data(), right.data(), 256);
            for (size_t i = 0; i < left.size(); ++i) finite = finite && std::isfinite(left[i] + right[i]);
            buffers.fetch_add(1);
        }
    });
    // A rate of 0 is included on purpose: the render must give finite samples even then.
    const int rates[] = {44100, 96000, 0};
    // Goes on past 50 rounds until ten buffers have been rendered, so the resets really overlap
    // the callback even if its thread starts late.
    for (int round = 0; round < 50 || buffers.load() < 10; ++round) engine.Reset(rates[round % 3], 4);
    // Ends on a known rate, because the loop may stop at any of the three.
    engine.Reset(48000, 4);
    stop.store(true);
    callback.join();
    EXPECT_EQ(engine.sampleRate.load(), 48000);
    EXPECT_TRUE(finite);
}
