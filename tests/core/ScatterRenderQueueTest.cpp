/*
 * Checks the queue that hands Scatter render requests to a worker thread, and the step before it
 * that turns an event into a request, asks for a full build or defers the work. Requests wait in
 * the queue, are marked as rendering while a worker has them, and end in the done list; an event
 * counts as pending in each of these places. Worker tests replace the worker body with a small
 * function, so no audio is rendered. The rebuild tests share process-wide hooks, a busy flag and a
 * deferred list, which their fixture resets around each test.
 */
#include "core/ScatterRenderQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ScatterFixture.h"
#include "core/ScatterHits.h"

using namespace scattertest;

namespace {

ScatterRenderRequest RequestFor(int eventIdx) {
    ScatterRenderRequest r;
    r.eventIndex = eventIdx;
    return r;
}

// Moves every request to done until stopped, as a worker without rendering.
void DrainBody(ScatterRenderQueue& q) {
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        q.wake.wait(lock, [&q] { return q.stop || !q.requests.empty(); });
        if (q.stop) return;
        q.done.push_back(std::move(q.requests.front()));
        q.requests.pop_front();
    }
}

// The hooks record calls in modified and builds, and supply a fixed sample rate so the expected
// key can be recomputed.
class ScatterRebuildRequest : public testing::Test {
protected:
    void SetUp() override {
        // Taking the deferred entries also empties the list, so nothing left by an earlier test is
        // counted in this one.
        TakeDeferredScatterRebuilds();
        ModelHooks hooks;
        hooks.noteProjectChanged = [this] { ++modified; };
        hooks.requestEventBuild = [this](int idx) { builds.push_back(idx); };
        hooks.sampleRate = [] { return 44100; };
        SetModelHooks(std::move(hooks));
    }
    void TearDown() override {
        GetBusyWork().busy.store(false);
        TakeDeferredScatterRebuilds();
        // The installed hooks capture this fixture and have to be replaced before it is destroyed.
        SetModelHooks(ModelHooks{});
    }
    ProjectModel model;
    ScatterRenderQueue queue;
    int modified = 0;
    std::vector<int> builds;
};

TEST(ScatterRenderQueue, KeepsOnlyTheNewestRequestPerEvent) {
    ScatterRenderQueue q;
    q.Enqueue(RequestFor(0));
    q.Enqueue(RequestFor(1));
    q.Enqueue(RequestFor(0));
    // No worker body is set and nothing takes the requests, so the fields can be read here without
    // the mutex.
    ASSERT_EQ(q.requests.size(), 2u);
    EXPECT_EQ(q.requests[0].eventIndex, 1);
    EXPECT_EQ(q.requests[1].eventIndex, 0);
    // Numbers run across all events: the second request for event 0 is the third overall. It
    // replaces the first one and joins at the back, behind event 1.
    EXPECT_EQ(q.requests[1].seq, 3);
    EXPECT_EQ(q.latestSeq[0], 3);
    EXPECT_TRUE(q.IsPending(0));
    EXPECT_FALSE(q.IsPending(2));

    q.requests.clear();
    EXPECT_FALSE(q.IsPending(1));
    // The three places are tried one at a time, so each must make the event pending by itself. A
    // renderingEvent of -1 means none.
    q.renderingEvent = 1;
    EXPECT_TRUE(q.IsPending(1));
    q.renderingEvent = -1;
    q.done.push_back(RequestFor(1));
    EXPECT_TRUE(q.IsPending(1));
}

TEST(ScatterRenderQueue, WorkerThatThrewIsReplacedOnTheNextRequest) {
    ScatterRenderQueue q;
    std::atomic<int> runs{0};
    q.workerBody = [&runs](ScatterRenderQueue& queue) {
        // Only the first run throws; the replacement worker drains normally.
        if (runs++ == 0) throw std::runtime_error("render failed");
        DrainBody(queue);
    };
    q.Enqueue(RequestFor(4));
    ASSERT_TRUE(WaitFor([&q] {
        // The worker changes this state from its own thread, so the predicate takes the mutex for
        // each look.
        std::lock_guard<std::mutex> lock(q.mutex);
        return q.workerEnded;
    }));
    EXPECT_TRUE(q.IsPending(4));  // nobody took it

    q.Enqueue(RequestFor(5));
    ASSERT_TRUE(WaitFor([&q] {
        std::lock_guard<std::mutex> lock(q.mutex);
        // Two finished requests show that the new worker also handled event 4, left behind by the
        // failed run.
        return q.done.size() == 2;
    }));
    EXPECT_EQ(runs.load(), 2);
    q.Stop();
    EXPECT_FALSE(q.worker.joinable());
}

TEST(ScatterRenderQueue, RenderingEventIsClearedWhenTheBodyEnds) {
    ScatterRenderQueue q;
    std::promise<void> taken;
    q.workerBody = [&taken](ScatterRenderQueue& queue) {
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.wake.wait(lock, [&queue] { return !queue.requests.empty(); });
            // The event is marked as rendering before its request is removed, under one lock, so
            // it stays pending throughout the handover.
            queue.renderingEvent = queue.requests.front().eventIndex;
            queue.requests.pop_front();
        }
        // Signalled after the lock is released and before the throw, so the test starts waiting
        // once the request has been taken.
        taken.set_value();
        throw std::runtime_error("lost in the middle");
    };
    q.Enqueue(RequestFor(2));
    taken.get_future().wait();
    // The body leaves renderingEvent at 2 when it throws. Unless that is cleared after the body
    // ends, the event would stay pending for good.
    EXPECT_TRUE(WaitFor([&q] { return !q.IsPending(2); }));
    EXPECT_EQ(q.renderingEvent, -1);
}

TEST_F(ScatterRebuildRequest, QueuesCopiesOfTheEventAndItsLayersWithTheirKey) {
    // This event's layer takes blocks[0], so the layers of the event under test are blocks[1] and
    // blocks[2] and an index mix-up would show.
    AddScatterEvent(model, 1);
    const int idx = AddScatterEvent(model, 2);
    model.blocks.push_back(MakeScatterLayer(idx, 5, "/lib/plain.wav"));
    model.blocks.back().procMode = ProcPlain;  // not a Scatter layer
    model.scaleType = 3;
    model.scaleRoot = 2;

    RequestScatterRebuild(model, queue, idx);
    EXPECT_EQ(modified, 1);
    ASSERT_EQ(queue.requests.size(), 1u);
    const ScatterRenderRequest& r = queue.requests.front();
    EXPECT_EQ(r.eventIndex, idx);
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[0].uid, model.blocks[1].uid);
    EXPECT_EQ(r.layers[1].uid, model.blocks[2].uid);
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_EQ(r.scaleType, 3);
    std::vector<const ResultBlock*> members{&model.blocks[1], &model.blocks[2]};
    // Recomputing the key from the model's own event, layers, scale and hooked sample rate shows
    // that the request was keyed on those same inputs.
    EXPECT_EQ(r.key, ScatterInputKey(model.events[idx], members, 3, 2, 44100));
    EXPECT_TRUE(builds.empty());
}

TEST_F(ScatterRebuildRequest, EventWithoutScatterLayersAsksForABuild) {
    const int idx = AddScatterEvent(model, 0);
    RequestScatterRebuild(model, queue, idx);
    EXPECT_EQ(builds, std::vector<int>{idx});
    EXPECT_TRUE(queue.requests.empty());

    RequestScatterRebuild(model, queue, 7);  // no such event
    EXPECT_EQ(builds.size(), 1u);
    // The count is still 1 from the first call, so a missing event does not mark the project as
    // changed.
    EXPECT_EQ(modified, 1);
}

TEST_F(ScatterRebuildRequest, DefersWhileBusyOrWhileTheLayersAreLocked) {
    const int idx = AddScatterEvent(model, 2);
    GetBusyWork().busy.store(true);
    RequestScatterRebuild(model, queue, idx);
    // The repeat must merge with the first entry instead of adding another.
    RequestScatterRebuild(model, queue, idx);
    GetBusyWork().busy.store(false);
    EXPECT_TRUE(queue.requests.empty());
    std::vector<ScatterDeferredEntry> deferred = TakeDeferredScatterRebuilds();
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].eventIndex, idx);
    EXPECT_EQ(deferred[0].layerUid, model.blocks[0].uid);

    // Another thread holds the layers: the uid cannot be read, the entry replays by index.
    {
        // The mutex is recursive, so holding it on this thread would not make a try-lock fail; it
        // takes another thread.
        BlocksHeldElsewhere held(model);
        RequestScatterRebuild(model, queue, idx);
    }
    EXPECT_TRUE(queue.requests.empty());
    deferred = TakeDeferredScatterRebuilds();
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].layerUid, -1);
}

TEST_F(ScatterRebuildRequest, DeferredEntriesFindTheirEventAgain) {
    AddScatterEvent(model, 1);
    AddScatterEvent(model, 1);
    const int32_t uid = model.blocks[1].uid;
    struct Case {
        ScatterDeferredEntry entry;
        int expected;
    };
    model.blocks[1].eventIdx = 0;  // the layer now belongs to event 0
    // A known uid decides over the stored index, and an unknown uid gives -1 without falling back
    // to it. The index is used only when the uid is -1, and then it must be in range.
    for (const Case& c : {Case{{1, uid}, 0}, Case{{1, -1}, 1}, Case{{1, 999999}, -1}, Case{{9, -1}, -1}})
        EXPECT_EQ(ResolveDeferredScatterEvent(model, c.entry), c.expected) << c.entry.eventIndex;
    // An index alone is not enough either: the event it names must still be a Scatter event.
    model.events[1].shape = ShapeSpot;
    EXPECT_EQ(ResolveDeferredScatterEvent(model, {1, -1}), -1);
}

TEST(ScatterRebuildHook, DoesNothingForAnEventTheModelLacks) {
    // Empty hooks ensure that the call has to cope without any callback set.
    SetModelHooks(ModelHooks{});
    ProjectModel empty;
    RebuildEventScatter(empty, 0);
    EXPECT_FALSE(GetScatterRenderQueue().IsPending(0));
}

}  // namespace
