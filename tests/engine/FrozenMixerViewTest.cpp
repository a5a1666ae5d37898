/*
 * Checks that a live mixer can lend its voices' sample buffers to a frozen mixer and get them
 * back. Each test starts from the fixture's two voices, freezes them with FreezeMixer and then
 * looks at both sides to see which one holds the audio. The buffers return when the last shared
 * owner of the view lets go, or at once through ThawMixer. Voices replaced, streamed or released
 * in between follow rules of their own, which the later tests pin down.
 */
#include "engine/FrozenMixerView.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

CachedAudio FrozenTestVoice(int32_t uid, size_t frames, float value) {
    CachedAudio voice;
    voice.blockUid = uid;
    voice.blockIndex = uid;
    voice.stereo = 1;
    voice.samplesLeft.assign(frames, value);
    voice.samplesRight.assign(frames, -value);
    voice.length = int32_t(frames);
    return voice;
}

struct FrozenMixerViewTest : ::testing::Test {
    std::unique_ptr<AudioMixerState> live = std::make_unique<AudioMixerState>();
    void SetUp() override {
        // The two lengths differ, so later checks can tell from a buffer's size alone whose audio
        // it is: 480 frames for uid 7, 960 for uid 8.
        live->voices.push_back(FrozenTestVoice(7, 480, 0.5f));
        live->voices.push_back(FrozenTestVoice(8, 960, 0.25f));
        live->voiceFadeIn = {0.1f, 0.2f};
        live->voiceFadeOut = {0.3f, 0.4f};
        live->masterGain = 0.5f;
        live->groupGains[3] = 0.125f;
        live->reverb.enabled = true;
        live->sampleRate.store(44100);
    }
};

TEST_F(FrozenMixerViewTest, TakesTheBuffersWithoutCopyingThemAndGivesThemBack) {
    // Addresses taken before the freeze: finding the same ones in the frozen mixer, and in the
    // live one afterwards, proves that the buffers moved and were never reallocated.
    const float* left = live->voices[0].samplesLeft.data();
    const float* right = live->voices[1].samplesRight.data();
    FrozenMixer view = FreezeMixer(*live);
    const AudioMixerState& frozen = *view->mixer;
    ASSERT_EQ(frozen.voices.size(), 2u);
    EXPECT_EQ(frozen.voices[0].samplesLeft.data(), left);
    EXPECT_EQ(frozen.voices[1].samplesRight.data(), right);
    EXPECT_EQ(frozen.voices[1].samplesLeft.size(), 960u);
    EXPECT_EQ(frozen.voices[0].blockUid, 7);
    EXPECT_EQ(frozen.voiceFadeIn, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(frozen.voiceFadeOut, (std::vector<float>{0.3f, 0.4f}));
    EXPECT_EQ(frozen.masterGain, 0.5f);
    EXPECT_EQ(frozen.groupGains[3], 0.125f);
    EXPECT_TRUE(frozen.reverb.enabled);
    EXPECT_EQ(frozen.sampleRate.load(), 44100);
    // The live voices play nothing while they lend their audio.
    for (const CachedAudio& voice : live->voices) {
        EXPECT_TRUE(voice.samplesLeft.empty() && voice.samplesRight.empty());
        EXPECT_TRUE(voice.released);
    }

    // This view is the sole owner, so dropping it hands the audio back and clears the released
    // flags that the freeze had set.
    view.reset();
    ASSERT_EQ(live->voices.size(), 2u);
    EXPECT_EQ(live->voices[0].samplesLeft.data(), left);
    EXPECT_EQ(live->voices[1].samplesRight.data(), right);
    EXPECT_FALSE(live->voices[0].released);
    EXPECT_FALSE(live->voices[1].released);
}

TEST_F(FrozenMixerViewTest, AVoiceTheEngineReplacedKeepsTheEnginesVersion) {
    live->voices[1].released = true;  // released before: stays released when its audio returns
    FrozenMixer view = FreezeMixer(*live);
    {
        // The swap happens under the engine's mutex while the old 480 frames are out on loan. When
        // they come back, uid 70 no longer matches uid 7, so the new 10-frame voice stays.
        std::lock_guard<std::mutex> lock(live->engineMutex);
        live->voices[0] = FrozenTestVoice(70, 10, 0.9f);  // rebuilt: another layer uid
    }
    // A second owner keeps the buffers alive after the first lets go.
    FrozenMixer reader = view;
    view.reset();
    EXPECT_EQ(reader->mixer->voices[0].samplesLeft.size(), 480u);
    EXPECT_EQ(live->voices[1].samplesLeft.size(), 0u);
    reader.reset();
    EXPECT_EQ(live->voices[0].samplesLeft.size(), 10u);
    EXPECT_EQ(live->voices[0].samplesLeft[0], 0.9f);
    EXPECT_EQ(live->voices[1].samplesLeft.size(), 960u);
    EXPECT_TRUE(live->voices[1].released);
}

TEST_F(FrozenMixerViewTest, AStreamedVoiceKeepsPlayingFromItsSource) {
    live->voices[0].streamed = true;
    FrozenMixer view = FreezeMixer(*live);
    EXPECT_FALSE(live->voices[0].released);
    EXPECT_TRUE(live->voices[0].samplesLeft.empty());
    EXPECT_EQ(view->mixer->voices[0].samplesLeft.size(), 480u);
    // Thawing does not wait for the owners: the view still exists here, yet its voices are left
    // empty.
    ThawMixer(*view);
    EXPECT_EQ(live->voices[0].samplesLeft.size(), 480u);
    EXPECT_TRUE(view->mixer->voices[0].samplesLeft.empty());
}

TEST_F(FrozenMixerViewTest, ReleasedAudioStaysWithTheVoicesTheWindowRefills) {
    live->voices.push_back(FrozenTestVoice(9, 240, 0.75f));
    live->voices.push_back(FrozenTestVoice(10, 120, 0.125f));
    live->voices[1].isScatterMix = true;  // a refill could not retune it
    live->voices[2].blockIndex = -1;      // its layer is gone
    live->voices[3].streamed = true;      // plays from its source, which the window leaves alone
    live->voices.push_back(FrozenTestVoice(11, 60, 0.0625f));
    // Voice 7 lies a few seconds on from the playhead; voice 11 at it, where a play starts at once.
    live->Seek(20.0);
    live->voices[0].placedStart = 23.0f;
    live->voices[4].placedStart = 21.0f;
    // Voice 0 now spans 23.0 to 23.5 s and voice 4 spans 21.0 to 21.5 s, so with the playhead at
    // 20 both are still to come. Only the one 3 s ahead gives up its audio; 1 s ahead is too near.
    for (CachedAudio& v : live->voices) v.duration = 0.5f;
    FrozenMixer view = FreezeMixer(*live);
    ReleaseFrozenAudio(*view);
    EXPECT_TRUE(view->mixer->voices[0].samplesLeft.empty());
    EXPECT_TRUE(view->mixer->voices[0].samplesRight.empty());
    EXPECT_EQ(view->mixer->voices[1].samplesLeft.size(), 960u);
    ThawMixer(*view);
    EXPECT_TRUE(live->voices[0].released);
    EXPECT_TRUE(live->voices[0].samplesLeft.empty() && live->voices[0].samplesRight.empty());
    // Sizes expected for voices 1 to 4, hence the index i - 1. Each of them is spared for a
    // different reason.
    const size_t kept[] = {960, 240, 120, 60};
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(live->voices[i].samplesLeft.size(), kept[i - 1]) << i;
        EXPECT_FALSE(live->voices[i].released) << i;
    }
}

}  // namespace
