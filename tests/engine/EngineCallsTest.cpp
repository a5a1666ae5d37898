/*
 * Exercises the recorder that notes engine calls for as long as it exists. A test creates it as a
 * local object, calls into the engine and reads its log, so the recorder's lifetime decides what
 * is seen. Calls from several threads must all arrive, and calls before or after that lifetime
 * must leave no trace.
 */
#include "engine/EngineCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/ProjectModel.h"
#include "core/ResultBlock.h"
#include "engine/AudioMixerState.h"

namespace {
// An empty project: the calls are recorded and find nothing to do.
struct EmptyProject {
    ProjectModel model;
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
};
}  // namespace

TEST(EngineCalls, CallsFromSeveralThreadsAreAllRecorded) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 50000;
    EngineCallRecorder recorder;
    EmptyProject p;
    // Holds the threads back until all four exist, so their calls overlap instead of running one
    // after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &go, &p] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                InvalidateEventAudio(p.model, *p.mixer, t);
                CheckCacheIntegrity(p.model, *p.mixer);
            }
        });
    go.store(true);
    for (std::thread& t : threads) t.join();
    // Read after the joins, when no thread can still be adding entries: 4 * 50000 makes 200000
    // expected.
    EXPECT_EQ(recorder.log.staleEventAudio.size(), static_cast<size_t>(kThreads * kCalls));
    EXPECT_EQ(recorder.log.integrityChecks, kThreads * kCalls);
}

TEST(EngineCalls, NothingIsRecordedWithoutARecorder) {
    EmptyProject p;
    InvalidateEventAudio(p.model, *p.mixer, 7);
    {
        EngineCallRecorder recorder;
        InvalidateEventAudio(p.model, *p.mixer, 3);
        CheckCacheIntegrity(p.model, *p.mixer);
        EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{3});
        EXPECT_EQ(recorder.log.integrityChecks, 1);
    }
    InvalidateEventAudio(p.model, *p.mixer, 9);  // after the recorder is gone
    // A new recorder starts with an empty log: 7, 3 and 9 must not carry over.
    EngineCallRecorder next;
    EXPECT_TRUE(next.log.staleEventAudio.empty());
    EXPECT_EQ(next.log.integrityChecks, 0);
}

TEST(EngineCalls, ARenderedLayerIsRecordedOnlyWhileARecorderIsInstalled) {
    AudioMixerState engine;
    ResultBlock layer;
    layer.uid = 42;
    engine.RenderBlock(layer, 0, 48000, nullptr, 0, 0, 0, false, nullptr);
    EngineCallRecorder recorder;
    EXPECT_TRUE(recorder.log.renderedLayerUids.empty());
    engine.RenderBlock(layer, 0, 48000, nullptr, 0, 0, 0, false, nullptr);
    EXPECT_EQ(recorder.log.renderedLayerUids, std::vector<int>{42});
}
