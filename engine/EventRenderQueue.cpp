/*
 * Re-renders the voices of single events and checks that voices and layers still agree.
 * Whole-event requests collect in engine.pendingEventRenders and run as busy work, rendering
 * straight from the model. Stale layers of clip and Bed events go through the uid queue instead:
 * StartPendingEventRender copies the event into one background job with a private engine, and
 * ApplyPendingEventRender joins it, matches the copies to the live layers and swaps the voices in,
 * or requeues. A mismatch found by VoicesMatchLayers sets a flag that ServiceAudioUpdateRequest
 * turns into a full rebuild. blocksMutex is taken before the uid and engine mutexes.
 */
#include "engine/EventRenderQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/FrameRequests.h"
#include "core/Hash.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "core/ThreadGuards.h"
#include "engine/EngineSync.h"
#include "engine/ParallelRender.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "library/SourceAudioCaches.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"

namespace {
constexpr const char* kLoadingAudioLabel = "Loading audio\xE2\x80\xA6";
// Rounds of FlushPendingEventRenders per queued uid or voice.
constexpr int kFlushRoundsPerItem = 16;
constexpr int kFlushSpareItems = 4;


// The shapes that the background job accepts; InvalidateEventBlocks and StartPendingEventRender
// both turn others away.
bool IsClipOrBed(const SyncEvent& event) { return event.shape == ShapeClip || event.shape == ShapeBed; }

// Hashes the raw bytes, so it suits plain values without padding; 0.0 and -0.0 give different
// hashes.
template <typename T>
void HashValue(uint64_t& h, const T& value) {
    // Little-endian byte order on every target we build for.
    h = HashBytesFnv1a(h, &value, sizeof(value));
}

void HashFlag(uint64_t& h, bool flag) {
    const uint8_t byte = flag ? 1 : 0;
    h = HashBytesFnv1a(h, &byte, 1);
}

// The caller holds uidMutex, which is not recursive; UidQueued is the variant that takes it.
bool UidQueuedLocked(const EventRenderQueue& queue, int32_t uid) {
    return std::find(queue.staleLayerUids.begin(), queue.staleLayerUids.end(), uid) != queue.staleLayerUids.end();
}

bool UidQueued(const EventRenderQueue& queue, int32_t uid) {
    std::lock_guard<std::mutex> lock(queue.uidMutex);
    return UidQueuedLocked(queue, uid);
}

// The search and the insertion share one lock, so two threads cannot both add the same uid.
void QueueUid(EventRenderQueue& queue, int32_t uid) {
    std::lock_guard<std::mutex> lock(queue.uidMutex);
    if (!UidQueuedLocked(queue, uid)) queue.staleLayerUids.push_back(uid);
}

// Counts a failed or discarded attempt and requeues the uid while it has attempts left.
void RequeueAfterFailure(EventRenderQueue& queue, int32_t uid) {
    // A uid that is already back in the queue will be rendered anyway, so this failure does not
    // use up an attempt.
    if (UidQueued(queue, uid)) return;
    // A missing entry starts at 0. Once the count reaches kMaxRenderAttempts the uid is no longer
    // requeued here, which stops a layer that fails every time from rendering for ever;
    // InvalidateEventBlocks clears the count.
    const int32_t attempts = ++queue.renderAttempts[uid];
    if (attempts < kMaxRenderAttempts) QueueUid(queue, uid);
}

void SeekToPlayhead(AudioMixerState& engine) {
    const ModelHooks& hooks = GetModelHooks();
    engine.Seek(hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0);
}

// The thread body of a background job: renders the copies into the private
// engine, then publishes completion last.
void RenderPendingEventJob(PendingRenderJob& job, std::atomic<bool>& done) {
    RunThreadGuarded("Event render", [&job] {
        try {
            std::vector<std::vector<CachedAudio>> perLayer;
            ParallelForBlocks(
                static_cast<int>(job.layers.size()),
                [&job](int i, std::vector<CachedAudio>& slot) {
                    // The copies carry eventIdx 0, which is the single entry of job.event, hence
                    // the event count of 1.
                    job.engine->RenderBlock(job.layers[static_cast<size_t>(i)], i, job.projectRate,
                                            job.event.data(), 1, job.scaleType, job.scaleRoot, false, &slot);
                },
                perLayer, nullptr, nullptr);
            // Joined after the parallel pass, so the order of the voices follows perLayer and not
            // the order in which threads finish.
            for (std::vector<CachedAudio>& voices : perLayer)
                for (CachedAudio& voice : voices) job.voices.push_back(std::move(voice));
            job.succeeded = true;
        } catch (...) {
            job.succeeded = false;
            throw;  // the guard logs it
        }
    });
    // Pairs with the acquire load in ServicePendingEventRender: whoever sees true also sees the
    // voices and succeeded. It stands outside the guarded body so that a failed render is reported
    // as finished too.
    done.store(true, std::memory_order_release);
}

// The project index of each copied layer when the event's layers are still
// the ones the job copied (same count, uids, event and render keys); empty otherwise.
std::vector<int32_t> MatchJobLayers(const ProjectModel& model, const PendingRenderJob& job) {
    // The loop below only looks up copied uids and would miss a layer added since. With 2 copies
    // and 3 layers now in the event, the counts differ and the job is refused.
    const size_t owned = static_cast<size_t>(std::count_if(
        model.blocks.begin(), model.blocks.end(),
        [&job](const ResultBlock& layer) { return layer.eventIdx == job.eventIndex; }));
    if (owned != job.layers.size()) return {};
    std::vector<int32_t> matched;
    for (size_t k = 0; k < job.layers.size(); ++k) {
        // Found by uid, as a layer may have moved to another index while the job ran.
        auto it = std::find_if(model.blocks.begin(), model.blocks.end(),
                               [&](const ResultBlock& layer) { return layer.uid == job.layers[k].uid; });
        if (it == model.blocks.end() || it->eventIdx != job.eventIndex || LayerRenderKey(*it) != job.layerKeys[k])
            return {};
        // These indices hold only as long as the caller keeps blocksMutex.
        matched.push_back(static_cast<int32_t>(it - model.blocks.begin()));
    }
    return matched;
}

}  // namespace

EventRenderQueue& GetEventRenderQueue() {
    static EventRenderQueue queue;
    return queue;
}

// Brings back what the render wrote into its copy of a layer. filepath and isSketch also feed
// LayerRenderKey, so a job's keys must be compared before this copy, as ApplyPendingEventRender
// does.
void CopySettledLayerFields(const ResultBlock& rendered, ResultBlock& layer) {
    layer.filepath = rendered.filepath;
    layer.unplayable = rendered.unplayable;
    layer.isSketch = rendered.isSketch;
    layer.pitchShift = rendered.pitchShift;
    layer.detectedPitchHz = rendered.detectedPitchHz;
    layer.detectedNote = rendered.detectedNote;
    layer.detectedCents = rendered.detectedCents;
    layer.pitchConfidence = rendered.pitchConfidence;
    layer.scaleCorrection = rendered.scaleCorrection;
    layer.normGain = rendered.normGain;
    if (layer.procMode == ProcFill) layer.fillChunks = rendered.fillChunks;
}

// Covers the fields whose change makes a running job's audio stale. Start time, fades and mute are
// left out on purpose: ApplyPendingEventRender reads them from the live layer, so moving a layer
// during a render does not waste the job. A new field that alters the rendered samples belongs in
// here.
uint64_t LayerRenderKey(const ResultBlock& layer) {
    uint64_t h = kFileIdOffsetBasis;
    HashValue(h, layer.uid);
    HashValue(h, layer.eventIdx);
    h = HashBytesFnv1a(h, layer.filepath.data(), layer.filepath.size());
    // Keeps the border between the two strings in the hash, so that "ab" with "c" differs from "a"
    // with "bc".
    const char separator = '|';
    h = HashBytesFnv1a(h, &separator, 1);
    h = HashBytesFnv1a(h, layer.fileId.data(), layer.fileId.size());
    HashValue(h, layer.sourceOffset);
    HashValue(h, layer.sourceDuration);
    HashValue(h, layer.duration);
    HashFlag(h, layer.reversed);
    HashValue(h, layer.pitchVarShift);
    HashFlag(h, layer.fillLoop);
    HashValue(h, layer.fmt);
    HashValue(h, layer.procMode);
    HashFlag(h, layer.isSketch);
    HashValue(h, layer.weight);
    HashValue(h, layer.group);
    HashValue(h, layer.userVolume);
    HashValue(h, layer.layerGain);
    HashFlag(h, layer.hasIntGain);
    if (layer.hasIntGain)
        for (size_t i = 0; i < kIntGainPoints; ++i) HashValue(h, layer.intGain[i]);
    return h;
}

// Queues the event for ProcessPendingEventCache, once however often it is asked for. During busy
// work it renders at once on the calling thread instead, since that queue is not serviced until
// the work ends.
void InvalidateEventAudio(ProjectModel& model, AudioMixerState& engine, int eventIdx) {
    RecordEngineCall([eventIdx](EngineCallLog& log) { log.staleEventAudio.push_back(eventIdx); });
    if (!IsValidEventIndex(model, eventIdx)) return;
    if (GetBusyWork().busy.load()) {
        RenderEventNow(model, engine, eventIdx);
        return;
    }
    std::lock_guard<std::mutex> lock(engine.pendingMutex);
    if (std::find(engine.pendingEventRenders.begin(), engine.pendingEventRenders.end(), eventIdx) ==
        engine.pendingEventRenders.end())
        engine.pendingEventRenders.push_back(eventIdx);
}

// Renders from the caller's vector, whose positions become the block indices handed to
// RenderBlock, so it must be the full layer list and not a selection.
void RenderEventVoices(AudioMixerState& engine, int eventIdx, std::vector<ResultBlock>& layers, int sampleRate,
                       const std::vector<SyncEvent>& events, int scaleType, int scaleRoot) {
    {
        // Written only when it changes: the audio thread reads the rate
        // before it takes the lock.
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        if (engine.sampleRate != sampleRate) engine.sampleRate = sampleRate;
        PublishEventGains(engine, events);
    }
    // Rendered aside: every other event plays on meanwhile, and this one
    // keeps its old voices until the new ones are swapped in.
    std::vector<CachedAudio> fresh;
    std::vector<std::pair<float, float>> fades;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].eventIdx != eventIdx) continue;
        engine.RenderBlock(layers[i], static_cast<int>(i), sampleRate, events.empty() ? nullptr : events.data(),
                           static_cast<int>(events.size()), scaleType, scaleRoot, false, &fresh);
        // A layer may add no voice, one or several. Resizing fills only the new entries, which
        // keeps fades parallel to fresh: after 2 voices from the first layer and 1 from the
        // second, entry 2 holds the second layer's fades.
        fades.resize(fresh.size(), {layers[i].fadeIn, layers[i].fadeOut});
    }
    engine.SwapEventVoices(eventIdx, fresh, fades);
    engine.RebalanceVoices(false);
}

// The synchronous route: it holds blocksMutex for the whole render because it works on
// model.blocks itself, so other users of the layers wait until it ends.
void RenderEventNow(ProjectModel& model, AudioMixerState& engine, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    if (event.shape == ShapeClip && !event.pinnedFile.empty()) GetWaveformOverview(event.pinnedFile);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Goes before the loudness settings, which count each bus's lanes from its layers.
    RerouteStaleBusBlocks(model);
    UpdateBusLoudnessSettings(model, engine);
    RenderEventVoices(engine, eventIdx, model.blocks, ProjectSampleRate(), model.events, model.scaleType,
                      model.scaleRoot);
    // The swap changes the voice set, so the index from layers to voices has to be built anew.
    RebuildBlockVoiceIndex(engine, model.blocks);
}

void ProcessPendingEventCache(ProjectModel& model, AudioMixerState& engine) {
    if (IsBusyOrExporting()) return;
    std::vector<int32_t> events;
    {
        std::lock_guard<std::mutex> lock(engine.pendingMutex);
        if (engine.pendingEventRenders.empty()) return;
        // Takes the whole list in one step, leaving an empty one behind; pendingMutex is then free
        // during the renders.
        events.swap(engine.pendingEventRenders);
    }
    StartBusyWork(
        kLoadingAudioLabel,
        [&model, &engine, events] {
            BusyWorkState& busy = GetBusyWork();
            const size_t n = events.size();
            for (size_t i = 0; i < n; ++i) {
                // Counts finished events: with 4 of them the steps are 0, 0.25, 0.5 and 0.75, and
                // 1 follows after the loop.
                busy.progress.store(static_cast<float>(i) / static_cast<float>(n));
                RenderEventNow(model, engine, events[i]);
            }
            busy.progress.store(1.0f);
            // The result is not needed: a mismatch has already set the request for a full rebuild.
            VoicesMatchLayers(model, engine);
            SeekToPlayhead(engine);
            busy.done.store(true, std::memory_order_release);
        },
        false, -1.0f);
}

// Queues the uid of the event's first layer only, because the job started for it renders every
// layer of that event.
void InvalidateEventBlocks(ProjectModel& model, AudioMixerState& engine, int eventIdx) {
    RecordEngineCall([eventIdx](EngineCallLog& log) { log.staleEventBlocks.push_back(eventIdx); });
    if (!IsValidEventIndex(model, eventIdx) || !IsClipOrBed(model.events[static_cast<size_t>(eventIdx)])) return;
    int32_t uid = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        auto it = std::find_if(model.blocks.begin(), model.blocks.end(),
                               [eventIdx](const ResultBlock& layer) { return layer.eventIdx == eventIdx; });
        if (it == model.blocks.end()) return;
        uid = it->uid;
    }
    if (uid < 0) return;
    EventRenderQueue& queue = GetEventRenderQueue();
    QueueUid(queue, uid);
    // A new request gives the uid its full number of attempts again. The map has no lock of its
    // own, so the calls that use it belong on one thread.
    queue.renderAttempts.erase(uid);
    // Starts at once when the slot is free; otherwise the uid waits for a later
    // ServicePendingEventRender.
    StartPendingEventRender(model, engine);
}

// True while a job for the event runs or waits to be applied, or while one of its layers is
// queued. jobEvent is -1 without a job, so a negative index must not be compared with it.
bool IsEventRenderPending(const ProjectModel& model, int eventIdx) {
    const EventRenderQueue& queue = GetEventRenderQueue();
    if (eventIdx >= 0 && queue.jobEvent.load() == eventIdx) return true;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);  // always before the uid lock
    std::lock_guard<std::mutex> uidLock(queue.uidMutex);
    if (queue.staleLayerUids.empty()) return false;
    for (const ResultBlock& layer : model.blocks)
        if (layer.eventIdx == eventIdx && UidQueuedLocked(queue, layer.uid)) return true;
    return false;
}

void StartPendingEventRender(ProjectModel& model, AudioMixerState& engine) {
    EventRenderQueue& queue = GetEventRenderQueue();
    // There is a single job slot, held until the finished job has been applied.
    if (queue.pendingRenderJob || IsBusyOrExporting()) return;
    int32_t uid;
    {
        std::lock_guard<std::mutex> lock(queue.uidMutex);
        if (queue.staleLayerUids.empty()) return;
        if (engine.pendingRenderThread.joinable()) {
            // The last job was never applied: keep the slot occupied rather than lose its thread.
            if (!queue.occupiedSlotLogged) std::printf("[Audio] event render thread still running, waiting\n");
            queue.occupiedSlotLogged = true;
            return;
        }
        uid = queue.staleLayerUids.front();
        // Removed before the checks below, so a uid whose layer is gone or whose event has another
        // shape is simply dropped.
        queue.staleLayerUids.erase(queue.staleLayerUids.begin());
    }

    std::unique_lock<std::recursive_mutex> blocksLock(model.blocksMutex);
    auto first = std::find_if(model.blocks.begin(), model.blocks.end(),
                              [uid](const ResultBlock& layer) { return layer.uid == uid; });
    if (first == model.blocks.end()) return;
    const int eventIdx = first->eventIdx;
    if (!IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    if (!IsClipOrBed(event)) return;
    if (event.shape == ShapeClip && !event.pinnedFile.empty()) GetWaveformOverview(event.pinnedFile);
    RerouteStaleBusBlocks(model);
    UpdateBusLoudnessSettings(model, engine);

    try {
        auto job = std::make_unique<PendingRenderJob>();
        job->eventIndex = eventIdx;
        job->projectRate = ProjectSampleRate();
        for (size_t i = 0; i < model.blocks.size(); ++i) {
            const ResultBlock& layer = model.blocks[i];
            if (layer.eventIdx != eventIdx) continue;
            job->layers.push_back(layer);
            job->layerIndices.push_back(static_cast<int32_t>(i));
            // The key is taken from the live layer, before the copies get eventIdx 0 below. The
            // event index is part of the key, so a key made from a changed copy would not match
            // later.
            job->layerKeys.push_back(LayerRenderKey(layer));
        }
        if (job->layers.empty()) return;
        job->event.push_back(event);
        for (ResultBlock& copy : job->layers) copy.eventIdx = 0;
        job->scaleType = model.scaleType;
        job->scaleRoot = model.scaleRoot;
        // The copies are complete, so the layers are free again while the private engine is set
        // up.
        blocksLock.unlock();

        // RenderBlock works on this engine, so the playing one is left alone; the settings below
        // are carried over to make both render alike.
        job->engine = std::make_unique<AudioMixerState>();
        AudioMixerState& own = *job->engine;
        own.sampleRate = engine.sampleRate.load();
        own.groupTargetLufs = engine.groupTargetLufs;
        own.normalizeLoudness = engine.normalizeLoudness;
        own.streamVoices = engine.streamVoices;
        own.analysisPlacement = engine.analysisPlacement;
        own.measureAndRelease = engine.measureAndRelease;
        {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            for (const ResultBlock& copy : job->layers) {
                // Looks for the layer's playing streamed voice with a resume point and levels, and
                // hands these to the private engine under the layer's uid. A layer without such a
                // voice gets no prior.
                auto live = std::find_if(engine.voices.begin(), engine.voices.end(), [&copy](const CachedAudio& v) {
                    return v.blockUid == copy.uid && v.streamed && v.streamResume && !v.levelPeak.empty();
                });
                if (live == engine.voices.end()) continue;
                auto prior = std::make_shared<CachedAudio::StreamPrior>();
                prior->resume = live->streamResume;
                prior->levelPeak = live->levelPeak;
                prior->levelPower = live->levelPower;
                own.streamPriors[copy.uid] = std::move(prior);
            }
        }

        // Cleared before the thread starts; a true left by the last job would make
        // ServicePendingEventRender take this one for finished.
        queue.pendingRenderDone.store(false);
        // The thread uses the job through this plain pointer while the queue owns it, so the job
        // may only be moved out or destroyed after the thread has been joined.
        PendingRenderJob* running = job.get();
        queue.pendingRenderJob = std::move(job);
        queue.jobEvent.store(eventIdx);
        engine.pendingRenderThread =
            std::thread([running, &queue] { RenderPendingEventJob(*running, queue.pendingRenderDone); });
    } catch (const std::exception& e) {
        std::printf("[Audio] event render could not start: %s\n", e.what());
        // Starting the thread is the last step of the block, so no thread uses the job when an
        // exception arrives here.
        queue.pendingRenderJob.reset();
        queue.jobEvent.store(-1);
        RequeueAfterFailure(queue, uid);
    }
}

void ApplyPendingEventRender(ProjectModel& model, AudioMixerState& engine) {
    EventRenderQueue& queue = GetEventRenderQueue();
    if (!queue.pendingRenderJob) return;
    // Waits for a job that is still rendering. ServicePendingEventRender calls only after
    // completion, while FlushPendingEventRenders relies on this wait.
    if (engine.pendingRenderThread.joinable()) engine.pendingRenderThread.join();
    std::unique_ptr<PendingRenderJob> job = std::move(queue.pendingRenderJob);
    // Must come before VoicesMatchLayers below, which excuses events whose render still counts as
    // pending.
    queue.jobEvent.store(-1);
    queue.occupiedSlotLogged = false;
    const int eventIdx = job->eventIndex;

    // A render that made no voices still replaces the event's old ones.
    bool usable = job->succeeded && IsValidEventIndex(model, eventIdx) && ProjectSampleRate() == job->projectRate;
    std::unique_lock<std::recursive_mutex> blocksLock(model.blocksMutex);
    std::vector<int32_t> matched;
    if (usable) {
        matched = MatchJobLayers(model, *job);
        // A job has at least one layer, so an empty result can only mean that the layers changed.
        usable = !matched.empty();
    }
    if (usable) {
        const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
        for (size_t k = 0; k < job->layers.size(); ++k)
            CopySettledLayerFields(job->layers[k], model.blocks[static_cast<size_t>(matched[k])]);

        std::vector<std::pair<float, float>> fades;
        fades.reserve(job->voices.size());
        for (CachedAudio& voice : job->voices) {
            // The job rendered against a list with one event, so the event and block indices are
            // replaced by those of the project.
            voice.eventIndex = eventIdx;
            auto copy = std::find_if(job->layers.begin(), job->layers.end(),
                                     [&voice](const ResultBlock& layer) { return layer.uid == voice.blockUid; });
            if (copy != job->layers.end()) {
                const int32_t index = matched[static_cast<size_t>(copy - job->layers.begin())];
                const ResultBlock& layer = model.blocks[static_cast<size_t>(index)];
                voice.blockIndex = index;
                voice.reverbSend = event.reverbSend;
                voice.muted = layer.muted || event.muted;
                // placedStart includes the deconfliction shift and startTime does not: a layer at
                // 12.0 s with an offset of 0.02 s is placed at 12.02 s.
                voice.placedStart = layer.startTime + layer.deconOffset;
                voice.startTime = layer.startTime;
                fades.emplace_back(layer.fadeIn, layer.fadeOut);
            } else {
                voice.reverbSend = event.reverbSend;
                voice.muted = event.muted;
                // fades must have one entry per voice in the same order, so a voice without a
                // matching layer gets the defaults.
                fades.emplace_back(kDefaultFadeInSeconds, kDefaultFadeOutSeconds);
            }
            ComputeVoicePan(voice, &event);
            // Points the voice at the live event, as the job's copy is destroyed below. The
            // pointer leads into model.events and goes bad if that vector reallocates.
            if (voice.intensityCurve) voice.intensityCurve = &event.intensity;
        }
        {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            PublishEventGains(engine, model.events);
        }
        engine.SwapEventVoices(eventIdx, job->voices, fades);
        engine.RebalanceVoices(false);
        RebuildBlockVoiceIndex(engine, model.blocks);
        VoicesMatchLayers(model, engine);
        for (const ResultBlock& copy : job->layers) queue.renderAttempts.erase(copy.uid);
    } else {
        for (const ResultBlock& copy : job->layers) {
            // Layers deleted meanwhile are not requeued. One that moved to another event is, and
            // the next start looks up its event afresh.
            const bool present = std::any_of(model.blocks.begin(), model.blocks.end(),
                                             [&copy](const ResultBlock& layer) { return layer.uid == copy.uid; });
            if (present) RequeueAfterFailure(queue, copy.uid);
        }
    }
    blocksLock.unlock();
    // Freed after the mutex is released, so that destroying large buffers does not hold up users
    // of the layers.
    job.reset();  // its voices, private engine and copies
}

void ServicePendingEventRender(ProjectModel& model, AudioMixerState& engine) {
    EventRenderQueue& queue = GetEventRenderQueue();
    if (queue.pendingClipSourceEvent >= 0 && !IsBusyOrExporting()) {
        const int eventIdx = queue.pendingClipSourceEvent;
        // Reset before the work, so each request is handled once even if the event is no longer
        // valid.
        queue.pendingClipSourceEvent = -1;
        if (IsValidEventIndex(model, eventIdx) && model.events[static_cast<size_t>(eventIdx)].shape == ShapeClip) {
            SyncClipLayer(model, eventIdx);  // reports its missing sources
            InvalidateEventBlocks(model, engine, eventIdx);
        }
    }
    // Checks the completion flag first, so the join inside does not wait for a long render.
    if (queue.pendingRenderJob && queue.pendingRenderDone.load(std::memory_order_acquire) && !IsBusyOrExporting())
        ApplyPendingEventRender(model, engine);
    StartPendingEventRender(model, engine);
}

// Brings queued renders and outdated clip voices up to date before returning, waiting for each job
// in turn. During busy work or an export it does nothing.
void FlushPendingEventRenders(ProjectModel& model, AudioMixerState& engine) {
    if (IsBusyOrExporting()) return;
    EventRenderQueue& queue = GetEventRenderQueue();
    size_t liveVoices = 0;
    {
        std::lock_guard<std::recursive_mutex> blocksLock(model.blocksMutex);
        std::unordered_map<int32_t, const ResultBlock*> byUid;
        for (const ResultBlock& layer : model.blocks) byUid.emplace(layer.uid, &layer);
        std::vector<int32_t> stale;
        {
            std::lock_guard<std::mutex> lock(engine.engineMutex);
            liveVoices = engine.voices.size();
            for (const CachedAudio& voice : engine.voices) {
                auto it = byUid.find(voice.blockUid);
                if (it == byUid.end()) continue;
                const ResultBlock& layer = *it->second;
                if (!IsValidEventIndex(model, layer.eventIdx) ||
                    model.events[static_cast<size_t>(layer.eventIdx)].shape != ShapeClip)
                    continue;
                // A clip voice is current when its source key matches the layer's and it is not
                // playing at a live rate.
                if (SourceKey::Hash(layer) == voice.sourceKey && !voice.liveRate) continue;
                // A job for this event is already running; if its layers have changed since,
                // applying it fails the match and requeues them.
                if (queue.jobEvent.load() == layer.eventIdx) continue;
                stale.push_back(layer.uid);
            }
        }
        // Queued after the engine mutex is released, so the uid mutex is never taken inside it
        // here.
        for (int32_t uid : stale) QueueUid(queue, uid);
    }
    size_t queued;
    {
        std::lock_guard<std::mutex> lock(queue.uidMutex);
        queued = queue.staleLayerUids.size();
    }
    // Bounds the loop even if renders keep failing or cannot start. Each item takes at least two
    // rounds, one to start and one to apply; 2 queued uids and 10 voices allow (2 + 10 + 4) * 16 =
    // 256.
    const size_t rounds = (queued + liveVoices + kFlushSpareItems) * kFlushRoundsPerItem;
    for (size_t round = 0; round < rounds; ++round) {
        if (queue.pendingRenderJob) {
            ApplyPendingEventRender(model, engine);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(queue.uidMutex);
            if (queue.staleLayerUids.empty()) break;
        }
        StartPendingEventRender(model, engine);
    }
}

bool CheckCacheIntegrity(const ProjectModel& model, const AudioMixerState& engine) {
    RecordEngineCall([](EngineCallLog& log) { ++log.integrityChecks; });
    return VoicesMatchLayers(model, engine);
}

// Checks both directions: each voice must name a layer with its uid and a valid event, and each
// layer that can sound must have a voice. A failure only sets the rebuild request, so the caller
// may go on. The voices are read without taking the engine mutex.
bool VoicesMatchLayers(const ProjectModel& model, const AudioMixerState& engine) {
    const int32_t layerCount = static_cast<int32_t>(model.blocks.size());
    const int32_t eventCount = static_cast<int32_t>(model.events.size());
    EventRenderQueue& queue = GetEventRenderQueue();
    std::vector<bool> named(static_cast<size_t>(layerCount), false);
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const CachedAudio& voice = engine.voices[i];
        const int32_t b = voice.blockIndex;
        const int32_t e = voice.eventIndex;
        const bool eventValid = e >= 0 && e < eventCount;
        // A voice without a layer index is tolerated while its event waits for a render, since the
        // swap will replace it.
        if (b < 0 && eventValid && IsEventRenderPending(model, e)) continue;
        if (b < 0 || b >= layerCount || model.blocks[static_cast<size_t>(b)].uid != voice.blockUid || !eventValid) {
            std::fprintf(stderr, "[Cache] Integrity check failed at block %d, deferring rebuild\n",
                         static_cast<int>(i));
            queue.audioUpdateRequested.store(true);
            return false;
        }
        named[static_cast<size_t>(b)] = true;
    }
    int orphans = 0;
    for (int32_t b = 0; b < layerCount; ++b) {
        const ResultBlock& layer = model.blocks[static_cast<size_t>(b)];
        // A layer without a source that is no placeholder never gets a voice:
        // counting it would request rebuilds for ever.
        if (named[static_cast<size_t>(b)] || (layer.filepath.empty() && !layer.isSketch)) continue;
        // A layer whose event is being rendered gets its voice when the job is applied, so it is
        // no orphan yet.
        if (!IsEventRenderPending(model, layer.eventIdx)) ++orphans;
    }
    if (orphans > 0) {
        std::fprintf(stderr, "[Cache] %d orphaned results, deferring rebuild\n", orphans);
        queue.audioUpdateRequested.store(true);
        return false;
    }
    return true;
}

// Reloads all voices as busy work. The seek follows the reload so that it acts on the new voices,
// and done is stored last because it tells the other side that the engine is ready.
void RebuildCacheAsync(ProjectModel& model, AudioMixerState& engine, const std::string& label, bool flag) {
    RecordEngineCall([&label](EngineCallLog& log) { log.cacheRebuilds.push_back(label); });
    (void)flag;  // every source is re-resolved by the reload either way
    StartBusyWork(
        label,
        [&model, &engine] {
            ReloadEventSources(model, engine);
            SeekToPlayhead(engine);
            RequestRedrawFromAnyThread();
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
}

// While other work runs the flag stays set, so the request is delayed and not lost; several
// requests become one rebuild.
void ServiceAudioUpdateRequest(ProjectModel& model, AudioMixerState& engine) {
    EventRenderQueue& queue = GetEventRenderQueue();
    if (!queue.audioUpdateRequested.load() || IsBusyOrExporting()) return;
    // Cleared before the rebuild starts, so a mismatch reported during it asks for another.
    queue.audioUpdateRequested.store(false);
    RebuildCacheAsync(model, engine, kUpdatingAudioLabel, false);
}

void ResetEventRenderQueue(AudioMixerState& engine) {
    EventRenderQueue& queue = GetEventRenderQueue();
    // The join comes first: the thread still uses the job freed on the next line, and it would set
    // pendingRenderDone again after the reset below.
    if (engine.pendingRenderThread.joinable()) engine.pendingRenderThread.join();
    queue.pendingRenderJob.reset();
    queue.jobEvent.store(-1);
    queue.pendingRenderDone.store(false);
    {
        std::lock_guard<std::mutex> lock(queue.uidMutex);
        queue.staleLayerUids.clear();
    }
    queue.renderAttempts.clear();
    queue.pendingClipSourceEvent = -1;
    queue.audioUpdateRequested.store(false);
    queue.liveRateEvent.store(-1);
    queue.occupiedSlotLogged = false;
    std::lock_guard<std::mutex> lock(engine.pendingMutex);
    engine.pendingEventRenders.clear();
}
