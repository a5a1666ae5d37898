/*
 * Checks how changes to the project reach the engine's voices: loudness gains, full reloads, edits
 * of a single event and a rebuild of the timeline. The tests build a model from placeholder
 * layers, so no sound file is needed, push it into an engine and then read the voices back. Two of
 * them run a second thread against the engine, because the model's lists and the voices' samples
 * may be in use while they change.
 */
#include "engine/EngineSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "library/Loudness.h"

namespace {
CachedAudio Voice(int event, float baseGain, float lufs, float peak, int bus = 1) {
    CachedAudio v;
    v.eventIndex = event;
    v.group = bus;
    v.baseGain = baseGain;
    v.length = 48000;
    v.loudness = lufs;
    v.peak = peak;
    return v;
}

ResultBlock Layer(int event, float start, float duration, bool loop) {
    ResultBlock b;
    b.eventIdx = event;
    b.startTime = start;
    b.duration = duration;
    b.fillLoop = loop;
    b.isSketch = true;  // a placeholder renders as silence of its length without any file
    return b;
}

// The uid must belong to a voice in the list, since the search result is dereferenced as it is.
// The reference holds until the voice list is changed.
const CachedAudio& VoiceOf(const AudioMixerState& engine, int32_t uid) {
    return *std::find_if(engine.voices.begin(), engine.voices.end(),
                         [&](const CachedAudio& v) { return v.blockUid == uid; });
}
}  // namespace

TEST(EngineSync, EventVoicesReachTheBusTarget) {
    AudioMixerState engine;
    engine.groupTargetLufs[1] = -24.0f;
    // Two voices at base gain 0.5 whose gain-free loudness sums to -20 LUFS.
    const float each = 10 * std::log10(0.005f) + 20 * std::log10(0.5f);
    engine.voices = {Voice(0, 0.5f, each, 0.01f), Voice(0, 0.5f, each, 0.01f)};
    NormalizeEventVoices(engine);
    // From -20 down to the target of -24 is -4 dB, a factor of 0.631. The voice already carries
    // 0.5, so its normGain must be 0.631 / 0.5 = 1.262.
    const float b = std::pow(10.0f, -4.0f / 20);
    EXPECT_NEAR(engine.voices[0].normGain, b / 0.5f, 1e-4f);
    EXPECT_NEAR(engine.voices[1].normGain, b / 0.5f, 1e-4f);

    engine.normalizeLoudness = false;
    NormalizeEventVoices(engine);
    // With normalising off the gain merely cancels the base gain: 0.5 * 2 = 1.
    EXPECT_FLOAT_EQ(engine.voices[0].normGain, 2.0f);
}

TEST(EngineSync, QuietEventsRiseAtMost18DbUnderThePeakCeiling) {
    AudioMixerState engine;
    // Event 0: 36 dB under its target, peak-limited. Event 1: 26 dB under, small peaks.
    engine.voices = {Voice(0, 1.0f, -60.0f, 0.3f), Voice(1, 1.0f, -53.0f, 0.05f), Voice(1, 1.0f, -53.0f, 0.05f)};
    engine.voices.push_back(Voice(-1, 1.0f, -60.0f, 0.3f));  // no event: left alone
    engine.voices.back().normGain = 0.25f;
    NormalizeEventVoices(engine);
    // The ceiling decides here: 0.891 / 0.3 is a gain of about 3, or 9.5 dB, well short of the 18
    // dB limit.
    EXPECT_NEAR(engine.voices[0].normGain * 0.3f, 0.891f, 1e-4f);
    // The 18 dB limit decides here: a gain of 7.94 lifts a peak of 0.05 to about 0.4, and even two
    // such peaks together stay under 0.891.
    EXPECT_NEAR(engine.voices[1].normGain, std::pow(10.0f, 18.0f / 20), 1e-3f);
    EXPECT_FLOAT_EQ(engine.voices[3].normGain, 0.25f);
}

TEST(EngineSync, UnmeasuredVoicesAreMeasured) {
    AudioMixerState engine;
    CachedAudio v = Voice(0, 1.0f, kVoiceNotMeasuredLufs, -1.0f);
    v.samplesLeft.resize(48000);
    for (size_t i = 0; i < v.samplesLeft.size(); ++i) v.samplesLeft[i] = 0.5f * std::sin(2 * M_PI * 997.0 * i / 48000.0);
    engine.voices = {v, Voice(-1, 1.0f, kVoiceNotMeasuredLufs, -1.0f)};  // no event: not measured
    engine.voices[1].samplesLeft = v.samplesLeft;
    NormalizeEventVoices(engine);
    EXPECT_EQ(engine.voices[0].loudness, kVoiceNotMeasuredLufs);  // measuring is the caller's, before the lock
    // Measuring and applying are two steps: this one returns a result for the one voice that has
    // an event, and the next call stores it and works out the gains.
    const std::vector<VoiceMeasure> measured = MeasureUnmeasuredVoices(engine);
    ASSERT_EQ(measured.size(), 1u);
    NormalizeEventVoices(engine, measured);
    EXPECT_NEAR(engine.voices[0].loudness, IntegratedLoudness(v.samplesLeft.data(), nullptr, 48000, 48000), 1e-3f);
    EXPECT_NEAR(engine.voices[0].peak, 0.5f, 1e-3f);
}

TEST(EngineSync, ReloadRendersEveryLayerWithTheModelsSettings) {
    EngineCallRecorder recorder;
    ProjectModel model;
    AudioMixerState engine;
    model.events.resize(2);
    model.events[1].gain = 0.5f;
    model.normalizeLUFS = false;
    model.trackLayout.groups[1].targetLUFS = -18.0f;
    model.blocks = {Layer(0, 0, 1, false), Layer(1, 0, 1, false), Layer(1, 0.5f, 1, false)};
    // Track 1 is the second one, so the group is expected to have 2 lanes after the reload.
    model.blocks[2].groupTrack = 1;
    ReloadEventSources(model, engine);
    EXPECT_EQ(engine.voices.size(), 3u);
    EXPECT_TRUE(engine.voicesReady.load());
    EXPECT_FALSE(engine.normalizeLoudness);
    EXPECT_FLOAT_EQ(engine.groupTargetLufs[1], -18.0f);
    EXPECT_EQ(model.trackLayout.groups[0].lanes, 2);
    EXPECT_FLOAT_EQ(engine.EventGainOf(VoiceOf(engine, model.blocks[1].uid)), 0.5f);
    // The balance is worked out once for the whole reload, not once for each of the three layers.
    EXPECT_EQ(recorder.log.rebalances, 1);
}

// A reload renders from copies of the layers and events it takes under the
// blocks mutex: a list the interface replaces meanwhile (New, Open, undo) is
// freed without the render reading it, and the voices end linked to the
// model's own events.
TEST(EngineSync, AReloadRendersFromItsOwnCopyOfTheEventsAndLayers) {
    constexpr int kLayers = 256;
    ProjectModel model;
    AudioMixerState engine;
    model.events.resize(kLayers);
    for (int i = 0; i < kLayers; ++i) {
        model.events[static_cast<size_t>(i)].shape = ShapeFill;
        model.blocks.push_back(Layer(i, 0.0f, 0.5f, false));
        model.blocks.back().procMode = ProcFill;  // its voice follows the event's intensity curve
    }
    // Moves off zero once rendering is under way. Waiting for that puts the swap below after the
    // copies were taken; a swap that came first would leave the reload no layers to render.
    std::atomic<int32_t> progress{0};
    std::thread reload([&] { RenderAllLayers(model, engine, 48000, 0, &progress); });
    while (progress.load() == 0) std::this_thread::yield();
    {
        // As the interface replaces the project: the old lists' storage is freed.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        EventListEdit edit(engine, model.events);
        // Swapping with a temporary frees the old storage at once, where clear() would keep it.
        // Two events remain, so indexes 0 and 1 still exist and 2 to 255 do not.
        std::vector<SyncEvent>(2).swap(model.events);
        std::vector<ResultBlock>().swap(model.blocks);
    }
    reload.join();

    ASSERT_EQ(engine.voices.size(), static_cast<size_t>(kLayers)) << "every copied layer rendered";
    int linked = 0;
    for (const CachedAudio& v : engine.voices) {
        if (v.eventIndex >= 0 && v.eventIndex < 2) {
            // The pointer must lead into the new list. One taken from the copies or from the old
            // list would point at freed memory once the reload ends.
            EXPECT_EQ(v.intensityCurve, &model.events[static_cast<size_t>(v.eventIndex)].intensity);
            ++linked;
        } else {
            EXPECT_EQ(v.intensityCurve, nullptr) << "event " << v.eventIndex << " is gone";
        }
    }
    EXPECT_EQ(linked, 2);
}

TEST(EngineSync, BedFastPathAndReRender) {
    EngineCallRecorder recorder;
    ProjectModel model;
    AudioMixerState engine;
    model.events.resize(1);
    model.events[0].shape = ShapeBed;
    model.blocks = {Layer(0, 0, 2, true), Layer(0, 0, 2, false)};
    ReloadEventSources(model, engine);
    // Ten seconds of source, longer than the loop lengths asked for below.
    for (CachedAudio& v : engine.voices) v.sourceFrames = 10 * 48000;
    const size_t voices = engine.voices.size();

    model.blocks[0].duration = 3.0f;  // lengthen the looped layer
    model.blocks[1].startTime = 0.25f;
    // Noted before the edit, so the check further down shows that a change made in place raises
    // the serial too.
    const int32_t changes = engine.voiceSerial.load();
    UpdateEventInEngine(model, engine, 0);
    // Nothing was marked stale: the looped layer was lengthened and the plain one moved in the
    // voices that already exist.
    EXPECT_TRUE(recorder.log.staleEventBlocks.empty());
    EXPECT_EQ(engine.voices.size(), voices);
    const CachedAudio& loop = VoiceOf(engine, model.blocks[0].uid);
    EXPECT_EQ(loop.length, 3 * 48000);
    EXPECT_EQ(loop.loopRegenerations, 1);
    EXPECT_EQ(VoiceOf(engine, model.blocks[1].uid).loopRegenerations, 0);
    EXPECT_FLOAT_EQ(VoiceOf(engine, model.blocks[1].uid).placedStart, 0.25f);
    EXPECT_GT(engine.voiceSerial.load(), changes);

    model.blocks[1].weight = 0.9f;  // a weight change needs a new render
    UpdateEventInEngine(model, engine, 0);
    EXPECT_EQ(recorder.log.staleEventBlocks, std::vector<int>{0});

    ResetEventRenderQueue(engine);  // an event whose render is queued waits for it
    // Emptied so that the next entry can come only from the length change and not from the weight
    // change before it.
    recorder.log.staleEventBlocks.clear();
    model.blocks[1].weight = 0.5f;
    model.blocks[1].duration = 4.0f;  // a plain layer cannot change length in place
    UpdateEventInEngine(model, engine, 0);
    EXPECT_EQ(recorder.log.staleEventBlocks, std::vector<int>{0});
    ResetEventRenderQueue(engine);
}

TEST(EngineSync, LoopLengthAndItsSamplesChangeTogetherUnderTheLock) {
    ProjectModel model;
    AudioMixerState engine;
    model.events.resize(1);
    model.events[0].shape = ShapeBed;
    model.blocks = {Layer(0, 0, 1, true)};
    ReloadEventSources(model, engine);
    ASSERT_EQ(engine.voices.size(), 1u);
    // Both threads use this reference throughout. It stays valid because the edits below change
    // the voice in place and leave the voice list itself alone.
    CachedAudio& voice = engine.voices[0];
    voice.sourceFrames = 10 * 48000;
    voice.samplesLeft.resize(static_cast<size_t>(voice.length));
    // Each sample holds its own frame number, so the last check can tell whether the first second
    // survived all the changes of length.
    for (size_t i = 0; i < voice.samplesLeft.size(); ++i) voice.samplesLeft[i] = static_cast<float>(i);
    voice.samplesRight = voice.samplesLeft;

    // What the audio thread sees whenever it holds the engine mutex.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread audio([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            const size_t frames = static_cast<size_t>(std::max<int64_t>(voice.length, 0));
            // Length and both channels must agree whenever the lock is free. A length that ran
            // ahead of its samples would have the audio thread read past their end.
            if (voice.samplesLeft.size() != frames || voice.samplesRight.size() != frames) ++torn;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Starting from 1 second, the length goes 4, 1, 4, 1 and so on, so all 200 updates are
        // real changes. The last one, i = 199, ends at 1 second or 48000 frames.
        model.blocks[0].duration = i % 2 == 0 ? 4.0f : 1.0f;
        UpdateEventInEngine(model, engine, 0);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(voice.loopRegenerations, 200);
    ASSERT_EQ(voice.samplesLeft.size(), 48000u);
    EXPECT_EQ(voice.samplesLeft[47999], 47999.0f);
}

TEST(EngineSync, TimelineRebuildReseeksThePlayhead) {
    EngineCallRecorder recorder;
    ProjectModel model;
    AudioMixerState engine;
    model.events.resize(1);
    model.blocks = {Layer(0, 0, 1, false), Layer(0, 0.5f, 1, false)};
    for (ResultBlock& layer : model.blocks) layer.hasHeroClearGain = true;
    RebuildTimelineModel(model, engine, 2.5f);
    // The hero-clearance envelopes are made while playing; a rebuild leaves every layer without one.
    for (const ResultBlock& layer : model.blocks) EXPECT_FALSE(layer.hasHeroClearGain);
    // 2.5 seconds at 48000 frames a second is frame 120000. The position and the pending seek must
    // name the same frame.
    EXPECT_EQ(engine.playPosition.load(), 120000);
    EXPECT_EQ(engine.pendingSeek.load(), 120000);
    EXPECT_TRUE(engine.seekPending.load());
    EXPECT_EQ(recorder.log.voiceSyncs, 1);
    EXPECT_EQ(recorder.log.rebalances, 1);
}
