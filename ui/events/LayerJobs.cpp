#include "ui/events/LayerJobs.h"

#include "core/EditGate.h"
#include "engine/AudioMixerState.h"
#include "library/LibraryCollection.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"

void RequeueBlockEvent(int layerIdx) {
    RequeueLayerEvent(GetProjectModel(), GetAudioMixerState(), layerIdx, GetUIState().playheadTime);
}

void StartLayerRequest(const LayerRequests& r) {
    if (!r.Any()) return;
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    StartLayerSoundJob(model, GetAudioMixerState(), GetLibraryCollection(), r, ui.playheadTime));
}
