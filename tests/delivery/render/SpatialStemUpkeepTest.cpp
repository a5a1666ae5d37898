/*
 * Tests run stem upkeep on a model and mixer of one Scatter voice, with the clock passed in as a
 * number. One Pass puts a request in the queue, the queue's worker calls the fixture's stub render
 * and posts the result, and a later Pass installs it in the voice or drops it. Test thread and
 * worker share the queue, guarded by queue.mutex, and the list of seen requests, guarded by
 * seenMutex. A test therefore waits for the result between the two passes. The last test covers
 * the choice of priority events and needs no fixture.
 */
#include "delivery/render/SpatialStemUpkeep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/FrozenMixerView.h"
#include "engine/SpeakerLayouts.h"
#include "engine/VoiceStems.h"

namespace {

constexpr int32_t kStemVoiceFrames = 100;
constexpr int32_t kRenderedFrames = 60;  // the worker renders shorter: installs pad

// The layer, its event and its voice are tied by index 0 and by the layer's uid, which is also the
// key under which the queue tracks a pending request.
struct SpatialStemUpkeepTest : ::testing::Test {
    SpatialStemUpkeepTest() {
        // This state lives outside the fixture, so without a reset here and in the destructor one
        // test's timers and idle flag would carry into the next.
        GetSpatialUpkeepState() = SpatialUpkeepState{};
        SyncEvent scatter;
        scatter.shape = ShapeScatter;
        model.events = {scatter, SyncEvent{}};
        ResultBlock layer;
        layer.procMode = ProcScatter;
        layer.eventIdx = 0;
        model.blocks = {layer};
        CachedAudio voice;
        voice.isScatterMix = true;
        voice.scatterMixKey = 0x1234;
        voice.blockUid = layer.uid;
        voice.blockIndex = 0;
        voice.eventIndex = 0;
        voice.length = kStemVoiceFrames;
        mixer.voices = {voice};
        mixer.monitorLayout = kLayoutCode51;
        queue.render = [this](const VoiceStemsRequest& request, VoiceStemsResult& result) {
            {
                // The stub runs on the worker thread while the test thread reads the same list,
                // hence a lock of its own.
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.push_back(request);
            }
            // The stem count tells the two kinds apart in the tests: 15 for a Scatter request,
            // otherwise one per speaker role, which is 6 for 5.1 and 12 for 7.1.4.
            const size_t n = request.kind == kStemsKindScatter ? 15 : LayoutChannelList(request.layoutCode).roles.size();
            result.stems.assign(n, std::vector<float>(kRenderedFrames, 0.5f));
            return true;
        };
    }
    ~SpatialStemUpkeepTest() override {
        // Stop comes first because the render callback uses seen and seenMutex. Both are declared
        // after the queue, so they would be destroyed before it.
        queue.Stop();
        GetSpatialUpkeepState() = SpatialUpkeepState{};
    }
    // Time is made up by the caller, in seconds, so the debounce checks don't depend on how fast
    // the machine runs.
    void Pass(double now, std::vector<int32_t> priority = {}, bool dragging = false) {
        SpatialUpkeepFrame frame;
        frame.now = now;
        frame.dragging = dragging;
        frame.priorityEvents = std::move(priority);
        SpatialLayoutUpkeep(model, mixer, queue, frame);
    }
    size_t Requests() {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen.size();
    }
    VoiceStemsRequest LastRequest() {
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen.back();
    }
    bool Pending() {
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.requestedKeys.count(model.blocks[0].uid) != 0;
    }
    // Waits until the worker has posted n results in all.
    void AwaitResults(size_t n) {
        // The count is of results still in the queue, so once a Pass has taken one, the next wait
        // is for 1 again. 5000 sleeps of at least 1 ms give the worker five seconds or more. FAIL
        // leaves this helper only, and the test goes on after it.
        for (int spin = 0; spin < 5000; ++spin) {
            {
                std::lock_guard<std::mutex> lock(queue.mutex);
                if (queue.results.size() >= n) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "no result";
    }
    // Builds the expected key from the voice as it is at the time of the call. The height flag is
    // 0 for the 6 roles of 5.1 and 1 for the 12 of 7.1.4, and the kind that CacheHash hands back
    // is not used.
    uint64_t KeyFor(int32_t code, bool priority) {
        int32_t kind = 0;
        const SpeakerLayout& layout = LayoutChannelList(code);
        const bool height = layout.ambisonic || layout.roles.size() > 8;
        return ScatterMix::CacheHash(mixer.voices[0], code, true, height ? 1 : 0, priority, kind);
    }

    ProjectModel model;
    AudioMixerState mixer;
    VoiceStemsQueue queue;
    std::mutex seenMutex;
    std::vector<VoiceStemsRequest> seen;
};

TEST_F(SpatialStemUpkeepTest, ALayoutChangeAsksForNewStemsLaterAndKeepsTheOldMeanwhile) {
    Pass(0.0);
    Pass(0.1);
    EXPECT_FALSE(Pending()) << "a new key waits 0.15 s";
    Pass(0.16);
    AwaitResults(1);
    ASSERT_EQ(Requests(), 1u);
    EXPECT_EQ(LastRequest().kind, kStemsKindLayout);
    EXPECT_EQ(LastRequest().layoutCode, kLayoutCode51);
    EXPECT_EQ(LastRequest().voiceUid, model.blocks[0].uid);
    Pass(0.2);
    // A reference, not a copy: the checks further down see the stems that later passes install. It
    // stays valid because the test never resizes the voice list.
    const CachedAudio& v = mixer.voices[0];
    ASSERT_TRUE(v.hasNativeChannels);
    ASSERT_EQ(v.nativeChannels.size(), 6u);
    EXPECT_EQ(v.nativeChannels[0].size(), static_cast<size_t>(kStemVoiceFrames)) << "padded to the voice";
    // The render gave 60 frames, so frame 99 lies in the padding and must be zero.
    EXPECT_EQ(v.nativeChannels[0][kStemVoiceFrames - 1], 0.0f);
    EXPECT_EQ(v.nativeRoles.size(), 6u);
    EXPECT_FALSE(v.scatterStems);
    EXPECT_EQ(v.stemsKey, KeyFor(kLayoutCode51, false));
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        EXPECT_EQ(queue.requestedKeys.count(v.blockUid), 0u) << "no longer pending";
    }
    Pass(0.3);
    EXPECT_FALSE(Pending()) << "nothing more to ask";

    // The new layout makes a new key, first seen at 1.0, so the wait starts over: 1.1 is too early
    // and 1.16 is past it.
    mixer.monitorLayout = kLayoutCode714;
    Pass(1.0);
    Pass(1.1);
    EXPECT_FALSE(Pending());
    EXPECT_EQ(v.nativeChannels.size(), 6u) << "the old stems play until the new arrive";
    Pass(1.16);
    AwaitResults(1);
    EXPECT_EQ(LastRequest().layoutCode, kLayoutCode714);
    EXPECT_EQ(LastRequest().flag, 1) << "7.1.4 has height";
    Pass(1.2);
    EXPECT_EQ(v.nativeChannels.size(), 12u);
    EXPECT_EQ(v.stemsKey, KeyFor(kLayoutCode714, false));
}

TEST_F(SpatialStemUpkeepTest, DraggingHoldsBackARenderWhileStemsPlay) {
    Pass(0.0);
    Pass(0.2);
    AwaitResults(1);
    Pass(0.3);
    ASSERT_TRUE(mixer.voices[0].hasNativeChannels);
    mixer.voices[0].scatterX = 0.8f;  // the placement moves under the pointer
    // The two dragging passes lie 0.5 s apart, well over the 0.15 s wait, so it is the drag and
    // not the debounce that holds the request back.
    Pass(1.0, {}, true);
    Pass(1.5, {}, true);
    EXPECT_FALSE(Pending());
    Pass(1.6);
    EXPECT_TRUE(Pending()) << "asked for once the button is up";
    AwaitResults(1);
    EXPECT_EQ(Requests(), 2u);
}

TEST_F(SpatialStemUpkeepTest, StereoDropsTheStems) {
    Pass(0.0);
    Pass(0.2);
    AwaitResults(1);
    Pass(0.3);
    ASSERT_TRUE(mixer.voices[0].hasNativeChannels);
    mixer.monitorLayout = kLayoutCodeStereo;
    Pass(0.4);
    const CachedAudio& v = mixer.voices[0];
    EXPECT_FALSE(v.hasNativeChannels);
    EXPECT_TRUE(v.nativeChannels.empty());
    EXPECT_TRUE(v.nativeRoles.empty());
    EXPECT_EQ(v.stemsKey, 0u);
    // Long after any debounce would have run out, so a missing request can't be put down to the
    // wait.
    Pass(5.0);
    EXPECT_FALSE(Pending());
    EXPECT_TRUE(GetSpatialUpkeepState().idle) << "nothing left to do in Stereo";
}

// A bounce or export borrows the voices' buffers: the stems it borrows come
// back whole, with nothing asked for again.
TEST_F(SpatialStemUpkeepTest, StemsLentToAFrozenViewComeBackKept) {
    Pass(0.0);
    Pass(0.2);
    AwaitResults(1);
    Pass(0.3);
    const CachedAudio& v = mixer.voices[0];
    ASSERT_TRUE(v.hasNativeChannels);
    // Key and roles are copied, since v refers to the live voice and would otherwise be compared
    // with itself.
    const uint64_t key = v.stemsKey;
    const std::vector<uint32_t> roles = v.nativeRoles;
    {
        FrozenMixer frozen = FreezeMixer(mixer);
        ASSERT_TRUE(v.released);
        // These passes run while the voice's buffers are lent out, and lie far enough apart for a
        // debounced request to go out if upkeep took the voice for one without stems.
        Pass(1.0);
        Pass(2.0);
        ThawMixer(*frozen);
    }
    EXPECT_TRUE(v.hasNativeChannels);
    EXPECT_EQ(v.nativeChannels.size(), 6u);
    EXPECT_EQ(v.nativeRoles, roles);
    EXPECT_EQ(v.stemsKey, key);
    Pass(3.0);
    Pass(4.0);
    EXPECT_FALSE(Pending());
    EXPECT_EQ(Requests(), 1u) << "no new render";
}

TEST_F(SpatialStemUpkeepTest, AResultForAnOldPlacementIsDroppedWithItsPendingEntry) {
    VoiceStemsResult stale;
    stale.voiceUid = model.blocks[0].uid;
    // Flipping one bit gives a key that can't equal the current one. The result and its pending
    // entry are put in by hand, so no worker takes part.
    stale.stemsKey = KeyFor(kLayoutCode51, false) ^ 1;
    stale.kind = kStemsKindLayout;
    stale.stems.assign(6, std::vector<float>(kRenderedFrames, 0.5f));
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.results.push_back(stale);
        queue.requestedKeys[stale.voiceUid] = stale.stemsKey;
    }
    Pass(0.0);
    EXPECT_FALSE(mixer.voices[0].hasNativeChannels);
    std::lock_guard<std::mutex> lock(queue.mutex);
    EXPECT_TRUE(queue.results.empty());
    EXPECT_EQ(queue.requestedKeys.count(stale.voiceUid), 0u);
}

TEST_F(SpatialStemUpkeepTest, TheSelectedScatterEventGetsGridStemsAtOnce) {
    // Event 0 is the voice's own event. Naming it as priority changes both the kind of stems asked
    // for and the key, and the request leaves on the first pass.
    Pass(0.0, {0});
    AwaitResults(1);
    ASSERT_EQ(Requests(), 1u) << "no debounce for the priority render";
    EXPECT_EQ(LastRequest().kind, kStemsKindScatter);
    Pass(0.01, {0});
    const CachedAudio& v = mixer.voices[0];
    EXPECT_TRUE(v.scatterStems);
    EXPECT_EQ(v.nativeChannels.size(), 15u);
    EXPECT_TRUE(v.nativeRoles.empty());
    EXPECT_GE(v.stemGains.size(), 360u) << "sized here, never on the audio thread";
    EXPECT_FALSE(v.stemGainsValid);
    EXPECT_EQ(v.stemsKey, KeyFor(kLayoutCode51, true));
}

TEST_F(SpatialStemUpkeepTest, ResultsWaitWhileTheEngineIsBusy) {
    Pass(0.0);
    Pass(0.2);
    AwaitResults(1);
    std::atomic<bool> held{false}, release{false};
    // Another thread has to hold the engine mutex, because trying a std::mutex that the calling
    // thread already owns is undefined. Waiting for held makes sure the lock is taken before the
    // pass. The pass must not block on it, as release is set only afterwards.
    std::thread build([&] {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pass(0.3);
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        EXPECT_EQ(queue.results.size(), 1u) << "put back for a later frame";
    }
    release = true;
    build.join();
    EXPECT_FALSE(mixer.voices[0].hasNativeChannels);
    Pass(0.4);
    EXPECT_TRUE(mixer.voices[0].hasNativeChannels);
}

TEST(SpatialPriorityEvents, SelectedFirstThenTheSelectionUpToFour) {
    std::vector<SyncEvent> events(8);
    // Events 0 and 4 stay without the Scatter shape, and valid indices end at 7.
    for (int i : {1, 2, 3, 5, 6, 7}) events[static_cast<size_t>(i)].shape = ShapeScatter;
    struct Case {
        int32_t selected;
        std::set<int32_t> selection;
        std::vector<int32_t> expected;
    };
    // The selected event counts towards the four: 7 with five others gives 7, 1, 2, 3. It is not
    // listed twice when the selection holds it too, as with 5. Event 0 is skipped for its shape,
    // -1 means none selected, and in the last row 9 and 12 are out of range while 4 is no Scatter.
    const Case cases[] = {
        {5, {1, 2, 5}, {5, 1, 2}},
        {0, {0, 1}, {1}},
        {-1, {1, 2, 3, 5, 6}, {1, 2, 3, 5}},
        {7, {1, 2, 3, 5, 6}, {7, 1, 2, 3}},
        {9, {4, 12}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpatialPriorityEvents(events, c.selected, c.selection), c.expected) << c.selected;
}

}  // namespace
