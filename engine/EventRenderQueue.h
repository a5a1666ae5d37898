#pragma once
// Re-rendering edited events. Two roads: the direct one renders an event's
// layers straight into the live engine on the busy-work thread; the
// background one renders a Clip or Bed event into a private engine on its own
// thread and swaps the voices in later with a short tail of the old ones.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"

// Failed or discarded background attempts after which a layer is dropped.
constexpr int32_t kMaxRenderAttempts = 5;

// One background render of one event: copies of the event and its layers,
// a private engine and, once the thread is done, its voices.
struct PendingRenderJob {
    int32_t eventIndex = -1;
    int32_t projectRate = 48000;
    std::vector<ResultBlock> layers;   // event index 0: the job's own event list
    std::vector<int32_t> layerIndices; // project index of each copy
    std::vector<uint64_t> layerKeys;   // LayerRenderKey of each layer when copied
    std::vector<SyncEvent> event;      // one copy
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
    std::unique_ptr<AudioMixerState> engine;
    std::vector<CachedAudio> voices;   // in layer order
    bool succeeded = false;
};

// The queues of the background road. The interface thread owns them; the
// uid list has a lock because integrity checks on the busy-work thread read it.
struct EventRenderQueue {
    mutable std::mutex uidMutex;
    std::vector<int32_t> staleLayerUids;       // first in, first out; no duplicates
    std::map<int32_t, int32_t> renderAttempts; // by layer uid
    std::unique_ptr<PendingRenderJob> pendingRenderJob;
    std::atomic<int32_t> jobEvent{-1};          // the in-flight job's event, -1 none
    std::atomic<bool> pendingRenderDone{false};
    int32_t pendingClipSourceEvent = -1;        // consumed once per frame
    // Raised when the voices no longer match the layers; the interface clears
    // it when it starts the full "Updating audio…" rebuild.
    std::atomic<bool> audioUpdateRequested{false};
    // The event whose rate was last changed live, re-rendered once the live edit ends.
    std::atomic<int32_t> liveRateEvent{-1};
    bool occupiedSlotLogged = false;
};

EventRenderQueue& GetEventRenderQueue();

// The render identity of a layer: what changes the audio it renders to, not
// where or how loud it is placed.
uint64_t LayerRenderKey(const ResultBlock& layer);

// Copies what a render settled on a copy of a layer (resolved source,
// placeholder and missing flags, tuning, loudness gain, a fill's chunks)
// back into the layer.
void CopySettledLayerFields(const ResultBlock& rendered, ResultBlock& layer);

// Ignores an invalid index. On the busy-work thread it renders the event at
// once; otherwise it queues the event for the "Loading audio…" job.
void InvalidateEventAudio(ProjectModel& model, AudioMixerState& engine, int eventIdx);

// Renders every layer of one event into the live engine (busy-work thread).
void RenderEventNow(ProjectModel& model, AudioMixerState& engine, int eventIdx);

// Renders each of the event's layers aside, then swaps the new voices in for
// the event's old ones (dropping the fold overlay) and rebalances; the other
// events play on throughout. The engine's event gains are published from events.
void RenderEventVoices(AudioMixerState& engine, int eventIdx, std::vector<ResultBlock>& layers, int sampleRate,
                       const std::vector<SyncEvent>& events, int scaleType, int scaleRoot);

// Once per frame: starts the "Loading audio…" busy work for the queued
// events when nothing long runs.
void ProcessPendingEventCache(ProjectModel& model, AudioMixerState& engine);

// Queues the first layer of a Clip or Bed event for the background road,
// forgets its attempts and starts a job when none runs.
void InvalidateEventBlocks(ProjectModel& model, AudioMixerState& engine, int eventIdx);

// Whether the event's voices are about to be replaced by the background road.
bool IsEventRenderPending(const ProjectModel& model, int eventIdx);

// Starts the next background job when none is in flight, the queue holds a
// uid and nothing long runs.
void StartPendingEventRender(ProjectModel& model, AudioMixerState& engine);

// Waits for the job in flight and swaps its voices in when its event and
// layers are unchanged; otherwise requeues the layers.
void ApplyPendingEventRender(ProjectModel& model, AudioMixerState& engine);

// Once per frame: the clip panel's source change, a finished job, the next job.
void ServicePendingEventRender(ProjectModel& model, AudioMixerState& engine);

// Queues every Clip voice whose source changed (or that plays at a live
// rate) and renders the queue to the end, blocking, before long work starts.
void FlushPendingEventRenders(ProjectModel& model, AudioMixerState& engine);

// Checks that every voice names its layer and every layer has a voice (an
// event about to be re-rendered excepted). On a fault it logs, raises
// audioUpdateRequested and returns false; it repairs nothing itself. The
// check an edit asks for is also recorded (engine/EngineCalls.h).
bool CheckCacheIntegrity(const ProjectModel& model, const AudioMixerState& engine);
bool VoicesMatchLayers(const ProjectModel& model, const AudioMixerState& engine);

// The busy label of a rebuild that brings the voices back in step with the layers.
inline constexpr const char* kUpdatingAudioLabel = "Updating audio\xE2\x80\xA6";

// Busy work that rebuilds every voice from the layers, then re-seeks to the playhead.
void RebuildCacheAsync(ProjectModel& model, AudioMixerState& engine, const std::string& label, bool flag);

// Once per frame: when the voices were found out of step with the layers and
// nothing long runs, lowers the request and rebuilds every voice ("Updating audio…").
void ServiceAudioUpdateRequest(ProjectModel& model, AudioMixerState& engine);

// Joins the background render thread and drops the queues (tests, project close).
void ResetEventRenderQueue(AudioMixerState& engine);
