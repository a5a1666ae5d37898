/*
 * Gathers the frame's input, model, scene and export state into one record and hands it to the
 * shared change detector. The detector keeps its last verdict, which the second function joins
 * with pointer movement to set the interface's active flag. DetectFrameChanges therefore has to
 * run earlier in the frame.
 */
#include "app/InterfaceActivity.h"

#include <imgui.h>

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "edits/ProjectContext.h"

bool DetectFrameChanges(ProjectContext& ctx, bool nonMoveInput) {
    const ProjectModel& model = ctx.model;
    FrameChangeInputs in;
    in.mouseDown = ImGui::IsAnyMouseDown();
    in.itemActive = ImGui::IsAnyItemActive();
    in.nonMoveInput = nonMoveInput;
    in.layerGeneration = model.layerGeneration;
    // An empty list is noted as null; the address moves when the vector reallocates.
    in.firstEvent = model.events.empty() ? nullptr : model.events.data();
    in.eventCount = model.events.size();
    in.layerCount = model.blocks.size();
    in.buildCount = model.buildCount;
    in.fps = model.fps;
    in.sceneHash = SceneHash(model.scenes);
    in.modified = HasUnsavedChanges(ctx);
    in.busy = GetBusyWork().busy.load();
    in.exporting = IsExportRunning();
    in.time = ImGui::GetTime();
    return DetectFrameChanges(GetFrameChangeDetector(), in);
}

void UpdateInterfaceActivity() {
    const ImGuiIO& io = ImGui::GetIO();
    const bool pointerMoved = io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f;
    // Read after this frame's detection: its own change, not the one frame the
    // caches are also told about afterwards.
    GetUIState().interfaceActive = GetFrameChangeDetector().changedLastCall || pointerMoved;
}
