/*
 * Passes each shape, intensity mode and Alloy action to its edit function and hands the result,
 * with the UI state and the model, to ApplyEditResult.
 */
#include "ui/events/ShapeCommands.h"

#include "core/BusyWork.h"
#include "core/EditGate.h"
#include "core/ShapeChange.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

void PickEventShape(ProjectContext& ctx, int eventIdx, int32_t newShape, bool pushUndo, bool inPlace) {
    UIState& ui = GetUIState();
    // pushUndo only picks the step kind: Take opens a new undo step, Continue stays in the one
    // already open.
    ApplyEditResult(ui, ctx.model,
                    ChangeEventShape(ctx, eventIdx, newShape, ui.playheadTime, inPlace,
                                     pushUndo ? UndoStep::Take : UndoStep::Continue));
}

void PickIntensityMode(ProjectContext& ctx, int eventIdx, int32_t mode) {
    ApplyEditResult(GetUIState(), ctx.model, SetEventIntensityMode(ctx, eventIdx, mode));
}

void ToggleAlloyFor(ProjectContext& ctx, const std::vector<int>& eventIndices, bool makeAlloy) {
    // Refusing first means that neither the playhead nor the library is handed to an edit that may
    // not run.
    if (RefuseEditWhileBusy()) return;
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model,
                    ToggleAlloy(ctx, eventIndices, makeAlloy, ui.playheadTime,
                                &GetLibraryCollection()));
}
