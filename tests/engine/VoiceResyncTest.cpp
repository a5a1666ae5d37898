/*
 * Exercises ResyncVoicesToLayerList, which brings the mixer's voices back in line with the model's
 * layers after an edit. A voice finds its layer by blockUid; it then takes over the layer's
 * position, gain and event settings, or is dropped when the layer is gone or no longer matches the
 * rendered length. Clip voices can stay and be stretched instead, with the wanted rate and length
 * left in pendingRate and pendingLength. Fades and other per-voice data live in lists parallel to
 * engine.voices, so an index must mean the same voice in all of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceLayerSync.h"
#include "library/SourceAudioCaches.h"

namespace {

constexpr int kResyncRate = 48000;

// A voice rendered from a one-second layer at the test rate.
CachedAudio RenderedVoice(int32_t uid, int32_t eventIdx, float start) {
    CachedAudio v;
    v.blockUid = uid;
    v.eventIndex = eventIdx;
    v.startTime = start;
    v.placedStart = start;
    v.duration = 1.0f;
    v.renderFrames = kResyncRate;
    v.length = kResyncRate;
    v.samplesLeft.assign(static_cast<size_t>(kResyncRate), 0.25f);
    return v;
}

// Leaves uid alone: the tests read it from model.blocks once the list is in place and give it to
// the voice that should match.
ResultBlock ResyncLayer(int32_t eventIdx, float start, float duration) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.startTime = start;
    layer.duration = duration;
    layer.filepath = "a.wav";
    return layer;
}

TEST(ResyncVoicesToLayerList, MovedLayersKeepTheirAudioResizedOnesLoseTheirVoice) {
    ProjectModel model;
    model.events.resize(2);
    model.blocks = {ResyncLayer(0, 3.0f, 1.0f), ResyncLayer(1, 5.0f, 1.5f)};
    // The offset moves placedStart but not startTime: 3.0 + 0.1 = 3.1.
    model.blocks[0].deconOffset = 0.1f;
    model.blocks[0].group = 3;
    AudioMixerState engine;
    // The first voice's layer is gone; the third's was lengthened.
    engine.voices = {RenderedVoice(-5, 0, 0.0f), RenderedVoice(model.blocks[0].uid, 0, 1.0f),
                     RenderedVoice(model.blocks[1].uid, 1, 5.0f)};
    engine.voiceFadeIn = {0.1f, 0.2f, 0.3f};
    engine.voiceFadeOut = {0.4f, 0.5f, 0.6f};

    EXPECT_TRUE(ResyncVoicesToLayerList(engine, model, kResyncRate).empty());

    ASSERT_EQ(engine.voices.size(), 1u);
    const CachedAudio& v = engine.voices[0];
    EXPECT_EQ(v.blockUid, model.blocks[0].uid);
    EXPECT_EQ(v.blockIndex, 0);
    EXPECT_EQ(v.group, 3);
    EXPECT_FLOAT_EQ(v.startTime, 3.0f);
    EXPECT_FLOAT_EQ(v.placedStart, 3.1f);
    EXPECT_EQ(v.samplesLeft.size(), static_cast<size_t>(kResyncRate));
    EXPECT_EQ(engine.voiceFadeIn, std::vector<float>{0.2f});
    EXPECT_EQ(engine.voiceFadeOut, std::vector<float>{0.5f});
}

TEST(ResyncVoicesToLayerList, GainFollowsWeightExceptForScatter) {
    struct Case {
        // A high weight lowers the gain: 0.775 gives 0.85, halfway between 1.0 and the 0.7 reached
        // at 0.85, and 1.0 still gives 0.7. ProcScatter keeps factor 1.0 even at 0.9.
        float weight;
        int32_t procMode;
        float factor;
    } cases[] = {{0.85f, ProcPlain, 0.7f}, {0.775f, ProcPlain, 0.85f}, {0.9f, ProcScatter, 1.0f},
                 {0.5f, ProcPlain, 1.0f},  {1.0f, ProcFill, 0.7f}};
    for (const Case& c : cases) {
        ProjectModel model;
        model.events.resize(1);
        model.blocks = {ResyncLayer(0, 0.0f, 1.0f)};
        ResultBlock& layer = model.blocks[0];
        layer.weight = c.weight;
        layer.procMode = c.procMode;
        layer.layerGain = 0.5f;
        layer.userVolume = 0.8f;
        AudioMixerState engine;
        engine.voices = {RenderedVoice(layer.uid, 0, 0.0f)};
        // A stale gain, to prove it is recomputed from layerGain * userVolume = 0.4 and not
        // scaled; for weight 0.85 that makes 0.7 * 0.4 = 0.28.
        engine.voices[0].gain = 9.0f;
        ResyncVoicesToLayerList(engine, model, kResyncRate);
        EXPECT_NEAR(engine.voices[0].gain, c.factor * 0.4f, 1e-6) << c.weight;
        EXPECT_NEAR(engine.voices[0].baseGain, c.factor * 0.4f, 1e-6) << c.weight;
    }
}

TEST(ResyncVoicesToLayerList, EventSettingsReachTheVoice) {
    ProjectModel model;
    model.events.resize(2);
    SyncEvent& e = model.events[1];
    e.gain = 0.6f;
    e.reverbSend = 0.3f;
    e.muted = true;
    e.panX = 0.5f;
    // Event 7 does not exist in a list of two, so the second layer points at nothing. Both voices
    // start out on event 0.
    model.blocks = {ResyncLayer(1, 0.0f, 1.0f), ResyncLayer(7, 0.0f, 1.0f)};
    AudioMixerState engine;
    engine.voices = {RenderedVoice(model.blocks[0].uid, 0, 0.0f), RenderedVoice(model.blocks[1].uid, 0, 0.0f)};
    // Both start with a real curve, so the null expected below can only come from the resync. The
    // pointer aims into model.events and would dangle if that list were reallocated.
    for (CachedAudio& v : engine.voices) v.intensityCurve = &model.events[0].intensity;

    ResyncVoicesToLayerList(engine, model, kResyncRate);

    const CachedAudio& v = engine.voices[0];
    EXPECT_EQ(v.eventIndex, 1);
    EXPECT_FLOAT_EQ(engine.EventGainOf(v), 0.6f);
    EXPECT_FLOAT_EQ(v.reverbSend, 0.3f);
    EXPECT_TRUE(v.muted);
    EXPECT_EQ(v.intensityCurve, &model.events[1].intensity);
    // Placed as a render of the event would place it.
    CachedAudio placed;
    ComputeVoicePan(placed, &e);
    EXPECT_FLOAT_EQ(v.panX, placed.panX);
    EXPECT_FLOAT_EQ(v.panAzimuth, placed.panAzimuth);
    // A voice of an event that is gone keeps no curve.
    EXPECT_EQ(engine.voices[1].intensityCurve, nullptr);
    EXPECT_FALSE(engine.voices[1].muted);
}

TEST(ResyncVoicesToLayerList, ClipVoicesStretchUntilTheyRenderAgain) {
    ProjectModel model;
    model.events.resize(1);
    model.events[0].shape = ShapeClip;
    model.blocks = {ResyncLayer(0, 2.0f, 2.0f), ResyncLayer(0, 6.0f, 1.0f)};
    model.blocks[0].fadeIn = 0.05f;
    model.blocks[0].fadeOut = 0.25f;
    // Twelve semitones double the rate: 2^(12 / 12) = 2, the pendingRate expected at the end.
    model.blocks[0].pitchVarShift = 12.0f;
    AudioMixerState engine;
    // The first voice plays its layer's source; the second's source changed.
    engine.voices = {RenderedVoice(model.blocks[0].uid, 0, 2.0f), RenderedVoice(model.blocks[1].uid, 0, 6.0f)};
    engine.voices[0].renderFrames = -1;
    // The key is taken after the layer's fields are set, so it matches the layer as the resync
    // sees it; the key of 1 below stands for another source.
    engine.voices[0].sourceKey = SourceKey::Hash(model.blocks[0]);
    engine.voices[1].sourceKey = 1;
    engine.voiceFadeIn = {0.0f, 0.0f};
    engine.voiceFadeOut = {0.0f, 0.0f};

    // Unchanged and not stretched: nothing to render.
    EXPECT_EQ(ResyncVoicesToLayerList(engine, model, kResyncRate), (std::vector<int32_t>{0, 0}));
    EXPECT_FALSE(engine.voices[0].liveRate);
    EXPECT_FLOAT_EQ(engine.voiceFadeIn[0], 0.05f);
    EXPECT_FLOAT_EQ(engine.voiceFadeOut[0], 0.25f);
    const CachedAudio& changed = engine.voices[1];
    EXPECT_TRUE(changed.liveRate);
    EXPECT_FLOAT_EQ(changed.pendingRate, 1.0f);
    EXPECT_FLOAT_EQ(changed.pendingLength, 1.0f);

    // A stretched voice whose layer moved keeps its place in the source.
    engine.voices[0].liveRate = true;
    // The layer is about to start one second earlier, at 1.0 instead of 2.0, so the shift grows by
    // that second: 0.5 + 1.0 = 1.5. The rate of 2 does not enter into it.
    engine.voices[0].shift = 0.5;
    model.blocks[0].startTime = 1.0f;
    EXPECT_EQ(ResyncVoicesToLayerList(engine, model, kResyncRate), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(engine.voices[0].shift, 1.5);
    EXPECT_FLOAT_EQ(engine.voices[0].pendingRate, 2.0f);
    EXPECT_FLOAT_EQ(engine.voices[0].pendingLength, 2.0f);
}


TEST(ResyncVoicesToLayerList, DroppingAVoiceKeepsEveryParallelListAligned) {
    ProjectModel model;
    model.events.resize(1);
    model.blocks = {ResyncLayer(0, 0.0f, 1.0f), ResyncLayer(0, 2.0f, 1.0f)};
    AudioMixerState engine;
    // The first voice's layer is gone; the entries of the other two must stay theirs.
    engine.voices = {RenderedVoice(-5, 0, 0.0f), RenderedVoice(model.blocks[0].uid, 0, 0.0f),
                     RenderedVoice(model.blocks[1].uid, 0, 2.0f)};
    engine.voiceFadeIn = {0.1f, 0.2f, 0.3f};
    engine.voiceFadeOut = {0.4f, 0.5f, 0.6f};
    // Distinct values show which entry was removed; index 0 has to go from all five lists.
    engine.voiceSideA = {10, 11, 12};
    engine.voiceSideB = {20, 21, 22};
    engine.voiceFolded = {0, 1, 0};

    ResyncVoicesToLayerList(engine, model, kResyncRate);

    ASSERT_EQ(engine.voices.size(), 2u);
    EXPECT_EQ(engine.voices[0].blockUid, model.blocks[0].uid);
    EXPECT_EQ(engine.voiceFolded, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(engine.voiceSideA, (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(engine.voiceSideB, (std::vector<int32_t>{21, 22}));
    EXPECT_EQ(engine.voiceFadeIn, (std::vector<float>{0.2f, 0.3f}));
    EXPECT_EQ(engine.voiceFadeOut, (std::vector<float>{0.5f, 0.6f}));
}

TEST(ResyncVoicesToLayerList, LengthsCompareAtTheRateTheVoiceWasRenderedFor) {
    // Rendered for a 48 kHz project while the device runs at 44.1 kHz.
    struct Case {
        float layerDuration;
        size_t voicesLeft;
    } cases[] = {{1.0f, 1u}, {1.5f, 0u}};
    for (const Case& c : cases) {
        ProjectModel model;
        model.events.resize(1);
        model.blocks = {ResyncLayer(0, 0.0f, c.layerDuration)};
        AudioMixerState engine;
        engine.voices = {RenderedVoice(model.blocks[0].uid, 0, 0.0f)};
        // One second rendered at 48000 is 48000 frames. Measured at the device's 44100, a
        // one-second layer would seem to need 44100 frames and lose its voice; renderRate prevents
        // that, while 1.5 s really differs and is dropped.
        engine.voices[0].renderRate = kResyncRate;
        ResyncVoicesToLayerList(engine, model, 44100);
        EXPECT_EQ(engine.voices.size(), c.voicesLeft) << c.layerDuration;
    }
}

}  // namespace
