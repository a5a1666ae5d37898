/*
 * Checks two steps that pass edits on to the engine: a live rate change for an event's voices, and
 * the gain and fades a voice gets on export. A rate is staged in pending fields while playing, for
 * the audio thread to take over, and goes straight into the live fields while stopped. Export
 * values are computed from the voice together with the engine's fade and event gain tables, which
 * may lack an entry for it.
 */
#include "engine/EditHandOff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/EventRenderQueue.h"

namespace {

class SetEventLiveRateTest : public ::testing::Test {
protected:
    void SetUp() override {
        model_.events.resize(2);
        ResultBlock layer;
        // The layer now starts at 2.5 s while its voice was rendered at 2.0 s. This difference is
        // the shift of 0.5 expected below.
        layer.eventIdx = 1;
        layer.startTime = 2.5f;
        layer.duration = 1.5f;
        model_.blocks.push_back(layer);
        CachedAudio voice;
        voice.eventIndex = 1;
        voice.startTime = 2.0f;
        engine_.voices = {voice, CachedAudio{}};
        // The queue is global, so an event number left by another test would hide whether this one
        // set it.
        GetEventRenderQueue().liveRateEvent.store(-1);
    }
    ProjectModel model_;
    AudioMixerState engine_;
};

TEST_F(SetEventLiveRateTest, StagesTheRateWithinAQuarterAndFourTimesTheVoicesOwn) {
    struct Case {
        float rate;
        float pitchRate;
        float staged;
    };
    engine_.playing.store(true);
    // The staged rate is the requested rate divided by the voice's own, then limited to 0.25 to 4:
    // 3 / 2 gives 1.5, and 8 / 1 is cut to 4. A negative own rate is not usable and counts as 1,
    // so 3 stays 3.
    for (const Case& c : {Case{8.0f, 1.0f, 4.0f}, Case{0.1f, 1.0f, 0.25f}, Case{3.0f, 2.0f, 1.5f},
                          Case{3.0f, -1.0f, 3.0f}}) {
        engine_.voices[0].pitchRate = c.pitchRate;
        SetEventLiveRate(model_, engine_, 1, c.rate);
        const CachedAudio& v = engine_.voices[0];
        EXPECT_FLOAT_EQ(v.pendingRate, c.staged) << c.rate << " " << c.pitchRate;
        EXPECT_TRUE(v.liveRate);
        EXPECT_FALSE(v.liveApplied);  // the audio thread takes it over while playing
        EXPECT_DOUBLE_EQ(v.pendingShift, 0.5);
        EXPECT_FLOAT_EQ(v.pendingLength, 1.5f);
    }
    EXPECT_FALSE(engine_.voices[1].liveRate);  // another event's voice
    EXPECT_EQ(GetEventRenderQueue().liveRateEvent.load(), 1);
}

TEST_F(SetEventLiveRateTest, WhileStoppedTheRateAppliesAtOnce) {
    // No audio thread takes over staged values while stopped, so the call itself must fill rate,
    // shift and liveLength.
    SetEventLiveRate(model_, engine_, 1, 2.0f);
    const CachedAudio& v = engine_.voices[0];
    EXPECT_TRUE(v.liveApplied);
    EXPECT_DOUBLE_EQ(v.rate, 2.0);
    EXPECT_DOUBLE_EQ(v.shift, 0.5);
    EXPECT_FLOAT_EQ(v.liveLength, 1.5f);
}

TEST_F(SetEventLiveRateTest, ABadRateOrEventOrLayerChangesNothing) {
    SetEventLiveRate(model_, engine_, 1, std::numeric_limits<float>::quiet_NaN());
    // The model has two events, so index 2 is just past the end.
    SetEventLiveRate(model_, engine_, 2, 2.0f);
    SetEventLiveRate(model_, engine_, 0, 2.0f);  // an event without layers
    // The rate and event are valid here; the infinite start alone must stop the change before the
    // voice or the queue is touched.
    model_.blocks[0].startTime = std::numeric_limits<float>::infinity();
    SetEventLiveRate(model_, engine_, 1, 2.0f);
    EXPECT_FALSE(engine_.voices[0].liveRate);
    EXPECT_EQ(GetEventRenderQueue().liveRateEvent.load(), -1);
}

TEST(ComputeVoiceExportGain, FadesAreBoundedByTheVoicesLength) {
    struct Case {
        float duration;
        std::vector<float> fadeIn, fadeOut;
        bool syncTransient;
        float syncOffset;
        float expectIn, expectOut;
    };
    // A fade is at most 45% of the duration: 0.6 becomes 0.45 for 1 s, and a 0.02 s voice gets
    // 0.009. Missing or NaN fades fall back to 0.015, and a fade-out of 0.001 is raised to that
    // value. A synced transient close to the start shortens the fade-in to 0.0015, below the usual
    // minimum, while the fade-out is unaffected.
    const Case cases[] = {
        {1.0f, {0.4f}, {0.6f}, false, 0.0f, 0.4f, 0.45f},
        {0.02f, {}, {}, false, 0.0f, 0.009f, 0.009f},
        {1.0f, {0.3f}, {0.1f}, true, 0.001f, 0.0015f, 0.1f},
        {1.0f, {std::nanf("")}, {0.001f}, false, 0.0f, 0.015f, 0.015f},
    };
    for (const Case& c : cases) {
        AudioMixerState engine;
        engine.voiceFadeIn = c.fadeIn;
        engine.voiceFadeOut = c.fadeOut;
        CachedAudio voice;
        voice.length = 100;
        voice.duration = c.duration;
        voice.syncTransient = c.syncTransient;
        voice.audioSyncOffset = c.syncOffset;
        voice.placedStart = 2.0f;
        voice.gain = 0.5f;
        const VoiceExportGain g = ComputeVoiceExportGain(voice, 0, engine, 0.8f, 48000, 1.5f);
        EXPECT_TRUE(g.active);
        EXPECT_NEAR(g.fadeIn, c.expectIn, 1e-6f) << c.duration;
        EXPECT_NEAR(g.fadeOut, c.expectOut, 1e-6f) << c.duration;
        EXPECT_FLOAT_EQ(g.gain, 0.4f);
        // The start is relative to the export's start: (2.0 - 1.5) * 48000 = 24000 frames.
        EXPECT_EQ(g.startFrame, 24000);
        EXPECT_FLOAT_EQ(g.invLength, 1.0f / c.duration);
        EXPECT_FLOAT_EQ(g.invRate, 1.0f / 48000.0f);
    }
}

TEST(ComputeVoiceExportGain, MutedEmptyOrSilentVoicesAreInactive) {
    AudioMixerState engine;
    CachedAudio voice;
    voice.length = 100;
    voice.duration = 1.0f;
    // Index 3 has no entry in the engine's fade tables, which must not make the voice inactive.
    EXPECT_TRUE(ComputeVoiceExportGain(voice, 3, engine, 1.0f, 48000, 0.0f).active);
    const VoiceExportGain silent = ComputeVoiceExportGain(voice, 3, engine, 0.0f, 48000, 0.0f);
    EXPECT_FALSE(silent.active);
    EXPECT_EQ(silent.fadeIn, 0.0f);
    voice.muted = true;
    EXPECT_FALSE(ComputeVoiceExportGain(voice, 3, engine, 1.0f, 48000, 0.0f).active);
    voice.muted = false;
    // The duration is still 1 s, so the zero sample length alone makes the voice inactive.
    voice.length = 0;
    EXPECT_FALSE(ComputeVoiceExportGain(voice, 3, engine, 1.0f, 48000, 0.0f).active);
}

TEST(ComputeVoiceExportGain, TheEventsGainComesFromTheEnginesTableOnceAndNotIntoAComp) {
    AudioMixerState engine;
    engine.eventGains = {1.0f, 0.5f};
    CachedAudio voice;
    voice.length = 100;
    voice.duration = 1.0f;
    voice.normGain = 0.8f;
    voice.gain = 0.5f;
    // Event 1 halves the gain: 0.8 * 0.5 * 0.5 = 0.2. Events 7 and -1 lie outside the table and
    // count as gain 1. A voice that already carries the event's gain must not have it applied
    // twice, so the last case stays at 0.4.
    struct Case {
        int32_t event;
        bool comp;
        float gain;
    } cases[] = {{1, false, 0.8f * 0.5f * 0.5f}, {0, false, 0.8f * 0.5f}, {7, false, 0.8f * 0.5f},
                 {-1, false, 0.8f * 0.5f}, {1, true, 0.8f * 0.5f}};
    for (const Case& c : cases) {
        voice.eventIndex = c.event;
        voice.carriesEventGain = c.comp;
        EXPECT_FLOAT_EQ(VoiceOwnExportGain(voice, engine), c.gain) << c.event << c.comp;
        EXPECT_FLOAT_EQ(ComputeVoiceExportGain(voice, 0, engine, 0.5f, 48000, 0.0f).gain, c.gain * 0.5f);
    }
}

}  // namespace
