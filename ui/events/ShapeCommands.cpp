#include "ui/events/ShapeCommands.h"

#include "core/BusyWork.h"
#include "core/EditGate.h"
#include "core/ShapeChange.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"

void ChangeEventShape(int eventIdx, int32_t newShape, bool pushUndo, bool inPlace) {
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    ChangeEventShape(model, GetAudioMixerState(), eventIdx, newShape, ui.playheadTime, inPlace,
                                     pushUndo ? UndoStep::Take : UndoStep::Continue));
}

void SetEventIntensityMode(int eventIdx, int32_t mode) {
    ProjectModel& model = GetProjectModel();
    if (!IsValidEventIndex(model, eventIdx) || mode < IntensityArc || mode > IntensityDrawn) return;
    if (RefuseEditWhileBusy()) return;
    ApplyEditResult(GetUIState(), model, SetEventIntensityMode(model, eventIdx, mode));
}

void ToggleAlloyFor(const std::vector<int>& eventIndices, bool makeAlloy) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    ToggleAlloy(model, GetAudioMixerState(), eventIndices, makeAlloy, ui.playheadTime,
                                &GetLibraryCollection()));
}
