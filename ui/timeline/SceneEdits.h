#pragma once
// What the scene lane, its menu and the scene commands do to scenes: select,
// zoom, create from a range, split, rename and give backgrounds; and the
// scenes' colours and edge lookups the lanes draw with.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/ProjectModel.h"

struct ProjectContext;

struct EventPreset;
struct UIState;

// Drops the scene selection and the timeline's scene edit.
void DeselectScene();

// The scene's colour: a default-named scene ("Scene <n>") takes the group
// colour of its index; any other name picks one of the 16 palette colours by
// its lower-cased text, a short " (..)" suffix left out, so the halves of a
// split scene match.
uint32_t SceneColor(const SceneMarker& scene, int index);

// The other scene whose edge meets the scene's edge (0 in, 1 out) within half
// a frame; -1 none.
int FindAdjacentScene(const std::vector<SceneMarker>& scenes, int scene, int edge, float fps);

struct SceneEdgeHit {
    int scene = -1;
    int edge = 0;  // 0 in, 1 out
};
// The scene edge nearest to x within maxDistance pixels, given each time's x
// position; an in edge wins a tie, an out edge only when strictly nearer.
template <typename ToX>
SceneEdgeHit HitSceneEdge(const std::vector<SceneMarker>& scenes, float x, float maxDistance, ToX toX) {
    SceneEdgeHit best;
    float bestDistance = maxDistance;
    for (size_t i = 0; i < scenes.size(); ++i) {
        const float din = x - toX(scenes[i].inTime);
        const float dout = x - toX(scenes[i].outTime);
        const float in = din < 0.0f ? -din : din;
        const float out = dout < 0.0f ? -dout : dout;
        if (in <= bestDistance) best = {static_cast<int>(i), 0}, bestDistance = in;
        if (out < bestDistance || (best.scene < 0 && out <= bestDistance))
            best = {static_cast<int>(i), 1}, bestDistance = out;
    }
    return best;
}

// Opens the in-place rename of the scene (and selects it); thenBackground
// opens its background chooser once the rename ends.
void StartSceneRename(UIState& ui, const ProjectModel& model, int scene, bool thenBackground);
// Ends the rename: a non-empty text renames the scene (no undo step), and the
// chooser opens when it was asked for.
void EndSceneRename(ProjectContext& ctx, UIState& ui);

// A new scene "Scene <count>" over a..b with the keywords, in time order
// (every event keeps its scene), selected with its rename open; clears In
// and Out. One undo step. Returns its index.
int CreateSceneFromRange(ProjectContext& ctx, UIState& ui, ProjectModel& model, float a, float b, std::string_view keywords,
                         bool thenBackground);
// S: the work area becomes a scene with its rename open and then its
// background chooser; without a work area the scene-drawing mode toggles.
void SaveWorkAreaAsScene(ProjectContext& ctx, UIState& ui, ProjectModel& model);

// Which items of the scene menu are enabled: only Rename while long work
// runs, and nothing but the new scene from the work area without a scene.
struct SceneMenuItems {
    bool newFromWorkArea = false, split = false, rename = false, background = false, remove = false;
};
SceneMenuItems SceneMenuState(const UIState& ui, const ProjectModel& model);

// The selected scene may be split at the playhead: more than two frames from
// either edge, and nothing long runs.
bool CanSplitSelectedScene(const UIState& ui, const ProjectModel& model);
// Splits it on the playhead's frame ("<name> (B)" after); one undo step.
void SplitSelectedScene(ProjectContext& ctx, UIState& ui, ProjectModel& model);

// Selects the scene; another scene than the selected one forgets the saved
// scene view. While stopped the playhead and picture go to its In, and its
// keywords, when it has any, become the keywords new events take.
void SelectScene(UIState& ui, const ProjectModel& model, int scene);
// The view shows exactly the scene.
void ZoomToScene(UIState& ui, const SceneMarker& scene);
// Into the selected scene, saving the view, or back to the saved view.
void ToggleSceneZoom(UIState& ui, const ProjectModel& model);

// Deletes the scene and its background events (one undo step); every other
// event keeps its scene. Forgets the selection, In and Out and the saved
// scene view.
void RemoveSceneAndBackgrounds(ProjectContext& ctx, UIState& ui, int scene);

// The background the chooser asked to remove, deleted as one undo step; it
// waits while long work runs.
void RemovePendingBackground(ProjectContext& ctx);

// An empty Fill or Bed background for the scene; one undo step.
void AddEmptySceneBackground(ProjectContext& ctx, int scene, int32_t shape);
// A background of the recipe's shape (Bed or Fill) with the recipe applied:
// a Bed arrives locked with its layers placed, a Fill unlocked for the next
// build. Refused with the edit gate's toast while work runs.
void PlaceRecipeAsSceneBackground(ProjectContext& ctx, int scene, const EventPreset& recipe);
