/*
 * Checks that stopping and resetting leaves no voice, fade, side entry or changed group gain
 * behind, and that a voice rendered afterwards starts its lists afresh.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"

TEST(EngineProjectReset, StopAndResetEmptiesEveryVoiceList) {
    auto owned = std::make_unique<AudioMixerState>();
    AudioMixerState& mixer = *owned;
    mixer.voices.resize(2);
    mixer.voiceSideA = {1, 2};
    mixer.voiceSideB = {3, 4};
    mixer.voiceFadeIn = {0.1f, 0.2f};
    mixer.voiceFadeOut = {0.3f, 0.4f};
    mixer.groupGains[3] = 0.5f;
    mixer.playing.store(true);

    StopPlaybackAndReset(mixer, true);
    EXPECT_FALSE(mixer.playing.load());
    EXPECT_TRUE(mixer.voices.empty());
    EXPECT_TRUE(mixer.voiceSideA.empty() && mixer.voiceSideB.empty());
    EXPECT_TRUE(mixer.voiceFadeIn.empty() && mixer.voiceFadeOut.empty());
    EXPECT_EQ(mixer.groupGains[3], 1.0f);

    // The next voice gets its own fades again.
    ResultBlock layer;
    layer.uid = 7;
    layer.fadeIn = 0.25f;
    layer.isSketch = true;  // a placeholder: a silent voice without any source
    mixer.RenderBlock(layer, 0, 48000, nullptr, 0, 0, 0, false, nullptr);
    // The whole list is compared: had the old fades stayed, 0.1 and 0.2 would stand ahead of 0.25
    // and belong to the wrong voices.
    EXPECT_EQ(mixer.voiceFadeIn, std::vector<float>{0.25f});
    mixer.Reset(mixer.sampleRate, 0);
}
