/*
 * Joins the scatter code to the application through callbacks, then steps and stops its background
 * work. Some hooks hold a reference to the context, so the context must outlive them.
 */
#include "app/ScatterServices.h"

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "build/ScatterHitAssignment.h"
#include "core/ModelHooks.h"
#include "core/ScatterRenderQueue.h"
#include "core/ScatterSeedRecovery.h"
#include "engine/AudioMixerState.h"
#include "engine/ScatterRenderWorker.h"
#include "engine/VoiceStems.h"
#include "ui/events/ScatterSoundsField.h"
#include "edits/ProjectContext.h"

void InstallScatterServices(ProjectContext& ctx) {
    ModelHooks hooks;
    hooks.noteProjectChanged = [&ctx] { NoteProjectChanged(ctx); };
    // Only leaves a request in the interface state; nothing is built inside the call. There is one
    // slot, so a second request made before the first is taken replaces it.
    hooks.requestEventBuild = [](int eventIdx) {
        BuildRequest& request = GetUIState().buildRequest;
        request.kind = BuildRequestEvent;
        request.eventIdx = eventIdx;
    };
    hooks.sampleRate = [&ctx] { return ctx.mixer.sampleRate.load(); };
    hooks.playheadSeconds = [] { return GetUIState().playheadTime; };
    SetModelHooks(std::move(hooks));
    GetScatterRenderQueue().workerBody = [](ScatterRenderQueue& queue) { ScatterRenderWorker(queue); };
    SetScatterHitAssigner(&AssignScatterHits);
    SetScatterFieldLibraries(&GetLibraryCollection());
}

void StepScatterServices(ProjectContext& ctx) {
    StepCacheRebuild(ctx.model, ctx.mixer, GetScatterRenderQueue(), GetUIState().playheadTime);
}

void StopScatterServices() {
    GetScatterRenderQueue().Stop();
    // The voice stems queue is stopped here as well.
    GetVoiceStemsQueue().Stop();
}
