/*
 * Covers the steps behind a scatter voice's stems: PlaceScatterMember spreads a position over a
 * grid of stems, ScatterMix::CacheHash gives the key and the kind of stems a voice calls for, and
 * VoiceStemsQueue renders requests on a worker thread. Push hands a request to the worker, which
 * calls render and keeps a successful result in results. The queue's lists are shared with that
 * thread, so the tests lock queue.mutex while it is running.
 */
#include "engine/VoiceStems.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/CachedAudio.h"
#include "engine/ScatterStemPlacement.h"

namespace {

// Gives up after 2000 tries of 5 ms, about ten seconds, so a stuck worker fails the test instead
// of hanging it.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

VoiceStemsRequest StemsRequest(int32_t uid, int32_t kind) {
    VoiceStemsRequest r;
    r.voiceUid = uid;
    r.kind = kind;
    r.stemsKey = static_cast<uint64_t>(uid) * 10;
    return r;
}

CachedAudio ScatterVoice() {
    CachedAudio v;
    v.isScatterMix = true;
    v.scatterMixKey = 0x1234;
    return v;
}

}  // namespace

TEST(PlaceScatterMember, CornersAndCentreFillOneStem) {
    struct Case {
        // The grid is numbered row by row, five columns by three rows: (-1, -1) is 0, the centre 5
        // + 2 = 7 and (1, 1) is 14. Positions outside are clamped, so (5, -3) lands on (1, -1),
        // stem 4.
        float x, y;
        int stem;
    } cases[] = {{1.0f, 1.0f, 14}, {0.0f, 0.0f, 7}, {-1.0f, -1.0f, 0}, {5.0f, -3.0f, 4}};
    for (const Case& c : cases) {
        float w[kScatterGridStems];
        PlaceScatterMember(c.x, c.y, 0.0f, false, w);
        for (int i = 0; i < kScatterGridStems; ++i) EXPECT_FLOAT_EQ(w[i], i == c.stem ? 1.0f : 0.0f) << c.x << c.y;
    }
    // Between columns and halfway up: the weight splits across the layers.
    float w[kScatterHeightStems];
    // 0.25 lies halfway between the columns at 0 and 0.5, and the height splits in half again: 0.5
    // * 0.5 = 0.25 in each of four stems.
    PlaceScatterMember(0.25f, 0.0f, 0.4f, true, w);
    EXPECT_FLOAT_EQ(w[7], 0.25f);
    EXPECT_FLOAT_EQ(w[8], 0.25f);
    EXPECT_FLOAT_EQ(w[15 + 7], 0.25f);
    EXPECT_FLOAT_EQ(w[15 + 8], 0.25f);
}

TEST(ScatterMixCacheHash, KindsAndTheVoicesThatHaveNone) {
    CachedAudio v = ScatterVoice();
    int32_t kind = -1;
    const uint64_t grid = ScatterMix::CacheHash(v, 2, true, 0, true, kind);
    EXPECT_EQ(kind, kStemsKindScatter);
    EXPECT_EQ(grid, ((0x1234ull ^ 0x51deb0a2dull) * 1099511628211ull) ^ 1ull);
    EXPECT_NE(ScatterMix::CacheHash(v, 2, true, 1, true, kind), grid);  // the extra byte counts

    const uint64_t layout = ScatterMix::CacheHash(v, 2, true, 0, false, kind);
    EXPECT_EQ(kind, kStemsKindLayout);
    v.scatterX = 0.5f;
    EXPECT_NE(ScatterMix::CacheHash(v, 2, true, 0, false, kind), layout);
    // Put back so that the next difference comes from the second argument alone.
    v.scatterX = 0.0f;
    EXPECT_NE(ScatterMix::CacheHash(v, 1, true, 0, false, kind), layout);

    struct Case {
        // Each row breaks one condition: switched off, released, not a scatter mix, or a content
        // key of zero.
        bool enable, released, scatter;
        uint64_t content;
    } none[] = {{false, false, true, 0x1234}, {true, true, true, 0x1234}, {true, false, false, 0x1234},
                {true, false, true, 0}};
    for (const Case& c : none) {
        CachedAudio n = ScatterVoice();
        n.released = c.released;
        n.isScatterMix = c.scatter;
        n.scatterMixKey = c.content;
        EXPECT_EQ(ScatterMix::CacheHash(n, 2, c.enable, 0, true, kind), 0u);
        EXPECT_EQ(kind, kStemsKindNone);
    }
}

TEST(VoiceStemsQueue, GridStemsJumpTheQueueAndReplaceTheirVoice) {
    VoiceStemsQueue queue;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<int32_t> served;
    std::mutex servedMutex;
    queue.render = [&](const VoiceStemsRequest& r, VoiceStemsResult&) {
        // Holds the worker at its first request until the gate opens, so the rest pile up in a
        // known order; once it is open, later calls pass straight through.
        open.wait();
        std::lock_guard<std::mutex> lock(servedMutex);
        served.push_back(r.voiceUid);
        return true;
    };
    queue.Push(StemsRequest(100, kStemsKindLayout));  // taken by the worker, held at the gate
    // Voice 100 must be off the queue before more is pushed, or the scatter request could overtake
    // it.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.requests.empty();
    }));
    for (int32_t uid = 1; uid <= 5; ++uid) queue.Push(StemsRequest(uid, kStemsKindLayout));
    queue.Push(StemsRequest(3, kStemsKindLayout));  // replaces the queued one of voice 3, at the back
    queue.Push(StemsRequest(9, kStemsKindScatter));
    gate.set_value();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(servedMutex);
        return served.size() == 7;
    }));
    // The scatter request for 9 goes ahead of the waiting layouts, and voice 3 is served once,
    // last, since its second request replaced the first.
    EXPECT_EQ(served, (std::vector<int32_t>{100, 9, 1, 2, 4, 5, 3}));
    std::lock_guard<std::mutex> lock(queue.mutex);
    EXPECT_EQ(queue.results.size(), 7u);
}

TEST(VoiceStemsQueue, AThrowingRequestIsLoggedAndTheNextServed) {
    VoiceStemsQueue queue;
    queue.render = [](const VoiceStemsRequest& r, VoiceStemsResult& result) {
        // Voice 1 throws, voice 2 reports failure and voice 3 succeeds, so one result is expected.
        if (r.voiceUid == 1) throw std::runtime_error("stem render failed");
        result.stems.assign(2, std::vector<float>(4, 0.0f));
        return r.voiceUid != 2;
    };
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.requestedKeys = {{1, 10}, {2, 20}, {3, 30}};
    }
    testing::internal::CaptureStdout();
    for (int32_t uid = 1; uid <= 3; ++uid) queue.Push(StemsRequest(uid, kStemsKindLayout));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.results.size() == 1 && queue.requests.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        EXPECT_FALSE(queue.workerEnded);  // the worker lives on
    }
    // Comes before the reads below, which no longer take the mutex.
    queue.Stop();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Thread] Scatter worker failed: stem render failed"),
              std::string::npos);
    // Failed requests leave the uid map so they can be asked for again.
    EXPECT_EQ(queue.requestedKeys.size(), 1u);
    EXPECT_EQ(queue.requestedKeys.count(3), 1u);
    EXPECT_EQ(queue.results[0].voiceUid, 3);
    EXPECT_EQ(queue.results[0].stemsKey, 30u);
}
