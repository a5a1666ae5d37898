#pragma once
// Background re-renders of Scatter events. An edit queues one request per
// event (the newest wins) with copies of the event and its Scatter layers;
// the "Scatter worker" regenerates the hits on the copies and hands finished
// requests back, and the frame's cache rebuild step installs a result only
// while its key still matches the event. While long work runs or the layers
// are locked, the rebuild waits in a deferred list instead.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ProjectModel.h"

constexpr const char* kScatterWorkerName = "Scatter worker";

// The stop both Scatter worker queues share: raises stop, wakes and joins the
// worker, then clears the flags so the queue can start a worker again.
void StopQueueWorker(std::mutex& mutex, std::condition_variable& wake, std::thread& worker, bool& stop,
                     bool& workerEnded);
constexpr int32_t kScatterRequestSampleRate = 48000;

struct ScatterRenderRequest {
    int32_t eventIndex = -1;
    int64_t seq = 0;                    // set by the queue
    uint64_t key = 0;                   // ScatterInputKey of the event and its Scatter layers
    SyncEvent event;
    std::vector<ResultBlock> layers;    // the event's Scatter layers, in block order
    int32_t sampleRate = kScatterRequestSampleRate;
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
};

struct ScatterRenderQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ScatterRenderRequest> requests;   // first in, first out
    std::vector<ScatterRenderRequest> done;
    std::unordered_map<int32_t, int64_t> latestSeq;
    int64_t nextSeq = 1;
    std::thread worker;
    bool stop = false;
    int32_t renderingEvent = -1;
    // Set when the worker's body has returned, also after an exception: the
    // next Enqueue joins that thread and starts a fresh one, so requests never
    // wait for a worker that is gone.
    bool workerEnded = false;
    // The worker's body (the engine's renderer); installed at start-up. Without
    // one, requests are kept but no thread starts.
    std::function<void(ScatterRenderQueue&)> workerBody;

    ScatterRenderQueue() = default;
    ScatterRenderQueue(const ScatterRenderQueue&) = delete;
    ScatterRenderQueue& operator=(const ScatterRenderQueue&) = delete;
    ~ScatterRenderQueue() { Stop(); }

    // Stamps the request, drops queued requests of the same event, appends it
    // and starts the worker when none is alive. Interface thread.
    void Enqueue(ScatterRenderRequest request);
    // True while the event is rendering, queued or finished but not applied.
    bool IsPending(int32_t eventIndex);
    // Under the mutex: whether seq is still the newest request of its event.
    bool IsLatestLocked(const ScatterRenderRequest& request) const;
    // Raises stop, wakes the worker and joins it. The queue can be used again.
    void Stop();
};

ScatterRenderQueue& GetScatterRenderQueue();

// A rebuild waiting for a free frame.
struct ScatterDeferredEntry {
    int32_t eventIndex = -1;
    int32_t layerUid = -1;   // the event's first Scatter layer, -1 when it had none
};

// The event's Scatter layers that have member sounds, in block order. The
// caller holds the blocks mutex.
std::vector<ResultBlock*> ScatterMemberIndices(ProjectModel& model, int eventIdx);

// Interface thread: adds the event to the deferred list unless it is there.
void DeferScatterRebuild(ProjectModel& model, int eventIdx);
// Empties the deferred list and hands its entries over.
std::vector<ScatterDeferredEntry> TakeDeferredScatterRebuilds();
// Puts entries back (in front of any deferred since), keeping one per event.
void RestoreDeferredScatterRebuilds(std::vector<ScatterDeferredEntry> entries);

// The body of RebuildEventScatter for an explicit model and queue: defers
// while long work runs or the layers are locked, posts a build request for
// an event without Scatter layers, and otherwise queues a request. Reaches
// the interface through the model hooks (modified flag, build request,
// sample rate).
void RequestScatterRebuild(ProjectModel& model, ScatterRenderQueue& queue, int eventIdx);

// Replays one deferred entry: by event index when it had no layer (and the
// event is still a Scatter event), else for the event now owning the layer.
// A layer that is gone makes it do nothing. The caller holds the blocks mutex.
int ResolveDeferredScatterEvent(ProjectModel& model, const ScatterDeferredEntry& entry);
