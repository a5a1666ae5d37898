/*
 * Turns an edit of a Scatter event into a render request for the background worker, or parks it
 * when the model cannot be read at once. RequestScatterRebuild copies the event and its layers
 * under the blocks mutex, releases that mutex and passes the copy to Enqueue, so the worker never
 * needs the live layers for its input. The queue's fields are guarded by its own mutex, while the
 * deferred list has no lock and belongs to the interface thread. Deferred entries are taken out,
 * resolved to a current event index, and put back if they still cannot run.
 */
#include "core/ScatterRenderQueue.h"

#include <algorithm>
#include <utility>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ScatterHits.h"
#include "core/ShapeType.h"
#include "core/ThreadGuards.h"

namespace {

bool IsScatterMember(const ResultBlock& layer, int eventIdx) {
    return layer.eventIdx == eventIdx && layer.procMode == ProcScatter && !layer.scatterSources.empty();
}

std::vector<ScatterDeferredEntry>& DeferredList() {
    static std::vector<ScatterDeferredEntry> list;
    return list;
}

bool IsDeferred(int eventIdx) {
    for (const ScatterDeferredEntry& entry : DeferredList())
        if (entry.eventIndex == eventIdx) return true;
    return false;
}

}  // namespace

void ScatterRenderQueue::Enqueue(ScatterRenderRequest request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        request.seq = nextSeq++;
        // A request the worker has already taken is out of the reach of the erase below. This
        // number is what marks it as outdated: if event 3 was taken as seq 7 and is queued again
        // as seq 9, IsLatestLocked returns false for the first.
        latestSeq[request.eventIndex] = request.seq;
        const int32_t eventIndex = request.eventIndex;
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [eventIndex](const ScatterRenderRequest& r) { return r.eventIndex == eventIndex; }),
                       requests.end());
        requests.push_back(std::move(request));
        if (workerBody && (!worker.joinable() || workerEnded)) {
            // The old thread set workerEnded as its last use of the mutex, so
            // joining it here cannot wait on us.
            if (worker.joinable()) worker.join();
            stop = false;
            workerEnded = false;
            // The thread gets its own copy of the body, so replacing workerBody later does not
            // touch a running worker.
            std::function<void(ScatterRenderQueue&)> body = workerBody;
            worker = std::thread([this, body] {
                NameCurrentThread(kScatterWorkerName);
                RunThreadGuarded(kScatterWorkerName, [this, &body] { body(*this); });
                // Runs after the body has ended. Clearing renderingEvent keeps IsPending from
                // reporting an event that nobody renders any more, and workerEnded lets the next
                // Enqueue start a new thread.
                std::lock_guard<std::mutex> endLock(mutex);
                renderingEvent = -1;
                workerEnded = true;
            });
        }
    }
    // Notified after the mutex is released, so the woken worker does not at once block on it.
    wake.notify_one();
}

bool ScatterRenderQueue::IsPending(int32_t eventIndex) {
    std::lock_guard<std::mutex> lock(mutex);
    if (renderingEvent == eventIndex) return true;
    for (const ScatterRenderRequest& r : requests)
        if (r.eventIndex == eventIndex) return true;
    for (const ScatterRenderRequest& r : done)
        if (r.eventIndex == eventIndex) return true;
    return false;
}

bool ScatterRenderQueue::IsLatestLocked(const ScatterRenderRequest& request) const {
    auto it = latestSeq.find(request.eventIndex);
    return it != latestSeq.end() && it->second == request.seq;
}

// The mutex must be free during the join, because the worker locks it once more as it ends;
// holding it here would deadlock. Requests still queued are not dropped: they stay for the worker
// that a later Enqueue starts.
void StopQueueWorker(std::mutex& mutex, std::condition_variable& wake, std::thread& worker, bool& stop,
                     bool& workerEnded) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared only after the join, since a worker that saw stop fall back to false could go on
    // waiting and the join would never return.
    stop = false;
    workerEnded = false;
}

void ScatterRenderQueue::Stop() { StopQueueWorker(mutex, wake, worker, stop, workerEnded); }

ScatterRenderQueue& GetScatterRenderQueue() {
    static ScatterRenderQueue queue;
    return queue;
}

// The pointers lead into model.blocks, so they are valid only until that container changes.
std::vector<ResultBlock*> ScatterMemberIndices(ProjectModel& model, int eventIdx) {
    std::vector<ResultBlock*> members;
    for (ResultBlock& layer : model.blocks)
        if (IsScatterMember(layer, eventIdx)) members.push_back(&layer);
    return members;
}

void DeferScatterRebuild(ProjectModel& model, int eventIdx) {
    if (IsDeferred(eventIdx)) return;
    ScatterDeferredEntry entry;
    entry.eventIndex = eventIdx;
    // Deferral happens while a build may be changing the layers: the uid is
    // read only when the layers can be had at once, else the entry replays by
    // event index.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    // If the lock is taken, layerUid stays -1, the same value as for an event without a Scatter
    // layer.
    if (lock.owns_lock()) {
        for (const ResultBlock& layer : model.blocks) {
            if (layer.eventIdx == eventIdx && layer.procMode == ProcScatter) {
                entry.layerUid = layer.uid;
                break;
            }
        }
    }
    DeferredList().push_back(entry);
}

std::vector<ScatterDeferredEntry> TakeDeferredScatterRebuilds() {
    std::vector<ScatterDeferredEntry> taken;
    taken.swap(DeferredList());
    return taken;
}

// The entries passed in win over newer ones for the same event. With A and B passed in and B and C
// deferred since, the list becomes A, B, C, with the B that was passed in.
void RestoreDeferredScatterRebuilds(std::vector<ScatterDeferredEntry> entries) {
    std::vector<ScatterDeferredEntry>& list = DeferredList();
    for (const ScatterDeferredEntry& entry : list) {
        bool seen = false;
        for (const ScatterDeferredEntry& e : entries) seen = seen || e.eventIndex == entry.eventIndex;
        if (!seen) entries.push_back(entry);
    }
    list.swap(entries);
}

void RequestScatterRebuild(ProjectModel& model, ScatterRenderQueue& queue, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    ModelHooks& hooks = GetModelHooks();
    if (hooks.noteProjectChanged) hooks.noteProjectChanged();
    if (IsBusyOrExporting()) {
        DeferScatterRebuild(model, eventIdx);
        return;
    }
    // Only tries the lock, so the interface thread does not stall behind a build that holds the
    // layers.
    std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        DeferScatterRebuild(model, eventIdx);
        return;
    }
    std::vector<ResultBlock*> members = ScatterMemberIndices(model, eventIdx);
    if (members.empty()) {
        if (hooks.requestEventBuild) hooks.requestEventBuild(eventIdx);
        return;
    }
    ScatterRenderRequest request;
    request.eventIndex = eventIdx;
    request.event = model.events[eventIdx];
    request.layers.reserve(members.size());
    std::vector<const ResultBlock*> keyed;
    for (const ResultBlock* layer : members) {
        // A full copy of the layer; the key is computed from the originals under the same lock, so
        // both describe one state.
        request.layers.push_back(*layer);
        keyed.push_back(layer);
    }
    request.sampleRate = hooks.sampleRate ? hooks.sampleRate() : kScatterRequestSampleRate;
    request.scaleType = model.scaleType;
    request.scaleRoot = model.scaleRoot;
    request.key = ScatterInputKey(request.event, keyed, request.scaleType, request.scaleRoot, request.sampleRate);
    // Released before Enqueue, which takes the queue's mutex and may join an ended thread, so the
    // two mutexes are not held together here.
    lock.unlock();
    queue.Enqueue(std::move(request));
}

// The uid finds the layer even if its event index changed while the entry waited. Returns -1 when
// there is nothing to rebuild.
int ResolveDeferredScatterEvent(ProjectModel& model, const ScatterDeferredEntry& entry) {
    if (entry.layerUid == -1) {
        if (!IsValidEventIndex(model, entry.eventIndex) || model.events[entry.eventIndex].shape != ShapeScatter) return -1;
        return entry.eventIndex;
    }
    for (const ResultBlock& layer : model.blocks)
        if (layer.uid == entry.layerUid) return IsValidEventIndex(model, layer.eventIdx) ? layer.eventIdx : -1;
    return -1;
}
