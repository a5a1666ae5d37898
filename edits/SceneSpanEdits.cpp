#include "edits/SceneSpanEdits.h"

#include <algorithm>

#include "core/ProjectModel.h"
#include "core/Scenes.h"
#include "edits/SceneMarkerEdits.h"
#include "project/Undo.h"

namespace {
bool ValidScene(const ProjectModel& model, int scene) {
    return scene >= 0 && static_cast<size_t>(scene) < model.scenes.size();
}
}  // namespace

EditResult AddNumberedScene(ProjectModel& model, float inTime, float outTime, std::string_view keywords,
                            UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    EditResult result = AddScene(model, inTime, outTime, keywords, UndoStep::Continue);
    RenumberDefaultScenes(model);
    return result;
}

EditResult AddSceneAtCut(ProjectModel& model, float t, float frame, UndoStep undo) {
    if (!CanAddSceneAt(model, t, frame)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    EditResult result = ChangedResult();
    result.scene = AddScene(model, t, frame);
    return result;
}

EditResult DragSceneEdge(ProjectModel& model, int scene, bool outEdge, int neighbour, float t, float frame,
                         UndoStep undo) {
    if (!ValidScene(model, scene)) return {};
    if (!ValidScene(model, neighbour) || neighbour == scene) neighbour = -1;
    if (undo == UndoStep::Take) UndoHistory::Push();
    std::vector<SceneMarker>& scenes = model.scenes;
    SceneMarker& s = scenes[scene];
    if (outEdge) {
        if (neighbour >= 0) t = std::min(t, scenes[neighbour].outTime - frame);
        s.outTime = std::max(t, s.inTime + frame);
        if (neighbour >= 0) scenes[neighbour].inTime = s.outTime;
    } else {
        if (neighbour >= 0) t = std::max(t, scenes[neighbour].inTime + frame);
        s.inTime = std::min(t, s.outTime - frame);
        if (neighbour >= 0) scenes[neighbour].outTime = s.inTime;
    }
    EditResult result = ChangedResult();
    result.scene = scene;
    result.reachedTime = t;
    return result;
}
