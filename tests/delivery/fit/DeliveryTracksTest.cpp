/*
 * Checks how rendered voices are brought to the loudness target of their bus.
 * MatchVoicesToBusLoudness pairs voices with layers by uid, measures a voice that has no measure
 * yet, and writes the gain to both, with the layer's bus and track copied to the voice. Measuring
 * is split into collecting candidates and storing results, so a voice can change in between; a
 * result for a voice that did is thrown away.
 */
#include "delivery/fit/DeliveryTracks.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/AudioMixerState.h"

namespace {

constexpr int kLoudnessRate = 48000;

struct BusLoudness : ::testing::Test {
    BusLoudness() {
        mixer.Reset(kLoudnessRate, 0);
        mixer.normalizeLoudness = true;
        mixer.groupTargetLufs.fill(-24.0f);
    }
    // A measured voice of a new layer on bus 1.
    void AddVoice(float loudness, float peak) {
        ResultBlock layer;
        layer.group = 1;
        layer.track = 4;
        layers.push_back(layer);
        CachedAudio v;
        // The uid is the one link to the layer; bus and track are left unset for the matching to
        // fill in.
        v.blockUid = layer.uid;
        v.length = 100;
        v.samplesLeft.assign(100, 0.0f);
        v.loudness = loudness;
        v.peak = peak;
        mixer.voices.push_back(std::move(v));
    }
    AudioMixerState mixer;
    std::vector<ResultBlock> layers;
};

TEST_F(BusLoudness, EachVoiceIsBroughtToItsBusTargetWithinLimits) {
    struct Case {
        const char* what;
        float loudness, peak, gain;
    };
    // The target is -24. At -40 the gain is +16 dB, a factor of 6.31; a peak of 0.1 then reaches
    // 0.63, but 0.2 would reach 1.26, so that gain is held to 0.891 / 0.2 = 4.455. Gains are also
    // limited to +18 and -30 dB, and a silent voice stays at 1 instead of getting the full boost.
    const Case cases[] = {
        {"16 dB under", -40.0f, 0.1f, std::pow(10.0f, 16.0f / 20.0f)},
        {"16 dB under, peak above 0.141", -40.0f, 0.2f, 0.891f / 0.2f},
        {"25 dB over", 1.0f, 1.0f, std::pow(10.0f, -25.0f / 20.0f)},
        {"40 dB under: +18 dB only", -64.0f, 0.01f, std::pow(10.0f, 18.0f / 20.0f)},
        {"40 dB over: -30 dB only", 16.0f, 1.0f, std::pow(10.0f, -30.0f / 20.0f)},
        {"silent", -95.0f, 0.1f, 1.0f},
    };
    for (const Case& c : cases) AddVoice(c.loudness, c.peak);
    mixer.groupTargetLufs[1] = -24.0f;
    mixer.groupTargetLufs[0] = 0.0f;  // not the layers' bus
    mixer.foldActive = true;
    mixer.foldVoices.resize(1);
    MatchVoicesToBusLoudness(mixer, layers);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_NEAR(layers[i].normGain, cases[i].gain, 1e-3f * cases[i].gain);
        EXPECT_EQ(mixer.voices[i].normGain, layers[i].normGain);
        EXPECT_EQ(mixer.voices[i].group, 1);
        EXPECT_EQ(mixer.voices[i].track, 4);
    }
    // The delivery overlay's gains are stale: it is dropped.
    EXPECT_FALSE(mixer.foldActive);
    EXPECT_TRUE(mixer.foldVoices.empty());
}

TEST_F(BusLoudness, WithoutNormalisingEveryGainIsOne) {
    AddVoice(-40.0f, 0.1f);
    layers[0].normGain = 3.0f;
    mixer.normalizeLoudness = false;
    MatchVoicesToBusLoudness(mixer, layers);
    EXPECT_EQ(layers[0].normGain, 1.0f);
    EXPECT_EQ(mixer.voices[0].normGain, 1.0f);
}

TEST_F(BusLoudness, AVoiceOfNoListedLayerKeepsItsGainBusAndTrack) {
    AddVoice(-40.0f, 0.1f);
    // No layer has this uid, so the voice must stay untouched and the layer, now without a voice,
    // gets a gain of 1.
    mixer.voices[0].blockUid = layers[0].uid + 1000;
    mixer.voices[0].normGain = 0.5f;
    mixer.voices[0].group = 3;
    mixer.voices[0].track = 9;
    MatchVoicesToBusLoudness(mixer, layers);
    EXPECT_EQ(mixer.voices[0].normGain, 0.5f);
    EXPECT_EQ(mixer.voices[0].group, 3);
    EXPECT_EQ(mixer.voices[0].track, 9);
    EXPECT_EQ(layers[0].normGain, 1.0f);
}

TEST_F(BusLoudness, AnUnmeasuredVoiceIsMeasuredFirst) {
    AddVoice(kVoiceNotMeasuredLufs, -1.0f);
    CachedAudio& v = mixer.voices[0];
    v.length = kLoudnessRate;
    v.samplesLeft.resize(static_cast<size_t>(kLoudnessRate));
    // One second of a sine with a peak of 0.05, about -29 dB RMS and so quieter than the target,
    // which is why the gain must come out above 1.
    for (int i = 0; i < kLoudnessRate; ++i) v.samplesLeft[static_cast<size_t>(i)] = 0.05f * std::sin(0.13f * static_cast<float>(i));
    MatchVoicesToBusLoudness(mixer, layers);
    EXPECT_GT(mixer.voices[0].loudness, -90.0f);
    EXPECT_NEAR(mixer.voices[0].peak, 0.05f, 1e-3f);
    EXPECT_GT(layers[0].normGain, 1.0f);
}

TEST_F(BusLoudness, AMeasureOfAVoiceReplacedMeanwhileIsDropped) {
    AddVoice(kVoiceNotMeasuredLufs, -1.0f);
    AddVoice(kVoiceNotMeasuredLufs, -1.0f);
    AddVoice(kVoiceNotMeasuredLufs, -1.0f);
    mixer.voices[2].streamed = true;  // not held in memory: measured elsewhere
    std::unordered_map<int32_t, size_t> byUid;
    for (size_t i = 0; i < layers.size(); ++i) byUid[layers[i].uid] = i;
    int rate = 0;
    std::vector<LoudnessCandidate> measured = CollectLoudnessCandidates(mixer, byUid, rate);
    ASSERT_EQ(measured.size(), 2u);
    EXPECT_EQ(rate, kLoudnessRate);
    for (LoudnessCandidate& c : measured) {
        c.loudness = -30.0f;
        c.peak = 0.5f;
    }
    // Same length and same zeros as before, so neither size nor content could tell that the buffer
    // was replaced.
    mixer.voices[0].samplesLeft = std::vector<float>(100, 0.0f);  // re-rendered
    StoreLoudnessMeasures(mixer, measured, rate);
    EXPECT_EQ(mixer.voices[0].loudness, kVoiceNotMeasuredLufs);
    EXPECT_EQ(mixer.voices[1].loudness, -30.0f);
    EXPECT_EQ(mixer.voices[1].peak, 0.5f);

    // Voice 1 still has the buffer it was collected with, so here the changed rate alone must make
    // the store drop its measure.
    mixer.voices[1].loudness = kVoiceNotMeasuredLufs;
    mixer.sampleRate = 44100;  // the device changed rate
    StoreLoudnessMeasures(mixer, measured, rate);
    EXPECT_EQ(mixer.voices[1].loudness, kVoiceNotMeasuredLufs);
}

}  // namespace
