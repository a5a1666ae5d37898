/*
 * Covers the background loading of voice samples, from queued request to playing voice. The loader
 * thread takes the request with the smallest priority, lets the fill function write the voice, and
 * appends it to the results under the loader's mutex. AdoptStreamedFills later moves a result into
 * its voice if the layer, block and sample rate still match. A key stays in the flight list until
 * its fill fails or its result is handled, and the thread has to be stopped and joined before the
 * loader goes away.
 */
#include "engine/StreamLoader.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "engine/AudioMixerState.h"
#include "library/SourceAudioCaches.h"

namespace {

// The fill function receives this sample rate as its last argument, which the first test passes on
// through the voice's length.
StreamRequest Request(int32_t key, float priority) {
    StreamRequest r;
    r.key = key;
    r.priority = priority;
    r.sampleRate = 48000;
    return r;
}

// Runs the loader until `results` finished fills arrived (or the thread ended).
void RunUntil(AudioMixerState& engine, StreamLoader& loader, const StreamFill& fill, size_t results) {
    std::thread thread([&] { detail::RunStreamLoader(engine, loader, fill); });
    // Polls for at least five seconds at most, so missing results end in a failed check and not in
    // an endless loop.
    for (int spin = 0; spin < 5000; ++spin) {
        {
            std::lock_guard<std::mutex> lock(loader.mutex);
            // Waiting for an empty queue as well makes sure that stop is not set while a request
            // is still to be taken.
            if (loader.results.size() >= results && loader.requests.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard<std::mutex> lock(loader.mutex);
        // Set under the mutex, so the loader cannot check the flag, miss the change and then fall
        // asleep after the notification.
        loader.stop = true;
    }
    loader.wake.notify_all();
    thread.join();
}

}  // namespace

TEST(StreamLoader, ServesTheSmallestPriorityFirstAndEqualOnesInQueuedOrder) {
    AudioMixerState engine;
    StreamLoader loader;
    loader.requests = {Request(7, 3.0f), Request(8, 1.0f), Request(9, 1.0f)};
    // The fill below does not touch these two values, so finding them in the result proves that
    // they came from the request.
    loader.requests[0].duration = 2.5f;
    loader.requests[0].streamSpan = 600.0f;
    loader.inFlight = {7, 8, 9, 10};
    loader.requests.push_back(Request(10, 2.0f));
    std::vector<int32_t> served;
    const StreamFill fill = [&](AudioMixerState&, CachedAudio& voice, const ResultBlock&, int rate) {
        // The priorities 1, 1, 2, 3 put the keys in the order 8, 9, 10, 7, so two fills have been
        // served when key 10 arrives.
        if (served.size() == 2) {  // the fourth served (key 10) fails
            served.push_back(-1);
            // The loader has to catch this on its own thread: an exception leaving a std::thread's
            // function ends the program.
            throw std::runtime_error("unreadable");
        }
        served.push_back(static_cast<int32_t>(loader.results.size()));
        voice.length = rate;
    };
    RunUntil(engine, loader, fill, 3);
    ASSERT_EQ(loader.results.size(), 3u);
    EXPECT_EQ(loader.results[0].key, 8);
    EXPECT_EQ(loader.results[1].key, 9);
    EXPECT_EQ(loader.results[2].key, 7);
    EXPECT_FLOAT_EQ(loader.results[2].voice.duration, 2.5f);
    EXPECT_FLOAT_EQ(loader.results[2].voice.streamSpan, 600.0f);
    EXPECT_EQ(loader.results[0].voice.length, 48000);
    // The failed fill added nothing and left the flight list; the others stay until adopted.
    EXPECT_EQ(loader.inFlight, (std::vector<int32_t>{7, 8, 9}));
}

TEST(StreamLoader, StoppingDuringAFillAddsNoResult) {
    AudioMixerState engine;
    StreamLoader loader;
    loader.requests = {Request(1, 0.0f)};
    // The two promises fix the order: the fill has begun, stop is set, and only then may the fill
    // return.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread thread([&] {
        detail::RunStreamLoader(engine, loader, [&](AudioMixerState&, CachedAudio& voice, const ResultBlock&, int) {
            voice.samplesLeft.assign(100, 0.5f);
            entered.set_value();
            released.wait();
        });
    });
    entered.get_future().wait();
    {
        std::lock_guard<std::mutex> lock(loader.mutex);
        loader.stop = true;
    }
    loader.wake.notify_all();
    // Released only after stop is set. The other way round, the loader could finish and store the
    // result before it saw the flag.
    release.set_value();
    thread.join();
    EXPECT_TRUE(loader.results.empty());
}

// Provides an engine with a released voice 1 on layer 0, waiting for its samples. Key 1 and layer
// index 0 differ, so mixing them up would show.
class AdoptStreamedFillsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_.sampleRate = 48000;
        layer_.startTime = 3.0f;
        layer_.deconOffset = 0.25f;
        layer_.duration = 2.0f;
        engine_.voices.resize(2);
        CachedAudio& v = engine_.voices[1];
        v.released = true;
        v.blockIndex = 0;
        v.duration = 4.0f;
        v.pitchRate = 1.0f;
        engine_.streamLoader = std::make_shared<StreamLoader>();
    }
    // Posts a finished fill for voice 1 and adopts it.
    int32_t Adopt(int32_t uid, int32_t rate, float pitchRate, uint64_t sourceKey) {
        // The defaults describe a fill that fits the voice; the arguments let a test spoil one
        // property at a time. The return value is the number of fills adopted.
        StreamResult r;
        r.key = 1;
        r.layerIndex = 0;
        r.layerUid = uid;
        r.sampleRate = rate;
        r.voice.samplesLeft.assign(96000, 0.25f);
        r.voice.length = 96000;
        r.voice.duration = 4.0f;
        r.voice.pitchRate = pitchRate;
        r.voice.sourceKey = sourceKey;
        engine_.streamLoader->results.push_back(std::move(r));
        engine_.streamLoader->inFlight = {1};
        return AdoptStreamedFills(engine_, &layer_, 1);
    }
    AudioMixerState engine_;
    ResultBlock layer_;
};

TEST_F(AdoptStreamedFillsTest, AFillForAnotherLayerOrRateChangesNothing) {
    EXPECT_EQ(Adopt(layer_.uid + 1, 48000, 1.0f, 0), 0);  // the layer was deleted
    // A rejected fill leaves the flight list too, otherwise its key would go on counting as being
    // loaded.
    EXPECT_TRUE(engine_.streamLoader->inFlight.empty());
    EXPECT_EQ(Adopt(layer_.uid, 44100, 1.0f, 0), 0);
    // Now the voice itself belongs to another block than the one the fill was made for.
    engine_.voices[1].blockIndex = 1;
    EXPECT_EQ(Adopt(layer_.uid, 48000, 1.0f, 0), 0);
    EXPECT_TRUE(engine_.voices[1].released);
    EXPECT_TRUE(engine_.voices[1].samplesLeft.empty());
    engine_.voices[1].blockIndex = 0;
    EXPECT_EQ(Adopt(layer_.uid, 48000, 1.0f, 0), 1);
    EXPECT_FALSE(engine_.voices[1].released);
    EXPECT_EQ(engine_.voices[1].samplesLeft.size(), 96000u);
}

TEST_F(AdoptStreamedFillsTest, AFillContainingTheLiveRateEndsItAndOtherPitchesRescaleIt) {
    CachedAudio& v = engine_.voices[1];
    v.liveRate = v.liveApplied = true;
    v.rateFadeLeft = 100;
    v.pendingRate = 1.5f;
    v.rate = 1.5;
    v.previousRate = 3.0;
    // The key differs from the layer's current hash, so the fill does not contain the live rate
    // and playback must go on applying it. The samples were made at twice the pitch rate, so the
    // rates are halved, 1.5 to 0.75 and 3.0 to 1.5, and the audible speed 1.0 * 1.5 = 2.0 * 0.75
    // stays the same.
    ASSERT_EQ(Adopt(layer_.uid, 48000, 2.0f, SourceKey::Hash(layer_) + 1), 1);
    EXPECT_TRUE(v.liveRate);
    EXPECT_FLOAT_EQ(v.pendingRate, 0.75f);
    EXPECT_DOUBLE_EQ(v.rate, 0.75);
    EXPECT_DOUBLE_EQ(v.previousRate, 1.5);
    EXPECT_FLOAT_EQ(v.pitchRate, 2.0f);

    v.released = true;
    // With the matching key the samples already contain the rate change. Applying the live rate on
    // top would change the speed twice, so it is switched off together with its fade.
    ASSERT_EQ(Adopt(layer_.uid, 48000, 2.0f, SourceKey::Hash(layer_)), 1);
    EXPECT_FALSE(v.liveRate);
    EXPECT_FALSE(v.liveApplied);
    EXPECT_EQ(v.rateFadeLeft, 0);
    // Placement comes from the layer: 3.0 + 0.25 for the start, and a duration of 2.0 although the
    // fill carries 4.0.
    EXPECT_FLOAT_EQ(v.placedStart, 3.25f);
    EXPECT_FLOAT_EQ(v.startTime, 3.0f);
    EXPECT_FLOAT_EQ(v.duration, 2.0f);
}

TEST(StreamLoader, TheEngineLoaderIsMadeOnceAndStopsOnShutdown) {
    AudioMixerState engine;
    // Stopping has to work without a loader, because an engine may shut down before it ever
    // streamed anything.
    StopStreamLoader(engine);  // none yet
    StreamLoader& loader = EnsureStreamLoader(engine);
    EXPECT_EQ(&EnsureStreamLoader(engine), &loader);
    EXPECT_TRUE(loader.thread.joinable());
    StopStreamLoader(engine);
    // Stopping joins the thread. A std::thread that is still joinable when it is destroyed
    // terminates the program.
    EXPECT_FALSE(loader.thread.joinable());
}
