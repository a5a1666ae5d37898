/*
 * Changes the mixer in the moment between a voice's re-render and its takeover, and checks that a
 * render which no longer fits is dropped. MaterialiseRenderedHookForTests supplies that moment:
 * the hook gets the mixer and the voice's index and alters either the voice or the sample rate.
 * Two pending voices are used, so one can be rebuilt while the other takes its render as usual.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "delivery/ExportRunReport.h"
#include "delivery/render/ExportVoiceMaterialise.h"
#include "engine/AudioMixerState.h"

namespace {

constexpr int kRebuiltRate = 48000;
constexpr int32_t kRebuiltUid = 777;

// What the engine leaves in voice 0 when it rebuilds it during the re-render:
// a voice for another layer, still waiting for its own render.
void RebuildFirstVoice(AudioMixerState& mixer, size_t voice) {
    if (voice != 0) return;
    // The voices are changed under the engine's mutex, so the hook must be called without that
    // mutex held, or this would deadlock.
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    CachedAudio& v = mixer.voices[0];
    v.blockUid = kRebuiltUid;
    v.samplesLeft.assign(7, 0.25f);
}

struct MaterialiseRebuiltVoiceTest : ::testing::Test {
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    std::vector<ResultBlock> layers;
    void SetUp() override {
        mixer->sampleRate.store(kRebuiltRate);
        ResetExportRunReport();
        for (int32_t i = 0; i < 2; ++i) {
            ResultBlock layer;
            // The uid matches the blockUid of the voice below, which ties voice and layer together
            // until the hook changes it.
            layer.uid = 600 + i;
            layer.duration = 0.5f;
            layer.filepath = "/nonexistent/tessaloom/rebuilt/gone.wav";
            layers.push_back(layer);
            CachedAudio voice;
            voice.blockIndex = i;
            voice.blockUid = 600 + i;
            voice.released = true;  // pending: waits for its render
            // A placeholder of 100 samples. Half a second at 48000 Hz is 24000, so the length
            // alone tells whether a voice took its render.
            voice.samplesLeft.assign(100, 0.0f);
            mixer->voices.push_back(voice);
        }
    }
    void TearDown() override {
        // The hook is global and would otherwise run in later tests.
        MaterialiseRenderedHookForTests() = nullptr;
        ResetExportRunReport();
    }
};

TEST_F(MaterialiseRebuiltVoiceTest, AVoiceRebuiltDuringItsRenderKeepsTheEnginesVersion) {
    MaterialiseRenderedHookForTests() = RebuildFirstVoice;
    MaterialiseExportVoices(*mixer, layers, nullptr, nullptr);
    const CachedAudio& rebuilt = mixer->voices[0];
    EXPECT_EQ(rebuilt.blockUid, kRebuiltUid);
    // Seven samples of 0.25 match neither the placeholder nor a render, so they can only come from
    // the hook.
    EXPECT_EQ(rebuilt.samplesLeft, std::vector<float>(7, 0.25f)) << "the stale render replaced the engine's voice";
    EXPECT_TRUE(rebuilt.released) << "the rebuilt voice still waits for its own render";
    const CachedAudio& unchanged = mixer->voices[1];
    EXPECT_FALSE(unchanged.released) << "the unchanged voice took its render";
    EXPECT_NE(unchanged.samplesLeft.size(), 100u);
}

TEST_F(MaterialiseRebuiltVoiceTest, AVoiceAtAnotherRateAfterTheRenderKeepsTheEnginesVersion) {
    // The layers and voices stay as they were; the new rate alone makes both finished renders
    // unfit.
    MaterialiseRenderedHookForTests() = [](AudioMixerState& mixer, size_t) { mixer.sampleRate.store(44100); };
    MaterialiseExportVoices(*mixer, layers, nullptr, nullptr);
    for (const CachedAudio& v : mixer->voices) {
        EXPECT_TRUE(v.released) << "a render at the old rate was taken over";
        EXPECT_EQ(v.samplesLeft.size(), 100u);
    }
}

}  // namespace
