/*
 * Checks how the mixer's voice gains are balanced: loudness normalisation, at most unit power
 * within each event, and, in a full rebalance, headroom for voices that sound at the same time.
 * The work runs in two steps: ComputeRebalancedGains works out measures and gains without touching
 * the voices, and ApplyRebalancedGains writes them only if the voice count still fits.
 * RebalanceVoices does the whole in one call, and must not hold the engine mutex while it
 * measures.
 */
#include "engine/VoiceRebalance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/EngineCalls.h"
#include "library/Loudness.h"
#include "tests/engine/LockHoldProbe.h"

namespace {
// A voice already measured, so the normalisation leaves its normGain at 1
// when the engine's switch is off.
CachedAudio RebalanceVoice(int event, float gain, float start = 0.0f, float duration = 1.0f, float peak = 1.0f) {
    CachedAudio v;
    v.eventIndex = event;
    v.gain = v.baseGain = gain;
    v.placedStart = start;
    v.duration = duration;
    v.loudness = -20.0f;
    v.peak = 0.5f;
    // The headroom looks at this overview, not at v.peak, so the peak argument sets only what the
    // voice adds there. One column that is not zero is enough.
    std::vector<float> columns(kOverviewColumns, 0.0f);
    columns[100] = peak;
    v.overviewPeak.Assign(columns);
    return v;
}

struct Rebalance : ::testing::Test {
    AudioMixerState engine;
    // Normalisation is off so that the expected gains follow from the power and headroom rules
    // alone; tests that need it switch it on.
    void SetUp() override { engine.normalizeLoudness = false; }
    std::vector<float> Gains() const {
        std::vector<float> g;
        for (const CachedAudio& v : engine.voices) g.push_back(v.gain);
        return g;
    }
};

TEST_F(Rebalance, EventVoicesCarryAtMostUnitPower) {
    struct Case {
        std::vector<CachedAudio> voices;
        std::vector<float> gains;
    };
    CachedAudio muted = RebalanceVoice(0, 1.0f);
    muted.muted = true;
    CachedAudio scatter = RebalanceVoice(0, 1.0f);
    scatter.isScatterMix = true;
    // Two gains of 1 have power 2, so each is divided by sqrt(2); two of 0.6 have 0.72 and stay. A
    // muted voice adds no power but is scaled with its event, ready to be unmuted. A scatter mix
    // is neither counted nor scaled. Each event is balanced by itself, and a voice without an
    // event keeps even a gain of 3.
    const Case cases[] = {
        {{RebalanceVoice(0, 1.0f), RebalanceVoice(0, 1.0f)}, {0.70710677f, 0.70710677f}},
        {{RebalanceVoice(0, 0.6f), RebalanceVoice(0, 0.6f)}, {0.6f, 0.6f}},
        {{RebalanceVoice(0, 1.0f), RebalanceVoice(0, 1.0f), muted}, {0.70710677f, 0.70710677f, 0.70710677f}},
        {{RebalanceVoice(0, 1.0f), RebalanceVoice(0, 1.0f), scatter}, {0.70710677f, 0.70710677f, 1.0f}},
        {{RebalanceVoice(0, 1.0f), RebalanceVoice(1, 1.0f), RebalanceVoice(-1, 3.0f)}, {1.0f, 1.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        engine.voices = c.voices;
        engine.RebalanceVoices(false);
        const std::vector<float> gains = Gains();
        ASSERT_EQ(gains.size(), c.gains.size());
        for (size_t i = 0; i < gains.size(); ++i) EXPECT_FLOAT_EQ(gains[i], c.gains[i]) << i;
    }
}

TEST_F(Rebalance, IncrementalStartsFromTheGainAndFullFromTheBaseGain) {
    // An overview peak of 0.01 keeps the headroom rule out of this test.
    engine.voices = {RebalanceVoice(0, 1.0f, 0.0f, 1.0f, 0.01f)};
    engine.voices[0].gain = 0.5f;
    engine.RebalanceVoices(false);
    EXPECT_FLOAT_EQ(engine.voices[0].gain, 0.5f);
    engine.RebalanceVoices(true);
    EXPECT_FLOAT_EQ(engine.voices[0].gain, 1.0f);
}

TEST_F(Rebalance, FullRebalanceKeepsSimultaneousPeaksUnderTheHeadroom) {
    // Two voices of different events sounding together: worst 2 > 0.7.
    engine.voices = {RebalanceVoice(0, 1.0f), RebalanceVoice(1, 1.0f), RebalanceVoice(2, 1.0f, 5.0f)};
    engine.RebalanceVoices(true);
    // The scale is 0.7 / 2 = 0.35 and goes to all voices, even the one at 5 s that overlaps
    // nothing, so the balance between events is kept.
    for (float g : Gains()) EXPECT_FLOAT_EQ(g, 0.35f);

    // Listed out of time order: only the two that overlap add up.
    engine.voices = {RebalanceVoice(0, 1.0f, 5.0f), RebalanceVoice(1, 1.0f, 0.5f), RebalanceVoice(2, 1.0f, 0.0f)};
    engine.RebalanceVoices(true);
    // The last two overlap from 0.5 s to 1 s. Adding all three would give 0.7 / 3 instead.
    for (float g : Gains()) EXPECT_FLOAT_EQ(g, 0.35f);

    // One after the other they do not add up.
    engine.voices = {RebalanceVoice(0, 1.0f, 0.0f, 1.0f, 0.5f), RebalanceVoice(1, 1.0f, 2.0f, 1.0f, 0.5f)};
    engine.RebalanceVoices(true);
    // Each peak of 0.5 fits under 0.7; added up, 1.0 would bring both gains down to 0.7.
    EXPECT_EQ(Gains(), (std::vector<float>{1.0f, 1.0f}));

    // Back to back, the end on a sweep step (0.125 s + 200 x 20 ms = 4.125 s):
    // the first has ended when the second starts, so they never sound together.
    engine.voices = {RebalanceVoice(0, 1.0f, 0.125f, 4.0f, 0.5f), RebalanceVoice(1, 1.0f, 4.125f, 1.0f, 0.5f)};
    engine.RebalanceVoices(true);
    EXPECT_EQ(Gains(), (std::vector<float>{1.0f, 1.0f}));

    // A low master fader raises the ceiling: 0.7 / 0.1 = 7.
    engine.masterGain = 0.05f;
    engine.voices = {RebalanceVoice(0, 1.0f), RebalanceVoice(1, 1.0f), RebalanceVoice(2, 1.0f),
                     RebalanceVoice(3, 1.0f), RebalanceVoice(4, 1.0f), RebalanceVoice(5, 1.0f),
                     RebalanceVoice(6, 1.0f), RebalanceVoice(7, 1.0f)};
    engine.RebalanceVoices(true);
    // Eight peaks of 1 add up to 8, just over the ceiling of 7, so the scale is 7 / 8.
    for (float g : Gains()) EXPECT_FLOAT_EQ(g, 7.0f / 8);
}

TEST_F(Rebalance, HeadroomWeighsGroupAndEventGainsAndSkipsMutedVoices) {
    CachedAudio loud = RebalanceVoice(0, 1.0f);
    loud.group = 40;  // counts as the last group
    engine.eventGains = {2.0f};
    CachedAudio muted = RebalanceVoice(1, 1.0f);
    muted.muted = true;
    engine.groupGains[15] = 0.5f;
    // An all-zero overview counts as peak 0.001 (its normGain undoes its base gain).
    engine.voices = {loud, muted, RebalanceVoice(2, 0.35f, 0.5f, 1.0f, 0.0f)};
    engine.RebalanceVoices(true);
    // The loud voice weighs 1 x 2 (event) x 0.5 (group 15) = 1, and the silent one, which overlaps
    // it, adds 0.001. The muted voice is not in the sum but is scaled like the others.
    const float scale = 0.7f / (1.0f + 0.001f);
    EXPECT_FLOAT_EQ(engine.voices[0].gain, scale);
    EXPECT_FLOAT_EQ(engine.voices[1].gain, scale);
    EXPECT_FLOAT_EQ(engine.voices[2].gain, 0.35f * scale);
}

TEST_F(Rebalance, EmptyEngineIsStillMarkedReady) {
    // Even without voices the serial goes up and the ready flag is set, so whoever waits for
    // either is not left waiting.
    const int32_t serial = engine.voiceSerial.load();
    EngineCallRecorder recorder;
    engine.RebalanceVoices(true);
    EXPECT_EQ(engine.voiceSerial.load(), serial + 1);
    EXPECT_TRUE(engine.voicesReady.load());
    EXPECT_EQ(recorder.log.rebalances, 1);
}

TEST_F(Rebalance, GainsAreWrittenOnlyWhileTheVoiceCountIsUnchanged) {
    engine.normalizeLoudness = true;  // so that the norm gains change too
    engine.voices = {RebalanceVoice(0, 1.0f), RebalanceVoice(0, 1.0f)};
    // The result holds one gain for each voice by position, so it fits only a list of the same
    // length. A refused result writes nothing, neither gains nor norm gains, and can still be
    // applied once the count fits again.
    const RebalancedVoices gains = ComputeRebalancedGains(engine, false);
    engine.voices.push_back(RebalanceVoice(1, 1.0f));
    EXPECT_FALSE(ApplyRebalancedGains(engine, gains));
    EXPECT_EQ(Gains(), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    for (const CachedAudio& v : engine.voices) EXPECT_EQ(v.normGain, 1.0f);
    engine.voices.pop_back();
    EXPECT_TRUE(ApplyRebalancedGains(engine, gains));
    EXPECT_FLOAT_EQ(engine.voices[1].gain, 0.70710677f);
    EXPECT_NE(engine.voices[1].normGain, 1.0f);
}

TEST_F(Rebalance, ComputingWritesNothingAndApplyingWritesMeasuresNormsAndGainsAtOnce) {
    constexpr int kRate = 48000;
    engine.sampleRate = kRate;
    engine.normalizeLoudness = true;
    engine.groupTargetLufs[0] = -20.0f;
    CachedAudio v = RebalanceVoice(0, 1.0f);
    // This loudness and a peak of -1 mark the voice as not measured; the other two voices keep the
    // measures they came with.
    v.loudness = kVoiceNotMeasuredLufs;
    v.peak = -1.0f;
    v.length = kRate;
    v.samplesLeft.resize(kRate);
    for (int i = 0; i < kRate; ++i) v.samplesLeft[i] = 0.05f * std::sin(0.03f * static_cast<float>(i));
    engine.voices = {v, RebalanceVoice(0, 1.0f), RebalanceVoice(1, 0.5f)};
    AudioMixerState alone;  // the same voices normalised in place, the way the measures were always written
    alone.sampleRate = kRate;
    alone.normalizeLoudness = true;
    alone.groupTargetLufs[0] = -20.0f;
    alone.voices = engine.voices;
    // Works on a copy taken before any measuring, as the reference for the exact comparisons
    // below.
    NormalizeEventVoices(alone, MeasureUnmeasuredVoices(alone));

    // The new measures stay in the result as well, not only the gains, so the voice still looks
    // unmeasured until the result is applied.
    const RebalancedVoices r = ComputeRebalancedGains(engine, true);
    EXPECT_EQ(engine.voices[0].loudness, kVoiceNotMeasuredLufs);
    EXPECT_EQ(engine.voices[0].peak, -1.0f);
    for (const CachedAudio& voice : engine.voices) EXPECT_EQ(voice.normGain, 1.0f);
    EXPECT_EQ(Gains(), (std::vector<float>{1.0f, 1.0f, 0.5f}));

    ASSERT_TRUE(ApplyRebalancedGains(engine, r));
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        EXPECT_EQ(engine.voices[i].loudness, alone.voices[i].loudness) << i;
        EXPECT_EQ(engine.voices[i].peak, alone.voices[i].peak) << i;
        EXPECT_EQ(engine.voices[i].normGain, alone.voices[i].normGain) << i;
        EXPECT_EQ(engine.voices[i].gain, r.gains[i]) << i;
    }
    EXPECT_NE(engine.voices[0].normGain, 1.0f);
    EXPECT_NEAR(engine.voices[0].peak, 0.05f, 1e-4f);
}

TEST_F(Rebalance, ScatterMixesAreNormalisedThroughTheirMixGain) {
    engine.normalizeLoudness = true;
    engine.groupTargetLufs[2] = -24.0f;
    CachedAudio mix = RebalanceVoice(0, 1.0f);
    mix.isScatterMix = true;
    mix.scatterMixGain = 0.5f;
    mix.group = 2;
    // The stored loudness is about -32 LUFS, as the mix gain of 0.5 has already taken off 6 dB.
    // From -26 to the target of -24 takes 2 dB, a factor of 1.259; dividing by 0.5 to undo the mix
    // gain gives a normGain of about 2.518.
    mix.loudness = -26.0f - 20 * std::log10(2.0f);  // -26 LUFS before the mix gain
    mix.peak = 0.05f;
    engine.voices = {mix};
    engine.RebalanceVoices(false);
    EXPECT_NEAR(engine.voices[0].normGain, std::pow(10.0f, 2.0f / 20) / 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(engine.voices[0].gain, 1.0f);
}

TEST_F(Rebalance, UnmeasuredVoicesAreMeasuredWithoutHoldingTheEngineMutex) {
    // Two long stereo voices reach the rebalance unmeasured, as after scale
    // tuning; the audio thread must not be locked out while they are measured.
    constexpr int kRate = 48000;
    // 40 s at 48 kHz is 1,920,000 frames in each channel, enough for the measuring to take up most
    // of the call.
    constexpr int kFrames = 40 * kRate;
    engine.sampleRate = kRate;
    for (int k = 0; k < 2; ++k) {
        CachedAudio v = RebalanceVoice(k, 1.0f);
        v.loudness = kVoiceNotMeasuredLufs;
        v.peak = -1.0f;
        v.length = kFrames;
        v.samplesLeft.resize(kFrames);
        for (int i = 0; i < kFrames; ++i) v.samplesLeft[i] = 0.25f * std::sin(0.05f * static_cast<float>(i % 4000));
        v.samplesRight = v.samplesLeft;
        engine.voices.push_back(std::move(v));
    }
    const lockprobe::Hold hold = lockprobe::Measure(engine.engineMutex, [&] { engine.RebalanceVoices(true); });
    const CachedAudio& v = engine.voices[0];
    EXPECT_NEAR(v.loudness, IntegratedLoudness(v.samplesLeft.data(), v.samplesRight.data(), kFrames, kRate), 1e-3f);
    EXPECT_NEAR(v.peak, 0.25f, 1e-3f);
    // The limit is a share of the call's own time, so it does not depend on the speed of the
    // machine: no single hold of the mutex may last a quarter of the call.
    EXPECT_LT(hold.longestHeldMs, 0.25 * hold.callMs) << hold.longestHeldMs << " of " << hold.callMs << " ms";
}

}  // namespace
