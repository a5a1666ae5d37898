/*
 * Re-renders scatter layers on a worker and installs the results from the frame step. The worker
 * takes a request from the queue, assigns hits to the request's own layer copies, renders them and
 * moves the request to done. StepCacheRebuild replays deferred rebuilds, takes the done list and
 * copies results into the project's layers if the request is still current. The queue's mutex
 * guards requests, done and renderingEvent. The model's blocksMutex guards the layers and is only
 * tried here, so a frame doesn't wait for it.
 */
#include "engine/ScatterRenderWorker.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "build/ScatterHitAssignment.h"
#include "core/BusyWork.h"
#include "core/ScatterHits.h"
#include "core/ThreadGuards.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/ScaleTuning.h"
#include "engine/VoiceFill.h"

namespace {

// Runs one request's work; a throw is logged and drops only that request.
bool RunRequestGuarded(const std::function<void()>& work) {
    std::string message;
    if (RunCatchingFailure(work, message)) return true;
    printf("[Thread] %s failed: %s\n", kScatterWorkerName, message.c_str());
    fflush(stdout);
    return false;
}

// Locks the queue's mutex itself, which isn't recursive, so the caller must not hold it already.
bool StillLatest(ScatterRenderQueue& queue, const ScatterRenderRequest& request) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    return queue.IsLatestLocked(request);
}

// Takes over only what the re-render determines and leaves the layer's other fields alone. The
// start comes from the event as it is now: time 10 with sync offset 0.5 gives 9.5.
void CopyRenderedFields(const SyncEvent& event, const ResultBlock& made, ResultBlock& layer) {
    layer.startTime = event.time - event.syncOffset;
    layer.scatterHits = made.scatterHits;
    layer.scatterSlices = made.scatterSlices;
    layer.scatterSliceLen = made.scatterSliceLen;
    layer.scatterAttack = made.scatterAttack;
    layer.duration = made.duration;
    layer.sourceDuration = made.sourceDuration;
    layer.name = made.name;
}

void ReplayDeferredRebuilds(ProjectModel& model, ScatterRenderQueue& queue) {
    std::vector<ScatterDeferredEntry> entries = TakeDeferredScatterRebuilds();
    if (entries.empty()) return;
    std::vector<int> events;
    {
        // The entries have already been taken from the deferred list, so if the layers are busy
        // they must go back or the rebuilds would be lost.
        std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            RestoreDeferredScatterRebuilds(std::move(entries));
            return;
        }
        for (const ScatterDeferredEntry& entry : entries) {
            int eventIdx = ResolveDeferredScatterEvent(model, entry);
            if (eventIdx >= 0) events.push_back(eventIdx);
        }
    }
    // Requested only after the block lock above is released; entries whose event no longer
    // resolves were dropped.
    for (int eventIdx : events) RequestScatterRebuild(model, queue, eventIdx);
}

// True when the request went into the layers.
bool ApplyFinishedRequest(ProjectModel& model, ScatterRenderQueue& queue, const ScatterRenderRequest& request,
                          int32_t sampleRate) {
    if (!StillLatest(queue, request)) return false;
    const int eventIdx = request.eventIndex;
    if (!IsValidEventIndex(model, eventIdx)) return false;
    std::vector<ResultBlock*> members = ScatterMemberIndices(model, eventIdx);
    // A layer was added or removed since the request was made, so its copies no longer correspond.
    if (members.size() != request.layers.size()) return false;
    std::vector<const ResultBlock*> keyed(members.begin(), members.end());
    // The key is computed again from the live event, layers, scale and rate; a difference means an
    // input changed while the worker was rendering.
    if (ScatterInputKey(model.events[eventIdx], keyed, model.scaleType, model.scaleRoot, sampleRate) != request.key)
        return false;
    // Copies are matched to layers by uid, so a changed order does no harm.
    for (const ResultBlock& made : request.layers)
        for (ResultBlock* layer : members)
            if (layer->uid == made.uid) CopyRenderedFields(model.events[eventIdx], made, *layer);
    ++model.layerGeneration;
    return true;
}

}  // namespace

void RenderScatterRequestLayer(const ScatterRenderRequest& request, size_t layer) {
    const ResultBlock& block = request.layers[layer];
    // Scale 0 means no tuning, so an event can opt out of the project's scale.
    const int32_t scaleType = request.event.scaleTuneOverride == kScaleTuneOverrideOff ? 0 : request.scaleType;
    // Only the filled mix cache matters; the scratch voice goes.
    CachedAudio scratch;
    RenderScatterVoice(block, request.sampleRate, block.fmt != 0, scratch, scaleType, request.scaleRoot);
}

void ScatterRenderWorker(ScatterRenderQueue& queue, const ScatterLayerRenderFn& renderLayer) {
    const ScatterLayerRenderFn& render = renderLayer ? renderLayer : RenderScatterRequestLayer;
    for (;;) {
        ScatterRenderRequest request;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.wake.wait(lock, [&queue] { return queue.stop || !queue.requests.empty(); });
            // Stop is tested before taking a request, so requests still queued at shutdown are
            // left unserved.
            if (queue.stop) return;
            request = std::move(queue.requests.front());
            queue.requests.pop_front();
            // Set under the same lock as the pop, so other threads never see the request gone from
            // the queue without its event marked as rendering.
            queue.renderingEvent = request.eventIndex;
        }
        bool complete = true;
        const bool served = RunRequestGuarded([&] {
            std::vector<ResultBlock*> layers;
            for (ResultBlock& layer : request.layers) layers.push_back(&layer);
            // Must come before the rendering, which reads the hits from these copies. The pointers
            // let it write into the request itself.
            AssignScatterHits(request.event, layers);
            for (size_t i = 0; i < request.layers.size() && complete; ++i) {
                {
                    std::lock_guard<std::mutex> lock(queue.mutex);
                    // Only leaves the lambda, so served still becomes true; the stop test after it
                    // keeps the request out of done.
                    if (queue.stop) return;
                    // A newer request for the event makes this one worthless.
                    complete = queue.IsLatestLocked(request);
                }
                if (complete) render(request, i);
            }
        });
        std::lock_guard<std::mutex> lock(queue.mutex);
        // Reached after success, a throw or a superseded request alike, so the marker can't be
        // left behind.
        queue.renderingEvent = -1;
        if (queue.stop) return;
        if (served && complete) queue.done.push_back(std::move(request));
    }
}

void StepCacheRebuild(ProjectModel& model, AudioMixerState& engine, ScatterRenderQueue& queue, float playheadSeconds) {
    if (IsBusyOrExporting()) return;
    ReplayDeferredRebuilds(model, queue);

    std::vector<ScatterRenderRequest> finished;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // Swapping keeps the lock short and leaves done empty for the worker.
        finished.swap(queue.done);
    }
    if (finished.empty()) return;

    std::vector<int> applied;
    {
        std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            // Someone holds the layers: the results wait for the next frame.
            std::lock_guard<std::mutex> queueLock(queue.mutex);
            // Results that came in meanwhile are appended behind the older ones, and the swap puts
            // the list back in order of completion.
            for (ScatterRenderRequest& request : queue.done) finished.push_back(std::move(request));
            queue.done.swap(finished);
            return;
        }
        for (const ScatterRenderRequest& request : finished)
            if (ApplyFinishedRequest(model, queue, request, engine.sampleRate)) applied.push_back(request.eventIndex);
    }
    if (applied.empty()) return;
    // Done once the block lock above is released. The old audio is invalidated before the seek, so
    // playback resumes on the new layers.
    for (int eventIdx : applied) InvalidateEventAudio(model, engine, eventIdx);
    CheckCacheIntegrity(model, engine);
    engine.Seek(playheadSeconds);
}
