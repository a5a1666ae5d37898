/*
 * Renders the folded tracks of a delivery plan on a background thread. The launch copies layers,
 * events, layout and the needed voices into a job under the blocks mutex, then hands it to the
 * worker, which fits the delivery on those copies alone. The worker leaves either the fold voices
 * or the set of layers it lacked in the job, and raising the done flag is its last act. The job
 * stays in the shared state meanwhile, and while it is there no second one starts.
 */
#include "delivery/FoldRender.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/BusyWork.h"
#include "core/LayerUpkeep.h"
#include "core/ProjectModel.h"
#include "delivery/DeliveryFitAdoption.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/NeverClipGain.h"
#include "engine/VoiceLinks.h"

namespace {

// The same event's curve in the job's copy when the voice reads one of the
// project's events; other curves are left alone.
void RepointCurve(CachedAudio& voice, const std::vector<SyncEvent>& from, const std::vector<SyncEvent>& to) {
    // A copied voice still points into the project's event list, which may change while the worker
    // runs. The matching address gives the index of the same event in the job's copy.
    if (!voice.intensityCurve) return;
    for (size_t e = 0; e < from.size() && e < to.size(); ++e) {
        if (voice.intensityCurve == &from[e].intensity) {
            voice.intensityCurve = &to[e].intensity;
            return;
        }
    }
}

// Called with the blocks mutex held.
std::unique_ptr<FoldRenderJob> SnapshotJob(const DeliveryPlanState& plan, const ProjectModel& model,
                                           const AudioMixerState& engine) {
    auto job = std::make_unique<FoldRenderJob>();
    job->layoutHash = plan.deliveryLayoutHash;
    job->voiceSerial = engine.voiceSerial.load();
    job->voiceCount = static_cast<int32_t>(engine.voices.size());
    job->projectRate = engine.sampleRate;
    job->processingFlag = model.exportEQ;
    job->eqChangeCount = engine.eqChangeCount.load();
    for (const std::vector<int32_t>& track : plan.trackLayers) job->keepLayers.insert(track.begin(), track.end());
    // Extra layers noted for another layout do not apply to this one, hence the hash check.
    if (engine.foldExtraHash == job->layoutHash)
        job->keepLayers.insert(engine.foldExtraLayers.begin(), engine.foldExtraLayers.end());
    job->layers = model.blocks;
    // Copied before the voices, because RepointCurve stores addresses inside this vector; it must
    // not be resized afterwards.
    job->events = model.events;
    job->layout = model.trackLayout;
    job->engine = std::make_unique<AudioMixerState>();
    AudioMixerState& copy = *job->engine;
    copy.sampleRate = engine.sampleRate.load();
    PublishEventGains(copy, job->events);  // the comps mix their members at these
    for (size_t i = 0; i < engine.voices.size(); ++i) {
        const CachedAudio& voice = engine.voices[i];
        if (!job->keepLayers.count(voice.blockIndex)) continue;
        copy.voices.push_back(voice);
        RepointCurve(copy.voices.back(), model.events, job->events);
        // The copy's fades stay index-aligned with its own voices, although i counts the engine's
        // and some are skipped. Fade lists shorter than the voice list fall back to the defaults.
        copy.voiceFadeIn.push_back(i < engine.voiceFadeIn.size() ? engine.voiceFadeIn[i] : kDefaultFadeInSeconds);
        copy.voiceFadeOut.push_back(i < engine.voiceFadeOut.size() ? engine.voiceFadeOut[i] : kDefaultFadeOutSeconds);
    }
    return job;
}

// A fold voice starts playing from the top, centred and audible.
void ResetPlayback(CachedAudio& voice) {
    voice.panX = 0.0f;
    voice.panY = 1.0f;
    voice.panAzimuth = 0.0f;
    voice.panElevation = 0.0f;
    voice.muted = false;
    voice.released = false;
    voice.segmentCursor = 0;
    voice.pageGain = 1.0f;
    voice.liveApplied = false;
    voice.rateFadeLeft = 0;
    voice.eqEndFrame = -1;
}

}  // namespace

FoldRenderState& GetFoldRender() {
    static FoldRenderState state;
    return state;
}

void FreeCacheRebuildJob(std::unique_ptr<FoldRenderJob> job) { job.reset(); }

void LaunchCacheRebuild(FoldRenderState& fold, const DeliveryPlanState& plan, ProjectModel& model,
                        AudioMixerState& engine) {
    // These two updates run ahead of the early returns, so they also happen on calls that launch
    // nothing.
    UpdateProcessingFlag(model);
    RefreshEngineEventList(fold, plan, engine);
    if (fold.job || !plan.planValid || !engine.voicesReady.load() || GetBusyWork().busy.load()) return;
    const int32_t hash = plan.deliveryLayoutHash;
    if (fold.failed && fold.failedHash == hash) return;
    // Only tried, so the interface thread never waits here for a build that holds the layers.
    std::unique_lock<std::recursive_mutex> blocks(model.blocksMutex, std::try_to_lock);
    if (!blocks.owns_lock()) return;
    try {
        std::unique_ptr<FoldRenderJob> job = SnapshotJob(plan, model, engine);
        // The snapshot is complete, so the layers are freed before the join below, which can
        // block.
        blocks.unlock();
        fold.done.store(false);
        // Assigning to a std::thread that is still joinable ends the program, so the old one is
        // joined first.
        if (engine.cacheRebuildThread.joinable()) engine.cacheRebuildThread.join();
        // Moving the unique_ptr leaves the job at its address, so this reference stays good for
        // the thread as long as the job is not freed before it ends.
        FoldRenderJob& running = *job;
        fold.job = std::move(job);
        engine.cacheRebuildThread = std::thread([&running, &fold] {
            CacheRebuildWorker(running);
            // The release order lets a reader that sees done with an acquire load also see the
            // worker's results.
            fold.done.store(true, std::memory_order_release);
        });
    } catch (...) {
        // Starting the thread can throw after the job was stored; left there, it would block every
        // later launch.
        FreeCacheRebuildJob(std::move(fold.job));
        fold.failed = true;
        fold.failedHash = hash;
    }
}

void CacheRebuildWorker(FoldRenderJob& job) {
    job.succeeded = false;
    // The comps it renders play as they will be delivered, export equalisers included.
    RestoreThreadFlag restoreEqOverride;
    GetThreadExportState().exportEqOverride = true;
    try {
        DeliveryPlan plan;
        FitDelivery(plan, job.layers, job.events, job.layout, *job.engine, job.projectRate, false, true, false);
        const auto isComp = [&plan](int32_t layer) {
            return layer >= 0 && static_cast<size_t>(layer) < plan.blocks.size() &&
                   plan.blocks[static_cast<size_t>(layer)].foldState == FoldComp;
        };
        // Every fold is checked before giving up, so one pass collects all the missing members
        // rather than one per render.
        for (const DeliveryFold& fold : plan.folds) {
            if (!isComp(fold.comp)) continue;
            for (int32_t member : fold.members)
                if (!job.keepLayers.count(member)) job.missingLayers.insert(member);
        }
        // The next job copies them in; this one has nothing to play.
        if (!job.missingLayers.empty()) return;
        // A negative blockCount would turn huge as size_t, so it is raised to 0 first; the min
        // then keeps the index inside blocks.
        const size_t layerCount = std::min(static_cast<size_t>(std::max(plan.blockCount, 0)), plan.blocks.size());
        job.layerFolded.assign(layerCount, 0);
        for (size_t i = 0; i < layerCount; ++i) {
            const uint8_t state = plan.blocks[i].foldState;
            // The comp itself keeps 0, since it is what plays in place of its members.
            job.layerFolded[i] = state == FoldMember || state == FoldLeftOut;
        }
        for (CachedAudio& voice : plan.comps) {
            if (!isComp(voice.blockIndex)) continue;
            const ResultBlock& comp = plan.blocks[static_cast<size_t>(voice.blockIndex)];
            ResetPlayback(voice);
            // The three result lists grow together, so index i names one voice and its two fades.
            job.foldVoices.push_back(std::move(voice));
            job.foldFadeIn.push_back(comp.fadeIn);
            job.foldFadeOut.push_back(comp.fadeOut);
        }
        job.succeeded = true;
    } catch (...) {
        // An exception leaving the thread would end the program. The result lists may be partly
        // filled here, so they count only when succeeded is true.
        job.succeeded = false;
    }
}
