/*
 * Takes a finished fold render off the shared fold state and sorts it into one of three outcomes:
 * layers still missing, failed, or adopted as the engine's voices.
 */
#include "delivery/DeliveryFitAdoption.h"

#include <mutex>
#include <utility>

void RefreshEngineEventList(FoldRenderState& fold, const DeliveryPlanState& plan, AudioMixerState& engine) {
    if (!fold.job || !fold.done.load(std::memory_order_acquire)) return;
    if (engine.cacheRebuildThread.joinable()) engine.cacheRebuildThread.join();
    // Emptying fold.job makes the next frame return early, so a job is handled once.
    std::unique_ptr<FoldRenderJob> job = std::move(fold.job);
    if (!job->missingLayers.empty()) {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        // Missing layers add up only within one layout; another hash starts the set afresh.
        if (engine.foldExtraHash != job->layoutHash) {
            engine.foldExtraLayers.clear();
            engine.foldExtraHash = job->layoutHash;
        }
        engine.foldExtraLayers.insert(job->missingLayers.begin(), job->missingLayers.end());
    } else if (!job->succeeded) {
        fold.failed = true;
        fold.failedHash = job->layoutHash;
    } else if (plan.deliveryView && plan.deliveryLayoutHash == job->layoutHash &&
               engine.voiceSerial.load() == job->voiceSerial &&
               static_cast<int32_t>(engine.voices.size()) == job->voiceCount && engine.voicesReady.load()) {
        engine.AdoptRebuiltVoices(std::move(job->foldVoices), std::move(job->foldFadeIn), std::move(job->foldFadeOut),
                                  job->layerFolded);
        fold.adoptedHash = job->layoutHash;
        fold.adoptedEqChangeCount = job->eqChangeCount;
        fold.adoptedProcessingFlag = job->processingFlag;
    }
    // A job whose plan or voices changed meanwhile matches no branch and is only freed.
    FreeCacheRebuildJob(std::move(job));
}
