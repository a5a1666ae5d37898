/*
 * Follows a scatter rebuild from the request on the main thread, through the render worker, to the
 * frame step that puts the finished layers into the model. RequestScatterRebuild queues a copy of
 * the event and its layers, the worker renders that and appends it to done, and StepCacheRebuild
 * applies or drops it. Since the model can change in between, most tests alter it at one of these
 * stages and check which result survives. They pick the worker body before the first request,
 * because that request starts the worker.
 */
#include "engine/ScatterRenderWorker.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ScatterFixture.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"

using namespace scattertest;

namespace {

class ScatterRenderWorker : public testing::Test {
protected:
    // The deferred rebuilds and the model hooks are global, so taking the list and setting empty
    // hooks keeps earlier tests from affecting this one.
    void SetUp() override {
        TakeDeferredScatterRebuilds();
        SetModelHooks(ModelHooks{});
        eventIdx = AddScatterEvent(model, 2);
    }
    void TearDown() override {
        queue.Stop();
        // A test that fails while the busy flag is set would otherwise leave it set, and requests
        // in later tests would be deferred.
        GetBusyWork().busy.store(false);
        TakeDeferredScatterRebuilds();
    }

    // Everything queued has been rendered and handed in.
    bool Idle() {
        // The three fields are read under one lock so that they belong to the same moment. A
        // request that throws leaves done empty and never satisfies this, so the tests with
        // failing renders wait on IsPending instead.
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.requests.empty() && queue.renderingEvent == -1 && !queue.done.empty();
    }
    void RenderNow() {
        // The leading :: is needed because the fixture class has the same name as the worker
        // function. The finished result stays in done; a test has to call StepCacheRebuild to
        // bring it into the model.
        queue.workerBody = [](ScatterRenderQueue& q) { ::ScatterRenderWorker(q); };
        RequestScatterRebuild(model, queue, eventIdx);
        ASSERT_TRUE(WaitFor([this] { return Idle(); }));
    }

    ProjectModel model;
    std::unique_ptr<AudioMixerState> owned = std::make_unique<AudioMixerState>();
    // Must be declared after owned, since members are initialised in declaration order and this
    // reference binds to the object owned points to.
    AudioMixerState& engine = *owned;
    ScatterRenderQueue queue;
    int eventIdx = 0;
    EngineCallRecorder recorder;  // installed for each test, removed after it
};

TEST_F(ScatterRenderWorker, TwoEditsBeforeTheWorkerRunsRenderOnlyTheSecond) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::mutex seenMutex;
    std::vector<int64_t> rendered;
    queue.workerBody = [&](ScatterRenderQueue& q) {
        // The first request starts the worker, which waits here until both requests have been
        // made. Without the gate it could begin the first one before the second replaces it.
        open.wait();
        ::ScatterRenderWorker(q, [&](const ScatterRenderRequest& r, size_t) {
            std::lock_guard<std::mutex> lock(seenMutex);
            rendered.push_back(r.seq);
        });
    };
    RequestScatterRebuild(model, queue, eventIdx);
    model.events[eventIdx].scatterSeed = 99;
    RequestScatterRebuild(model, queue, eventIdx);
    gate.set_value();
    ASSERT_TRUE(WaitFor([this] { return Idle(); }));

    ASSERT_EQ(queue.done.size(), 1u);
    EXPECT_EQ(queue.done[0].seq, 2);
    EXPECT_EQ(queue.done[0].event.scatterSeed, 99u);
    // The callback runs once per layer and the event has two layers, so two entries of 2 mean that
    // nothing of request 1 was rendered.
    EXPECT_EQ(rendered, (std::vector<int64_t>{2, 2}));
    for (const ResultBlock& layer : queue.done[0].layers) EXPECT_FALSE(layer.scatterHits.empty());
}

TEST_F(ScatterRenderWorker, AnEditDuringTheRenderMakesItGiveUpAtTheNextLayer) {
    std::vector<int64_t> rendered;
    queue.workerBody = [&](ScatterRenderQueue& q) {
        ::ScatterRenderWorker(q, [&](const ScatterRenderRequest& r, size_t) {
            rendered.push_back(r.seq);
            if (r.seq == 1) {
                ScatterRenderRequest newer = r;
                // The copy still carries number 1, but Enqueue gives it the next one, 2. The check
                // on r.seq keeps that second request from queueing a third.
                q.Enqueue(std::move(newer));  // the user edits the event meanwhile
            }
        });
    };
    RequestScatterRebuild(model, queue, eventIdx);
    ASSERT_TRUE(WaitFor([this] { return Idle(); }));
    // Request 1 reached its first layer only; request 2 then rendered both of its layers.
    EXPECT_EQ(rendered, (std::vector<int64_t>{1, 2, 2}));
    ASSERT_EQ(queue.done.size(), 1u);
    EXPECT_EQ(queue.done[0].seq, 2);
}

TEST_F(ScatterRenderWorker, ACurrentResultGoesIntoTheLayersOfTheSameUid) {
    model.events.insert(model.events.begin(), MakeScatterEvent());  // another event before it
    // The event inserted in front moves the existing one from index 0 to 1, so its layers have to
    // follow.
    for (ResultBlock& layer : model.blocks) ++layer.eventIdx;
    eventIdx = 1;
    // A layer of the other event at the front makes positions in blocks differ from positions in
    // the request, so results matched by position instead of uid would land in the wrong layer.
    model.blocks.insert(model.blocks.begin(), MakeScatterLayer(0, 0, "/lib/other.wav"));
    const int32_t uidA = model.blocks[1].uid;
    const int32_t uidB = model.blocks[2].uid;
    RenderNow();

    StepCacheRebuild(model, engine, queue, 3.5f);
    EXPECT_FALSE(queue.IsPending(eventIdx));
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != eventIdx) {
            EXPECT_TRUE(layer.scatterHits.empty());
            continue;
        }
        EXPECT_TRUE(layer.uid == uidA || layer.uid == uidB);
        EXPECT_FALSE(layer.scatterHits.empty());
        EXPECT_FLOAT_EQ(layer.startTime, model.events[eventIdx].time - model.events[eventIdx].syncOffset);
        EXPECT_GT(layer.duration, 0.0f);
        EXPECT_FALSE(layer.name.empty());
    }
    EngineCallLog& log = recorder.log;
    EXPECT_EQ(log.staleEventAudio, std::vector<int>{eventIdx});
    EXPECT_EQ(log.integrityChecks, 1);
    // The last argument of the step is the play position in seconds, which has to be carried over
    // to the engine in samples.
    EXPECT_EQ(engine.playPosition.load(), static_cast<int64_t>(engine.sampleRate * 3.5));
}

TEST_F(ScatterRenderWorker, AResultWhoseKeyNoLongerMatchesIsDropped) {
    RenderNow();
    // Changed directly, without a new request, so the sequence number is still the latest and only
    // the comparison of the event's settings can reject the result.
    model.events[eventIdx].scatterSeed = 1234;  // edited after the request
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(queue.IsPending(eventIdx));
    for (const ResultBlock& layer : model.blocks) EXPECT_TRUE(layer.scatterHits.empty());
    EXPECT_TRUE(recorder.log.staleEventAudio.empty());
}

TEST_F(ScatterRenderWorker, LockedLayersMakeTheResultWaitForTheNextFrame) {
    RenderNow();
    {
        // Keeps the layers locked until the end of this block. The step must return without
        // waiting and leave the result queued, so that the next step can apply it.
        BlocksHeldElsewhere held(model);
        StepCacheRebuild(model, engine, queue, 0.0f);
        EXPECT_TRUE(queue.IsPending(eventIdx));
    }
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(queue.IsPending(eventIdx));
    EXPECT_FALSE(model.blocks[0].scatterHits.empty());
}

TEST_F(ScatterRenderWorker, ARebuildDeferredByBusyWorkRunsOnTheFirstFreeFrame) {
    queue.workerBody = [](ScatterRenderQueue& q) { ::ScatterRenderWorker(q); };
    GetBusyWork().busy.store(true);
    RequestScatterRebuild(model, queue, eventIdx);
    // A step during busy work must keep the deferred entry; nothing has reached the queue yet, so
    // the event is not pending.
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(queue.IsPending(eventIdx));

    GetBusyWork().busy.store(false);
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_TRUE(queue.IsPending(eventIdx));
    ASSERT_TRUE(WaitFor([this] { return Idle(); }));
    // Two free steps are needed in all: the one above turns the deferred entry into a request, and
    // this one collects the rendered result.
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(model.blocks[0].scatterHits.empty());
}

TEST_F(ScatterRenderWorker, ADeferredEntryWhoseLayerWasDeletedDoesNothing) {
    GetBusyWork().busy.store(true);
    RequestScatterRebuild(model, queue, eventIdx);
    model.blocks.erase(model.blocks.begin());  // the layer the entry remembers
    GetBusyWork().busy.store(false);
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(queue.IsPending(eventIdx));
    // The entry is used up even though it led to no request, so it is not tried again on each
    // following frame.
    EXPECT_TRUE(TakeDeferredScatterRebuilds().empty());
}

TEST_F(ScatterRenderWorker, AThrowingRequestIsLoggedAndTheNextIsServed) {
    std::atomic<bool> failOnce{true};
    queue.workerBody = [&failOnce](ScatterRenderQueue& q) {
        ::ScatterRenderWorker(q, [&failOnce](const ScatterRenderRequest&, size_t) {
            // exchange returns true for the first caller only, so exactly one layer render throws
            // and the second request goes through.
            if (failOnce.exchange(false)) throw std::runtime_error("stem render failed");
        });
    };
    // The worker reports the failure on stdout, so capturing has to begin before the request that
    // fails.
    testing::internal::CaptureStdout();
    RequestScatterRebuild(model, queue, eventIdx);
    ASSERT_TRUE(WaitFor([this] { return !queue.IsPending(eventIdx); }));
    EXPECT_TRUE(queue.done.empty());

    RequestScatterRebuild(model, queue, eventIdx);
    ASSERT_TRUE(WaitFor([this] { return Idle(); }));
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        EXPECT_FALSE(queue.workerEnded);  // the same worker served both
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Thread] Scatter worker failed: stem render failed"),
              std::string::npos);
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(model.blocks[0].scatterHits.empty());
}

TEST_F(ScatterRenderWorker, AWorkerKilledByAnExceptionIsReplacedOnTheNextRequest) {
    std::atomic<bool> failOnce{true};
    queue.workerBody = [&failOnce](ScatterRenderQueue& q) {
        ::ScatterRenderWorker(q, [&failOnce](const ScatterRenderRequest&, size_t) {
            if (failOnce.exchange(false)) throw std::runtime_error("stem render failed");
        });
    };
    RequestScatterRebuild(model, queue, eventIdx);
    ASSERT_TRUE(WaitFor([this] { return !queue.IsPending(eventIdx); }));
    EXPECT_TRUE(queue.done.empty());

    RequestScatterRebuild(model, queue, eventIdx);
    ASSERT_TRUE(WaitFor([this] { return Idle(); }));
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_FALSE(model.blocks[0].scatterHits.empty());
}

TEST_F(ScatterRenderWorker, OnlyTheResultOfTheLatestRequestWithTheSameMembersGoesIn) {
    RenderNow();
    ScatterRenderRequest finished = queue.done[0];
    ScatterRenderRequest older = finished;
    older.seq = finished.seq - 1;
    for (ResultBlock& layer : older.layers) layer.name = "older";
    // Both results fit the model by uid and settings and differ only in sequence number. The
    // worker is idle here, so done can be replaced without the lock.
    queue.done = {older, finished};
    model.events[eventIdx].time = 2.0f;
    model.events[eventIdx].syncOffset = 0.25f;
    const int32_t generation = model.layerGeneration;
    StepCacheRebuild(model, engine, queue, 0.0f);
    for (const ResultBlock& layer : model.blocks) {
        EXPECT_NE(layer.name, "older");
        // Time and sync offset changed after the request, yet the result is accepted: they are not
        // part of the match, and the start comes from the current event, 2.0 - 0.25.
        EXPECT_FLOAT_EQ(layer.startTime, 1.75f);
    }
    // Two results were waiting but the generation rises by one, so the older one was discarded
    // without touching the layers.
    EXPECT_EQ(model.layerGeneration, generation + 1);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{eventIdx});

    // A member gone since the request: the result no longer fits.
    recorder.log = EngineCallLog{};
    queue.done = {finished};
    // The sequence number and settings still match, so the missing layer alone must cause the
    // rejection, with no generation change and no audio marked stale.
    model.blocks.pop_back();
    StepCacheRebuild(model, engine, queue, 0.0f);
    EXPECT_EQ(model.layerGeneration, generation + 1);
    EXPECT_TRUE(recorder.log.staleEventAudio.empty());
}

}  // namespace
