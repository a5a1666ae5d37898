#pragma once
// The delivery-fold render: in delivery mode the folded tracks are rendered
// in the background from a snapshot of the project and a private engine
// holding copies of the live voices, then replace the layers they fold.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"
#include "engine/AudioMixerState.h"

struct ProjectModel;
struct DeliveryPlanState;

struct FoldRenderJob {
    std::vector<ResultBlock> layers;  // copies of the project's
    std::vector<SyncEvent> events;
    TrackLayout layout;
    std::unique_ptr<AudioMixerState> engine;  // private, never plays
    std::set<int32_t> keepLayers;             // layers whose live voices were copied in
    int32_t projectRate = 48000;
    bool processingFlag = false;  // some event carries processing
    int32_t eqChangeCount = 0;
    int32_t layoutHash = -1;
    int32_t voiceSerial = -1;
    int32_t voiceCount = 0;
    // The result, filled by the worker.
    std::vector<CachedAudio> foldVoices;
    std::vector<float> foldFadeIn;
    std::vector<float> foldFadeOut;
    std::vector<uint8_t> layerFolded;  // per layer: 1 when a fold replaces it
    std::set<int32_t> missingLayers;   // layers a fold needed that keepLayers lacked
    bool succeeded = false;
};

// The job in flight (its thread is the engine's cacheRebuildThread), the
// failed-layout block and what the installed overlay was made from.
struct FoldRenderState {
    std::unique_ptr<FoldRenderJob> job;
    std::atomic<bool> done{false};  // set by the thread as it ends
    bool failed = false;            // a layout whose render failed is not retried
    int32_t failedHash = -1;
    int32_t adoptedHash = -1;
    int32_t adoptedEqChangeCount = 0;
    bool adoptedProcessingFlag = false;
};

FoldRenderState& GetFoldRender();

// Interface thread. Adopts a finished job, then starts a render of the
// current delivery plan unless one runs, the plan is not valid, the voices
// are not ready, busy work runs (it may change the voices this reads without
// the engine lock), this layout already failed or a build holds the layers.
// A launch that returns early is tried again on a later frame.
void LaunchCacheRebuild(FoldRenderState& fold, const DeliveryPlanState& plan, ProjectModel& model,
                        AudioMixerState& engine);

// The render thread's body: fits the job's copies with its private engine
// and keeps the folded tracks' voices, or the layers it lacked.
void CacheRebuildWorker(FoldRenderJob& job);

// Destroys a job; null is ignored.
void FreeCacheRebuildJob(std::unique_ptr<FoldRenderJob> job);
