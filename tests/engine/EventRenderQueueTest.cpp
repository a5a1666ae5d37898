/*
 * Checks the ways an edited event gets its voices rendered again. Clips and beds go through a
 * background job: their layers' uids are queued, one job at a time renders them, and a later call
 * from the main thread swaps the finished voices in or discards and requeues them. Other events
 * wait in the engine's own list for a loading job, or render at once while busy work runs. The
 * remaining tests cover the integrity check, which compares layers with voices, and the key that
 * tells whether a layer's sound has changed. The queue, the preferences and the busy state are
 * shared by the whole process.
 */
#include "engine/EventRenderQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "project/Prefs.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A ramp, so a voice's first sample tells where in the file it starts.
std::vector<float> Ramp(int64_t frames) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i) / static_cast<float>(frames);
    return v;
}

// Holds one model, one engine and a one-second ramp file for each test. Since the render queue,
// the sample rate preference and the busy state outlive a test, they are put back on both sides of
// it or when it ends; otherwise a leftover job or rate would leak into the next test.
class EventRenderQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEventRenderQueue(engine_);
        GetPreferences().projectSampleRate = kRate;
        engine_.normalizeLoudness = false;
        // The file is one second long, so a sample's value equals its time in seconds: a voice
        // that starts at offset 0.5 begins with the value 0.5.
        path_ = pagedtest::WriteFloatWav(dir_, "take.wav", Ramp(kRate));
    }
    void TearDown() override {
        ResetEventRenderQueue(engine_);
        GetPreferences().projectSampleRate = kRate;
        GetBusyWork().busy.store(false);
        GetBusyWork().job = nullptr;  // a queued reload holds this fixture's model and engine
    }

    // An event of the shape with one layer per source offset, rendered into the engine.
    int AddEvent(int32_t shape, std::vector<float> offsets) {
        SyncEvent event;
        event.shape = shape;
        event.time = 1.0f;
        event.duration = 0.5f;
        model_.events.push_back(event);
        const int idx = static_cast<int>(model_.events.size()) - 1;
        for (float offset : offsets) {
            ResultBlock layer;
            layer.eventIdx = idx;
            layer.filepath = path_;
            layer.sourceOffset = offset;
            layer.sourceDuration = layer.duration = 0.25f;
            layer.startTime = 1.0f;
            model_.blocks.push_back(layer);
        }
        // Renders before returning, so callers find the voices in place without waiting for a job.
        RenderEventNow(model_, engine_, idx);
        return idx;
    }

    // Polls for at most 2000 * 5 ms, about 10 seconds, and then returns false so that a stuck job
    // fails the test instead of hanging it. The finished result is not applied here; the caller
    // does that.
    bool WaitForJob() {
        for (int i = 0; i < 2000 && !GetEventRenderQueue().pendingRenderDone.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return GetEventRenderQueue().pendingRenderDone.load();
    }

    // Returns null when the layer has no voice. The pointer leads into the voice list, so it has
    // to be looked up again after a swap.
    CachedAudio* VoiceOf(int32_t uid) {
        for (CachedAudio& v : engine_.voices)
            if (v.blockUid == uid) return &v;
        return nullptr;
    }

    // A copy of the uids still waiting. Those a running job has already taken are not among them.
    std::vector<int32_t> Queued() const { return GetEventRenderQueue().staleLayerUids; }

    ProjectModel model_;
    AudioMixerState engine_;
    wavfixture::TempDir dir_;
    std::string path_;
};

TEST_F(EventRenderQueueTest, InvalidateEventAudioQueuesEachValidEventOnce) {
    model_.events.resize(2);
    // The second 1 is a repeat, and 2 and -1 lie outside the two events, so 1 and 0 remain, in the
    // order they were asked for.
    for (int idx : {1, 1, 0, 2, -1}) InvalidateEventAudio(model_, engine_, idx);
    EXPECT_EQ(engine_.pendingEventRenders, (std::vector<int32_t>{1, 0}));
}

TEST_F(EventRenderQueueTest, DuringBusyWorkAnEventRendersAtOnce) {
    const int idx = AddEvent(ShapeSpot, {0.0f});
    // Cleared so that the voice found below can only come from the call under test.
    engine_.voices.clear();
    GetBusyWork().busy.store(true);
    InvalidateEventAudio(model_, engine_, idx);
    EXPECT_TRUE(engine_.pendingEventRenders.empty());
    ASSERT_EQ(engine_.voices.size(), 1u);
    EXPECT_EQ(engine_.voices[0].blockIndex, 0);
}

TEST_F(EventRenderQueueTest, RenderEventVoicesReplacesOnlyThatEventsVoices) {
    const int a = AddEvent(ShapeSpot, {0.0f, 0.25f});
    const int b = AddEvent(ShapeSpot, {0.5f});
    engine_.voiceFadeIn = {0.1f, 0.2f, 0.3f};
    engine_.voiceFadeOut = {0.4f, 0.5f, 0.6f};
    // The block left over moves from place 2 to place 0. Event a now has no layers, so rendering
    // it simply removes its voices.
    model_.blocks.erase(model_.blocks.begin(), model_.blocks.begin() + 2);  // event a loses its layers
    model_.blocks[0].eventIdx = b;
    RenderEventVoices(engine_, a, model_.blocks, kRate, {}, 0, 0);
    ASSERT_EQ(engine_.voices.size(), 1u);
    EXPECT_EQ(engine_.voices[0].eventIndex, b);
    // The fades lie parallel to the voices: when the first two voices go, their entries must go
    // too, or the remaining voice would play with the fade 0.1 instead of its own 0.3.
    EXPECT_EQ(engine_.voiceFadeIn, std::vector<float>{0.3f});
    EXPECT_EQ(engine_.voiceFadeOut, std::vector<float>{0.6f});
    EXPECT_TRUE(engine_.voicesReady.load());
}

TEST_F(EventRenderQueueTest, ReRenderingOneEventLeavesTheOthersPlaying) {
    engine_.Reset(kRate, 0);
    // A reverb tail could fill a gap in the sound and hide the silence this test looks for.
    engine_.reverb.enabled = false;
    const int playing = AddEvent(ShapeSpot, {0.0f});
    const int edited = AddEvent(ShapeSpot, {0.5f});
    // The edited event's layer reads a long file, so its render takes a while.
    model_.blocks[1].filepath = pagedtest::WriteFloatWav(dir_, "long.wav", Ramp(40 * kRate));
    model_.blocks[1].sourceDuration = model_.blocks[1].duration = 30.0f;
    engine_.playing.store(true);

    std::atomic<bool> done{false};
    std::thread render([&] {
        RenderEventVoices(engine_, edited, model_.blocks, kRate, {}, 0, 0);
        done.store(true);
    });
    int64_t buffers = 0, silent = 0;
    std::vector<float> left(512), right(512);
    while (!done.load()) {
        // Set again for each buffer, so that playback does not run out of the quarter-second layer
        // while the long render is still going on.
        engine_.playPosition.store(static_cast<int64_t>(1.1 * kRate));  // inside both events
        const int64_t dropped = engine_.renderDropouts.load();
        engine_.RenderStereo(left.data(), right.data(), 512);
        if (engine_.renderDropouts.load() != dropped) continue;  // given up for the lock: not counted here
        ++buffers;
        float peak = 0.0f;
        for (float v : left) peak = std::max(peak, std::fabs(v));
        // The playing layer's ramp has values of about 0.1 at this position, so a peak under 1e-4
        // means that its voice was missing from the buffer.
        if (peak < 1e-4f) ++silent;
    }
    render.join();
    EXPECT_GT(buffers, 0);
    EXPECT_EQ(silent, 0) << silent << " of " << buffers << " buffers silent";
    ASSERT_EQ(engine_.voices.size(), 2u);
    EXPECT_EQ(engine_.voices[0].eventIndex, playing);
    // The edited event's new voice returns to its old place behind the untouched one.
    EXPECT_EQ(engine_.voices[1].eventIndex, edited);
    EXPECT_EQ(engine_.voices[1].length, 30 * kRate);
    EXPECT_TRUE(engine_.voicesReady.load());
}

TEST_F(EventRenderQueueTest, ATrimmedClipRendersInTheBackgroundAndSwapsInWithATail) {
    const int idx = AddEvent(ShapeClip, {0.0f});
    const int32_t uid = model_.blocks[0].uid;
    ASSERT_NE(VoiceOf(uid), nullptr);
    EXPECT_NEAR(VoiceOf(uid)->samplesLeft[100], 100.0f / kRate, 1e-4f);

    model_.blocks[0].sourceOffset = 0.5f;  // the clip panel trims the source
    // Starts the job straight away, as none is running. The waiting list is therefore empty
    // although the event still counts as pending.
    InvalidateEventBlocks(model_, engine_, idx);
    EXPECT_TRUE(Queued().empty());  // taken by the job at once
    EXPECT_TRUE(IsEventRenderPending(model_, idx));
    ASSERT_TRUE(WaitForJob());

    // Playing 1.1 s into the timeline: 0.1 s into the old voice.
    engine_.playing.store(true);
    engine_.playPosition.store(static_cast<int64_t>(1.1 * kRate));
    ServicePendingEventRender(model_, engine_);
    EXPECT_FALSE(IsEventRenderPending(model_, idx));
    const CachedAudio* voice = VoiceOf(uid);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(engine_.voices.size(), 1u);
    // The new voice starts at 0.5 in the file, so its sample 100 is the ramp's value 100 frames
    // later.
    EXPECT_NEAR(voice->samplesLeft[100], 0.5f + 100.0f / kRate, 1e-4f);
    ASSERT_EQ(voice->tailLeft.size(), 1440u);
    // The tail is placed on the timeline at the playhead, where the old sound has to continue
    // while the new voice takes over.
    EXPECT_EQ(voice->tailStart, static_cast<int64_t>(1.1 * kRate));
    EXPECT_NEAR(voice->tailLeft[0], 0.1f, 1e-3f);  // what the old voice played there
    EXPECT_EQ(voice->blockIndex, 0);
    // A successful swap forgets the attempts, so earlier failures do not count against later
    // edits.
    EXPECT_TRUE(GetEventRenderQueue().renderAttempts.empty());
}

TEST_F(EventRenderQueueTest, AJobWhoseRateOrLayersChangedIsDiscardedAndRequeued) {
    struct Case {
        const char* name;
        bool changeRate;
        bool deleteLayer;
    };
    for (const Case& c : {Case{"rate", true, false}, Case{"deleted layer", false, true}}) {
        SCOPED_TRACE(c.name);
        ResetEventRenderQueue(engine_);
        model_.events.clear();
        model_.blocks.clear();
        engine_.voices.clear();
        const int idx = AddEvent(ShapeClip, {0.0f, 0.25f});
        const int32_t first = model_.blocks[0].uid;
        const int32_t second = model_.blocks[1].uid;
        InvalidateEventBlocks(model_, engine_, idx);
        ASSERT_TRUE(WaitForJob());
        // Changed after the job has finished but before its result is applied, so the result is
        // out of date at the moment it is checked.
        if (c.changeRate) GetPreferences().projectSampleRate = 44100;
        if (c.deleteLayer) model_.blocks.erase(model_.blocks.begin());
        ApplyPendingEventRender(model_, engine_);
        GetPreferences().projectSampleRate = kRate;
        if (c.deleteLayer) {
            // The deleted layer's uid is not queued again, because there is nothing left to render
            // for it.
            EXPECT_EQ(Queued(), std::vector<int32_t>{second});
        } else {
            EXPECT_EQ(Queued(), (std::vector<int32_t>{first, second}));
        }
        // A discarded result counts as one attempt for the layer, which is how endless retries are
        // stopped.
        EXPECT_EQ(GetEventRenderQueue().renderAttempts[second], 1);
        EXPECT_EQ(VoiceOf(second)->samplesLeft.size(), engine_.voices.back().samplesLeft.size());
    }
}

TEST_F(EventRenderQueueTest, ALayerIsDroppedAtItsFifthAttemptUntilItsEventIsInvalidatedAgain) {
    const int idx = AddEvent(ShapeBed, {0.0f});
    const int32_t uid = model_.blocks[0].uid;
    EventRenderQueue& queue = GetEventRenderQueue();
    InvalidateEventBlocks(model_, engine_, idx);
    ASSERT_TRUE(WaitForJob());
    // Pretends that four attempts have failed, so the discard below is the fifth and the layer is
    // given up instead of queued.
    queue.renderAttempts[uid] = 4;
    GetPreferences().projectSampleRate = 44100;
    ApplyPendingEventRender(model_, engine_);
    GetPreferences().projectSampleRate = kRate;
    EXPECT_EQ(queue.renderAttempts[uid], 5);
    EXPECT_TRUE(Queued().empty());

    InvalidateEventBlocks(model_, engine_, idx);
    // A new edit wipes the count, so a layer that was given up gets a full set of attempts again.
    EXPECT_EQ(queue.renderAttempts.count(uid), 0u);
    EXPECT_TRUE(IsEventRenderPending(model_, idx));
}

TEST_F(EventRenderQueueTest, UidsOfOtherShapesOrOfDeletedLayersAreDropped) {
    const int spot = AddEvent(ShapeSpot, {0.0f});
    const int clip = AddEvent(ShapeClip, {0.0f});
    EventRenderQueue& queue = GetEventRenderQueue();
    InvalidateEventBlocks(model_, engine_, spot);  // not a Clip or Bed: nothing queued
    EXPECT_TRUE(Queued().empty());
    // Puts the uids in by hand, past the check that kept the spot event out: one belongs to a
    // layer of the wrong shape, the other to no layer at all.
    queue.staleLayerUids = {model_.blocks[0].uid, 999999};
    // Called once for each of the two bad uids; after that the list must be empty without a job
    // having started.
    StartPendingEventRender(model_, engine_);
    StartPendingEventRender(model_, engine_);
    EXPECT_TRUE(Queued().empty());
    EXPECT_FALSE(queue.pendingRenderJob);
    EXPECT_FALSE(IsEventRenderPending(model_, clip));
}

TEST_F(EventRenderQueueTest, ARenderRequestedWhileAJobRunsWaitsForTheNextFrame) {
    const int a = AddEvent(ShapeClip, {0.0f});
    const int b = AddEvent(ShapeClip, {0.25f});
    InvalidateEventBlocks(model_, engine_, a);
    InvalidateEventBlocks(model_, engine_, b);
    // Only one job runs at a time, and it belongs to a. That is why b's uid stays in the list
    // while both events count as pending.
    EXPECT_EQ(Queued(), std::vector<int32_t>{model_.blocks[1].uid});
    EXPECT_TRUE(IsEventRenderPending(model_, a));
    EXPECT_TRUE(IsEventRenderPending(model_, b));
    ASSERT_TRUE(WaitForJob());
    ServicePendingEventRender(model_, engine_);  // applies a, starts b
    EXPECT_EQ(GetEventRenderQueue().jobEvent.load(), b);
    ASSERT_TRUE(WaitForJob());
    ServicePendingEventRender(model_, engine_);
    EXPECT_FALSE(GetEventRenderQueue().pendingRenderJob);
    EXPECT_EQ(engine_.voices.size(), 2u);
}

TEST_F(EventRenderQueueTest, FlushRendersALiveRateClipVoiceEvenWithItsSourceUnchanged) {
    AddEvent(ShapeClip, {0.0f});
    AddEvent(ShapeClip, {0.25f});
    // No sample of the ramp reaches 42, so a voice that still starts with it was not rendered
    // again.
    for (CachedAudio& v : engine_.voices) v.samplesLeft[0] = 42.0f;  // marks the voices rendered before
    engine_.voices[0].liveRate = true;
    FlushPendingEventRenders(model_, engine_);
    EXPECT_FALSE(GetEventRenderQueue().pendingRenderJob);
    EXPECT_TRUE(Queued().empty());
    // The ramp's first value is 0, so the live-rate voice has been rendered anew, while the other
    // one below keeps its mark because nothing about its source changed.
    EXPECT_EQ(VoiceOf(model_.blocks[0].uid)->samplesLeft[0], 0.0f);
    EXPECT_FALSE(VoiceOf(model_.blocks[0].uid)->liveRate);
    EXPECT_EQ(VoiceOf(model_.blocks[1].uid)->samplesLeft[0], 42.0f);

    model_.blocks[1].sourceOffset = 0.5f;  // a changed source is rendered again too
    FlushPendingEventRenders(model_, engine_);
    EXPECT_NEAR(VoiceOf(model_.blocks[1].uid)->samplesLeft[0], 0.5f, 1e-4f);
}

TEST_F(EventRenderQueueTest, TheIntegrityCheckNamesTheFirstBadVoiceOrCountsOrphans) {
    AddEvent(ShapeSpot, {0.0f, 0.25f});
    EventRenderQueue& queue = GetEventRenderQueue();
    EXPECT_TRUE(CheckCacheIntegrity(model_, engine_));
    EXPECT_FALSE(queue.audioUpdateRequested.load());

    engine_.voices[1].blockUid = -5;  // rendered from another layer
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
    // exchange reads the request and clears it in one go, so the next case cannot pass on the flag
    // this one left behind.
    EXPECT_TRUE(queue.audioUpdateRequested.exchange(false));
    engine_.voices[1].blockUid = model_.blocks[1].uid;
    // The number of events is the first index past the end, the smallest one that no longer names
    // an event.
    engine_.voices[1].eventIndex = static_cast<int32_t>(model_.events.size());  // its event is gone
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
    EXPECT_TRUE(queue.audioUpdateRequested.exchange(false));
    engine_.voices[1].eventIndex = model_.blocks[1].eventIdx;
    engine_.voices[1].blockUid = -5;

    engine_.voices.pop_back();  // a layer without a voice
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
    EXPECT_TRUE(queue.audioUpdateRequested.exchange(false));
    model_.blocks[1].filepath.clear();  // unless it never renders to one
    EXPECT_TRUE(CheckCacheIntegrity(model_, engine_));
    model_.blocks[1].isSketch = true;  // a placeholder renders silence
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
    queue.audioUpdateRequested.store(false);
    model_.blocks[1].isSketch = false;
    model_.blocks[1].filepath = path_;

    // Unless its event waits for a re-render; so does a voice whose layer is gone.
    model_.events[0].shape = ShapeClip;
    queue.staleLayerUids = {model_.blocks[1].uid};
    EXPECT_TRUE(CheckCacheIntegrity(model_, engine_));
    engine_.voices[0].blockIndex = -1;
    EXPECT_TRUE(CheckCacheIntegrity(model_, engine_));
    // With the queue empty nothing excuses the fault any more, and the same voices now fail the
    // check.
    queue.staleLayerUids.clear();
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
}

TEST_F(EventRenderQueueTest, QuickEditsOfOneClipQueueItsUidOnce) {
    const int a = AddEvent(ShapeClip, {0.0f});
    const int b = AddEvent(ShapeClip, {0.25f});
    InvalidateEventBlocks(model_, engine_, a);  // a's job runs, b waits in the list
    // The three edits come before b's job can start. One entry is enough for them, because the job
    // will render the layer as it stands by then.
    for (int edit = 0; edit < 3; ++edit) InvalidateEventBlocks(model_, engine_, b);
    EXPECT_EQ(Queued(), std::vector<int32_t>{model_.blocks[1].uid});
}

TEST_F(EventRenderQueueTest, AnOrphanedLayerIsReportedOnStandardError) {
    AddEvent(ShapeSpot, {0.0f});
    ResultBlock added = model_.blocks[0];
    // The copy needs a uid of its own; with the old one the voice already there could pass for its
    // own.
    added.uid = model_.blocks[0].uid + 1000;  // a new layer of the event, not rendered yet
    model_.blocks.push_back(added);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckCacheIntegrity(model_, engine_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Cache] 1 orphaned results, deferring rebuild\n");
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
}

TEST_F(EventRenderQueueTest, EditingAPlayingClipSwapsInPlaceWhileTheAudioThreadRenders) {
    engine_.Reset(kRate, 0);
    engine_.reverb.enabled = false;
    AddEvent(ShapeSpot, {0.5f});
    const int clip = AddEvent(ShapeClip, {0.0f, 0.25f});
    AddEvent(ShapeSpot, {0.75f});
    // Remembers the order of the four voices. The clip's two lie in the middle, so a swap that
    // removed and appended them would show.
    std::vector<int32_t> uids;
    for (const CachedAudio& v : engine_.voices) uids.push_back(v.blockUid);
    engine_.playPosition.store(static_cast<int64_t>(1.05 * kRate));
    engine_.playing.store(true);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        while (!stop.load()) {
            engine_.RenderStereo(left.data(), right.data(), 512);
            engine_.playPosition.store(static_cast<int64_t>(1.05 * kRate));  // stay inside the clip
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    while (engine_.renderCallbacks.load() < 3) std::this_thread::yield();
    const int64_t dropouts = engine_.renderDropouts.load();

    // Blocks 1 and 2 are the clip's layers; their offsets go from 0.0 and 0.25 to 0.5 and 0.75.
    for (size_t i = 1; i < 3; ++i) model_.blocks[i].sourceOffset += 0.5f;
    InvalidateEventBlocks(model_, engine_, clip);
    ASSERT_TRUE(WaitForJob());
    ServicePendingEventRender(model_, engine_);
    // Three more callbacks after the swap make sure that the audio thread has played from the new
    // voices before it is stopped.
    const int64_t callbacks = engine_.renderCallbacks.load();
    while (engine_.renderCallbacks.load() < callbacks + 3) std::this_thread::yield();
    stop.store(true);
    audio.join();

    std::vector<int32_t> after;
    for (const CachedAudio& v : engine_.voices) after.push_back(v.blockUid);
    EXPECT_EQ(after, uids);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(engine_.voices[i].tailLeft.size(), 1440u) << i;
        EXPECT_NEAR(engine_.voices[i].samplesLeft[0], model_.blocks[i].sourceOffset, 1e-4f) << i;
    }
    EXPECT_TRUE(engine_.voices[0].tailLeft.empty());
    // No callback may have given up its buffer, so the swap must hold the engine's lock just
    // briefly and the rendering must happen outside it.
    EXPECT_EQ(engine_.renderDropouts.load(), dropouts);
}

TEST_F(EventRenderQueueTest, AClipWhoseLayersRenderNothingLosesItsOldVoices) {
    AddEvent(ShapeSpot, {0.0f});
    const int clip = AddEvent(ShapeClip, {0.25f});
    model_.blocks[1].filepath.clear();  // no path, not a sketch: renders no voice
    InvalidateEventBlocks(model_, engine_, clip);
    ASSERT_TRUE(WaitForJob());
    ServicePendingEventRender(model_, engine_);
    // The clip's old voice must go even though the job has nothing to put in its place; otherwise
    // the sound of a removed source would play on.
    ASSERT_EQ(engine_.voices.size(), 1u);
    EXPECT_EQ(engine_.voices[0].eventIndex, 0);
    EXPECT_TRUE(Queued().empty());
    GetEventRenderQueue().audioUpdateRequested.store(false);  // the layer without a voice is an orphan
}

// The key covers what goes into a layer's rendered samples. Start time, pitch and fade stay
// outside it, so changing them does not call for a new render.
TEST(LayerRenderKey, ChangesWithTheAudioNotWithThePlacement) {
    ResultBlock base;
    base.filepath = "/a.wav";
    const uint64_t key = LayerRenderKey(base);
    EXPECT_EQ(LayerRenderKey(base), key);
    struct Case {
        const char* name;
        void (*edit)(ResultBlock&);
        bool changes;
    };
    const Case cases[] = {
        {"path", [](ResultBlock& b) { b.filepath = "/b.wav"; }, true},
        {"offset", [](ResultBlock& b) { b.sourceOffset = 0.5f; }, true},
        {"reversed", [](ResultBlock& b) { b.reversed = true; }, true},
        {"placeholder", [](ResultBlock& b) { b.isSketch = true; }, true},
        {"volume", [](ResultBlock& b) { b.userVolume = 0.5f; }, true},
        {"int gain", [](ResultBlock& b) { b.hasIntGain = true; }, true},
        {"event", [](ResultBlock& b) { b.eventIdx = 3; }, true},
        {"start", [](ResultBlock& b) { b.startTime = 4.0f; }, false},
        {"pitch", [](ResultBlock& b) { b.pitchShift = 2.0f; }, false},
        {"fade", [](ResultBlock& b) { b.fadeIn = 0.3f; }, false},
    };
    for (const Case& c : cases) {
        ResultBlock edited = base;
        c.edit(edited);
        EXPECT_EQ(LayerRenderKey(edited) != key, c.changes) << c.name;
    }
    ResultBlock curved = base;
    // Switched on before the key is taken, so the difference found below comes from the curve's
    // values and not from this flag.
    curved.hasIntGain = true;
    const uint64_t flat = LayerRenderKey(curved);
    std::array<float, kIntGainPoints> values{};
    // A single changed point has to be enough, so the key must take in the curve's contents.
    values[200] = 1.0f;
    curved.intGain = values;
    EXPECT_NE(LayerRenderKey(curved), flat);
}

TEST_F(EventRenderQueueTest, TheLoadingAudioJobRendersTheQueueAndSeeksToThePlayhead) {
    const int idx = AddEvent(ShapeSpot, {0.0f, 0.25f});
    engine_.voices.clear();
    ModelHooks hooks;
    hooks.playheadSeconds = [] { return 0.5f; };
    SetModelHooks(hooks);
    InvalidateEventAudio(model_, engine_, idx);
    // Hands the waiting events to a busy-work job and empties the list. The job has not run yet,
    // and the test runs it itself below, on this thread.
    ProcessPendingEventCache(model_, engine_);
    BusyWorkState& busy = GetBusyWork();
    ASSERT_TRUE(busy.busy.load());
    EXPECT_STREQ(busy.busyText, "Loading audio\xE2\x80\xA6");
    EXPECT_TRUE(engine_.pendingEventRenders.empty());
    busy.job();
    EXPECT_EQ(engine_.voices.size(), 2u);
    EXPECT_EQ(busy.progress.load(), 1.0f);
    EXPECT_TRUE(busy.done.load());
    // The hook puts the playhead at 0.5 seconds, which is half of kRate in frames.
    EXPECT_EQ(engine_.playPosition.load(), kRate / 2);
    EXPECT_TRUE(engine_.seekPending.load());

    // Busy work under way: the next queue waits.
    InvalidateEventAudio(model_, engine_, idx);  // renders at once while busy
    // Filled by hand, because the call above renders at once during busy work and leaves the list
    // empty.
    engine_.pendingEventRenders = {idx};
    ProcessPendingEventCache(model_, engine_);
    EXPECT_EQ(engine_.pendingEventRenders, std::vector<int32_t>{idx});
    busy.job = nullptr;
    busy.done.store(false);
    // The hooks are shared by the whole process, so the fixed playhead must not stay for later
    // tests.
    SetModelHooks(ModelHooks{});
}

}  // namespace
