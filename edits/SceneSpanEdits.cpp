/*
 * Sets where scenes begin and end, from a span, a cut or a dragged edge. New scenes go through
 * AddScene, one overload taking the edit context and the other the model itself. The drag holds
 * the edge between its neighbour and its own scene's other end, then moves the neighbour's
 * touching edge to the same time.
 */
#include "edits/SceneSpanEdits.h"

#include <algorithm>

#include "core/ProjectModel.h"
#include "core/Scenes.h"
#include "edits/SceneMarkerEdits.h"
#include "edits/ProjectContext.h"

namespace {
bool ValidScene(const ProjectModel& model, int scene) {
    return scene >= 0 && static_cast<size_t>(scene) < model.scenes.size();
}
}  // namespace

EditResult AddNumberedScene(ProjectContext& ctx, float inTime, float outTime, std::string_view keywords,
                            UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!BeginEdit(ctx, undo)) return {};
    // Continue, as the undo step was handled just above.
    EditResult result = AddScene(ctx, inTime, outTime, keywords, UndoStep::Continue);
    RenumberDefaultScenes(model);
    return result;
}

EditResult AddSceneAtCut(ProjectContext& ctx, float t, float frame, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!CanAddSceneAt(model, t, frame)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    result.scene = AddScene(model, t, frame);
    return result;
}

EditResult DragSceneEdge(ProjectContext& ctx, int scene, bool outEdge, int neighbour, float t, float frame,
                         UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!ValidScene(model, scene)) return {};
    // An invalid neighbour, or the scene itself, counts as none.
    if (!ValidScene(model, neighbour) || neighbour == scene) neighbour = -1;
    if (!BeginEdit(ctx, undo)) return {};
    std::vector<SceneMarker>& scenes = model.scenes;
    SceneMarker& s = scenes[scene];
    if (outEdge) {
        if (neighbour >= 0) t = std::min(t, scenes[neighbour].outTime - frame);
        // The scene's own minimum is applied last and so wins over the neighbour's bound. With
        // inTime 5 and a frame of 0.04, dragging to 3 gives 5.04.
        s.outTime = std::max(t, s.inTime + frame);
        if (neighbour >= 0) scenes[neighbour].inTime = s.outTime;
    } else {
        if (neighbour >= 0) t = std::max(t, scenes[neighbour].inTime + frame);
        s.inTime = std::min(t, s.outTime - frame);
        if (neighbour >= 0) scenes[neighbour].outTime = s.inTime;
    }
    EditResult result = ChangedResult();
    result.scene = scene;
    // This is t before the scene's own minimum, so it can differ from the stored edge: 3 in that
    // example.
    result.reachedTime = t;
    return result;
}
