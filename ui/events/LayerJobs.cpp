/*
 * Passes the layer rows' requests and the current playhead time on to the edit functions, and
 * applies the result to the interface.
 */
#include "ui/events/LayerJobs.h"

#include "core/EditGate.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

void RequeueBlockEvent(ProjectContext& ctx, int layerIdx) {
    RequeueLayerEvent(ctx, layerIdx, GetUIState().playheadTime);
}

void StartLayerRequest(ProjectContext& ctx, const LayerRequests& r) {
    // Tested before the edit gate, so a frame without a request never raises the busy toast.
    if (!r.Any()) return;
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    StartLayerSoundJob(ctx, GetLibraryCollection(), r, ui.playheadTime));
}
