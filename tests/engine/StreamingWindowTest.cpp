#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/StreamLoader.h"
#include "library/SourceAudioCaches.h"

namespace {

using namespace std::chrono_literals;

// An engine at 48 kHz, h = 30 s, with a loader that takes requests but never
// serves them, so what a pass queued stays to be seen.
struct StreamingWindowTest : ::testing::Test {
    StreamingWindowTest() {
        engine.voicesReady = true;
        engine.streamLoader = std::make_shared<StreamLoader>();
        layers.resize(12);
    }

    // A one-second voice of layer `layer` at `start`, holding audio unless released.
    void AddVoice(float start, int32_t layer, bool released = false) {
        CachedAudio& v = engine.voices.emplace_back();
        v.placedStart = start;
        v.duration = 1.0f;
        v.blockIndex = layer;
        v.released = released;
        if (!released) v.samplesLeft.assign(480, 0.1f);
        engine.voiceCount = static_cast<int32_t>(engine.voices.size());
    }

    void Pass(std::chrono::steady_clock::duration after, bool hold = false) {
        engine.UpdateStreamingWindow(layers.data(), static_cast<int32_t>(layers.size()), hold, t0 + after);
    }

    std::vector<int32_t> Queued() {
        std::vector<int32_t> keys;
        for (const StreamRequest& r : engine.streamLoader->requests) keys.push_back(r.key);
        return keys;
    }

    AudioMixerState engine;
    std::vector<ResultBlock> layers;
    const std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
};

TEST_F(StreamingWindowTest, FarVoicesGiveUpTheirAudioWithHysteresis) {
    AddVoice(40.0f, 0);   // between h and 1.5 h: kept
    AddVoice(46.0f, 1);   // beyond 1.5 h: given up
    AddVoice(-47.0f, 2);  // behind the playhead too
    AddVoice(80.0f, 3);
    engine.voices[3].streamed = true;  // plays from its source: never given up
    engine.voices[3].pagedSource = std::make_shared<Paged::Source>();
    AddVoice(60.0f, 4);
    engine.voices[4].isScatterMix = true;  // its refill could not retune it
    Pass(0s, true);
    EXPECT_FALSE(engine.voices[0].released);
    EXPECT_EQ(engine.voices[0].samplesLeft.size(), 480u);
    EXPECT_TRUE(engine.voices[1].released);
    EXPECT_TRUE(engine.voices[1].samplesLeft.empty());
    EXPECT_TRUE(engine.voices[2].released);
    EXPECT_FALSE(engine.voices[3].released);
    EXPECT_TRUE(engine.voices[3].samplesLeft.empty());  // a streamed voice keeps no rendered copy
    EXPECT_FALSE(engine.voices[4].released);
    EXPECT_FALSE(engine.windowIdle);
}

TEST_F(StreamingWindowTest, TheSixNearestReleasedVoicesAreQueuedNearestFirst) {
    engine.playPosition = 5 * 48000;
    const float starts[] = {20.0f, 3.0f, 14.5f, 6.0f, 30.0f, 4.5f, -10.0f, 9.0f, 1.0f, 12.0f};
    for (int32_t i = 0; i < 10; ++i) AddVoice(starts[i], i, true);
    AddVoice(7.0f, 40, true);  // its layer is gone
    Pass(0s, true);
    EXPECT_TRUE(Queued().empty());  // scrubbing: nothing is asked for

    Pass(1s);
    // Voice 5 holds the playhead; then 1 and 3 at 1 s (in queued order), 8 at 3, 7 at 4 and 9 at 7.
    EXPECT_EQ(Queued(), (std::vector<int32_t>{5, 1, 3, 8, 7, 9}));
    const StreamRequest& first = engine.streamLoader->requests[0];
    EXPECT_EQ(first.priority, 0.0f);
    EXPECT_EQ(first.layerIndex, 5);
    EXPECT_EQ(first.layerUid, layers[5].uid);
    EXPECT_EQ(first.sampleRate, 48000);

    // Nothing more while six wait; as they are served the rest follow.
    Pass(2s);
    EXPECT_EQ(engine.streamLoader->requests.size(), 6u);
    engine.streamLoader->requests.clear();
    engine.streamLoader->inFlight.clear();
    Pass(3s);
    EXPECT_EQ(Queued(), (std::vector<int32_t>{5, 1, 3, 8, 7, 9}));
}

// Only a streamed voice that still has its paged source plays from it; a
// streamed voice reduced to its native entry comes back like any other, and
// a paged source alone does not keep a rendered voice's audio.
TEST_F(StreamingWindowTest, OnlyAStreamedVoiceWithItsPagesIsLeftAlone) {
    AddVoice(2.0f, 0, true);
    engine.voices[0].streamed = true;
    engine.voices[0].nativeEntry = std::make_shared<RawAudioEntry>();
    AddVoice(50.0f, 1);
    engine.voices[1].pagedSource = std::make_shared<Paged::Source>();
    Pass(0s);
    EXPECT_EQ(Queued(), std::vector<int32_t>{0});
    EXPECT_TRUE(engine.voices[1].released);
    EXPECT_TRUE(engine.voices[1].samplesLeft.empty());
}

TEST_F(StreamingWindowTest, FullPassesWaitForThePeriodUnlessThePlayheadJumps) {
    engine.playing = true;
    constexpr int64_t kFrom = 5 * 48000;  // the playhead of the passes measured from
    engine.playPosition = kFrom;
    AddVoice(5.0f, 0);
    Pass(0s);
    struct Case {
        const char* what;
        float seek;  // seconds
        std::chrono::milliseconds after;
        bool full;
    };
    const Case cases[] = {
        {"0.2 s seek, early", 0.2f, 100ms, false},
        {"0.2 s seek, after the period", 0.2f, 260ms, true},
        {"0.3 s seek", 0.3f, 100ms, true},
    };
    auto base = 0ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        base += 10s;
        Pass(base);  // a full pass to measure from
        engine.voices[0].placedStart = 100.0f;  // now far: a full pass gives its audio up
        engine.playPosition = kFrom + static_cast<int64_t>(c.seek * 48000.0f);
        Pass(base + c.after);
        EXPECT_EQ(engine.voices[0].released, c.full);
        engine.voices[0] = CachedAudio{};
        engine.voices[0].blockIndex = 0;
        engine.voices[0].placedStart = 5.0f;
        engine.voices[0].duration = 1.0f;
        engine.voices[0].samplesLeft.assign(480, 0.1f);
        engine.playPosition = kFrom;
    }
}

TEST_F(StreamingWindowTest, AStoppedIdleWindowPassesEveryTwoSeconds) {
    AddVoice(0.0f, 0);
    Pass(0s);
    EXPECT_TRUE(engine.windowIdle);
    engine.voices[0].placedStart = 100.0f;
    Pass(1s);
    EXPECT_FALSE(engine.voices[0].released);
    Pass(2100ms);
    EXPECT_TRUE(engine.voices[0].released);
}

TEST_F(StreamingWindowTest, EveryPassInstallsFinishedRefills) {
    AddVoice(0.0f, 2, true);
    AddVoice(1.0f, 3);
    Pass(0s);
    StreamResult result;
    result.key = 0;
    result.layerIndex = 2;
    result.layerUid = layers[2].uid;
    result.sampleRate = 48000;
    result.voice.samplesLeft.assign(480, 0.5f);
    engine.streamLoader->results.push_back(std::move(result));
    Pass(50ms);  // a light pass
    EXPECT_FALSE(engine.voices[0].released);
    EXPECT_EQ(engine.restoredTotal.load(), 1);
    EXPECT_EQ(engine.evictPassRestored, 0);  // light passes record nothing
}

}  // namespace
