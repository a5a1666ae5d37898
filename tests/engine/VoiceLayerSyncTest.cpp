/*
 * Checks how edits of an event reach the voices cached in the mixer: its equaliser, its layers'
 * fades, and its layers' start times and gain curves. A voice names its event by index and its
 * layer by uid; the block index may be stale, so some tests set it wrong on purpose.
 * PrepareEventAudio raises a voice's serial only when its equaliser record really changes.
 * SyncVoiceFades writes to lists parallel to the voices, while SyncVoicesToBlocks writes to the
 * voices themselves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/Equaliser.h"
#include "engine/VoiceLayerSync.h"

namespace {

CachedAudio LayerVoice(int32_t eventIdx, int32_t layerIdx, int32_t layerUid) {
    CachedAudio v;
    v.eventIndex = eventIdx;
    v.blockIndex = layerIdx;
    v.blockUid = layerUid;
    return v;
}

ResultBlock SyncedLayer(int32_t uid, float fadeIn, float fadeOut, float start) {
    ResultBlock layer;
    layer.uid = uid;
    layer.fadeIn = fadeIn;
    layer.fadeOut = fadeOut;
    layer.startTime = start;
    return layer;
}

bool IsFlat(const ChannelEQ& record) { return SameEqualiserRecord(record, ChannelEQ{}); }

}  // namespace

// The record keeps the bells in order of frequency, whichever field they come from. One bell with
// a gain is enough to keep both: bell 1 at 0 dB still takes its place beside bell 2 at -6 dB. With
// both at 0 dB neither is kept, and the bypass gives a record equal to a default one.
TEST(VoiceLayerSync, EventEqualiserRecords) {
    SyncEvent e;
    e.eqLowCut = 80, e.eqHighCut = 12000;
    EXPECT_EQ(EventEqualiserRecord(e).bellCount, 0);  // both bells at 0 dB: cuts only
    EXPECT_EQ(EventEqualiserRecord(e).lowCut, 80.0f);
    EXPECT_EQ(EventEqualiserRecord(e).highCut, 12000.0f);
    e.eqBell1 = {5000, 0, 2}, e.eqBell2 = {400, -6, 0.7f};
    const ChannelEQ r = EventEqualiserRecord(e);
    EXPECT_EQ(r.bellCount, 2);
    EXPECT_EQ(r.bells[0].freq, 400.0f);  // lower first
    EXPECT_EQ(r.bells[0].gain, -6.0f);
    EXPECT_EQ(r.bells[0].q, 0.7f);
    EXPECT_EQ(r.bells[1].freq, 5000.0f);
    e.eqBypass = true;
    EXPECT_TRUE(IsFlat(EventEqualiserRecord(e)));
    // Each field counts.
    for (auto change : {+[](ChannelEQ& c) { c.lowCut = 1; }, +[](ChannelEQ& c) { c.highCut = 1; },
                        +[](ChannelEQ& c) { c.bellCount = 2; }, +[](ChannelEQ& c) { c.bells[0].freq = 2; },
                        +[](ChannelEQ& c) { c.bells[1].gain = 2; }, +[](ChannelEQ& c) { c.bells[1].q = 2; }}) {
        // Starts from the default each time, so that one changed field alone must break the
        // equality, even a bell's value without a change of the count.
        ChannelEQ c;
        change(c);
        EXPECT_FALSE(IsFlat(c));
    }
}

TEST(VoiceLayerSync, EqualiserChangesReachTheirVoicesOnce) {
    AudioMixerState engine;
    std::vector<SyncEvent> events(2);
    events[0].eqLowCut = 120;
    events[0].eqBell1 = {1000, 6, 1};
    engine.voices = {LayerVoice(0, 0, 10), LayerVoice(1, 1, 11), LayerVoice(-1, 2, 12), LayerVoice(5, 3, 13),
                     LayerVoice(0, 4, 14)};
    engine.voices[2].eqSettings.lowCut = 300;  // left over from an event it no longer has
    engine.voices[3].eqSettings.highCut = 5000;
    engine.PrepareEventAudio(events.data(), 2);
    ASSERT_EQ(engine.eventEqualisers.size(), 2u);
    const auto serials = [&] {
        std::vector<int32_t> s;
        for (const CachedAudio& v : engine.voices) s.push_back(v.eqSerial);
        return s;
    };
    // Voice 1 stays at 0 because its event is flat and so was the voice. Voices 2 and 3 have no
    // event in the list (-1, and 5 of 2), so what they had left is cleared, which counts as a
    // change. The engine's own count goes up once for the whole pass, not once for each of the
    // four voices.
    EXPECT_EQ(serials(), (std::vector<int32_t>{1, 0, 1, 1, 1}));
    EXPECT_EQ(engine.eqChangeCount.load(), 1);
    const CachedAudio& first = engine.voices[0];
    EXPECT_TRUE(SameEqualiserRecord(first.eqSettings, EventEqualiserRecord(events[0])));
    const EqBandSet designed = DesignEQBiquads(first.eqSettings, engine.sampleRate);
    for (int b = 0; b < kEqBands; ++b) EXPECT_EQ(first.eqTarget[b].g, designed[b].g) << b;
    EXPECT_GE(first.eqStates.size(), kVoiceEqStates);
    EXPECT_TRUE(engine.voices[1].eqStates.empty());  // nothing to change
    for (int j : {2, 3}) EXPECT_TRUE(IsFlat(engine.voices[j].eqSettings)) << j;

    engine.PrepareEventAudio(events.data(), 2);  // nothing changed since
    EXPECT_EQ(serials(), (std::vector<int32_t>{1, 0, 1, 1, 1}));
    EXPECT_EQ(engine.eqChangeCount.load(), 1);
    engine.PrepareEventAudio(nullptr, 2);  // no events: the voices keep what they have
    engine.PrepareEventAudio(events.data(), 0);
    EXPECT_EQ(serials(), (std::vector<int32_t>{1, 0, 1, 1, 1}));
    EXPECT_EQ(engine.eventEqualisers.size(), 2u);

    events[0].eqBypass = true;
    engine.PrepareEventAudio(events.data(), 2);
    // Only voices 0 and 4 belong to event 0, so only they go on to 2.
    EXPECT_EQ(serials(), (std::vector<int32_t>{2, 0, 1, 1, 2}));
    EXPECT_TRUE(IsFlat(engine.voices[0].eqSettings));
    EXPECT_TRUE(engine.voices[0].eqTarget[0].IsPassThrough());
    EXPECT_EQ(engine.eqChangeCount.load(), 2);
    engine.PrepareEventAudio(events.data(), 2);
    EXPECT_EQ(serials(), (std::vector<int32_t>{2, 0, 1, 1, 2}));
    EXPECT_EQ(engine.eqChangeCount.load(), 2);

}

TEST(VoiceLayerSync, FadesFollowTheEventsLayers) {
    AudioMixerState engine;
    const std::vector<ResultBlock> layers = {SyncedLayer(10, 0.1f, 0.2f, 0), SyncedLayer(11, 0.3f, 0.4f, 0),
                                             SyncedLayer(12, 0.5f, 0.6f, 0)};
    // Voice 1's layer index is stale: its layer is found by uid. Voice 2's
    // layer is gone; voice 3 belongs to another event; voice 4 lies beyond
    // both fade lists and voice 3 beyond the fade-in list.
    engine.voices = {LayerVoice(0, 0, 10), LayerVoice(0, 0, 12), LayerVoice(0, 1, 99), LayerVoice(1, 1, 11),
                     LayerVoice(0, 1, 11)};
    engine.voiceFadeIn = {9, 9, 9};
    engine.voiceFadeOut = {9, 9, 9, 9};
    SyncVoiceFades(engine, layers, 0);
    // Voice 1 takes 0.5 from uid 12 although its index points at layer 0, whose fade is 0.1. A
    // voice without a layer, or of another event, keeps its 9, and the lists are not lengthened
    // for voices beyond their ends.
    EXPECT_EQ(engine.voiceFadeIn, (std::vector<float>{0.1f, 0.5f, 9}));
    EXPECT_EQ(engine.voiceFadeOut, (std::vector<float>{0.2f, 0.6f, 9, 9}));
    // For event 1 only voice 3 matches: it has a fade-out entry to fill with 0.4, but no fade-in
    // entry.
    SyncVoiceFades(engine, layers, 1);
    EXPECT_EQ(engine.voiceFadeIn, (std::vector<float>{0.1f, 0.5f, 9}));
    EXPECT_EQ(engine.voiceFadeOut, (std::vector<float>{0.2f, 0.6f, 9, 0.4f}));
}

TEST(VoiceLayerSync, StartTimesAndCurvesFollowTheLayers) {
    EngineCallRecorder recorder;
    AudioMixerState engine;
    std::vector<ResultBlock> layers = {SyncedLayer(10, 0, 0, 2.0f), SyncedLayer(11, 0, 0, 3.0f),
                                       SyncedLayer(11, 0, 0, 4.0f)};
    layers[0].deconOffset = 0.25f;
    std::array<float, kDeconGainPoints> curve{};
    curve.fill(0.5f);
    layers[0].deconGain = curve;
    layers[0].hasDeconGain = true;
    engine.voices = {LayerVoice(0, 1, 10), LayerVoice(0, 0, 11), LayerVoice(0, 0, 77)};
    // Values that no layer has, so that an untouched voice can be told from a synced one.
    for (CachedAudio& v : engine.voices) {
        v.startTime = v.placedStart = 9;
        v.hasDeconGain = true;
        v.deconGain.fill(0.75f);
    }
    SyncVoicesToBlocks(engine, layers);
    EXPECT_EQ(engine.voices[0].startTime, 2.0f);
    // The placed start is the layer's start plus its offset: 2.0 + 0.25 = 2.25.
    EXPECT_EQ(engine.voices[0].placedStart, 2.25f);
    EXPECT_EQ(engine.voices[0].deconGain, curve);
    EXPECT_EQ(engine.voices[0].blockIndex, 1);  // indices are re-resolved elsewhere
    EXPECT_EQ(engine.voices[1].placedStart, 4.0f);  // the later of two layers with one uid
    EXPECT_FALSE(engine.voices[1].hasDeconGain);
    // Losing the curve clears only the flag. The old values stay in the array, so a reader has to
    // check hasDeconGain first.
    EXPECT_EQ(engine.voices[1].deconGain[0], 0.75f);
    EXPECT_EQ(engine.voices[2].startTime, 9.0f);  // its layer was deleted
    EXPECT_EQ(engine.voices[2].placedStart, 9.0f);
    EXPECT_TRUE(engine.voices[2].hasDeconGain);
    EXPECT_EQ(recorder.log.voiceSyncs, 1);
}
