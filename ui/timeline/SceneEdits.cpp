/*
 * Carries out the scene commands of the timeline: each checks the UI state and the scene index,
 * calls an edit function on the project, and then brings selection, work area and saved view in
 * line. Edit results are handed to ApplyEditResult where the UI has to follow them. Scenes are
 * referred to by index, with -1 for none, so an index must be checked against the list before use
 * and dropped when a deletion shifts it. Creating a scene leads into a rename, and ending the
 * rename may open the background chooser. The remaining functions give the lanes a scene's colour
 * and its neighbour at an edge.
 */
#include "ui/timeline/SceneEdits.h"

#include <cmath>
#include <string>

#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/Hash.h"
#include "core/ModelHooks.h"
#include "core/Scenes.h"
#include "core/ShapeType.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "edits/EventRemoval.h"
#include "edits/SceneMarkerEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineState.h"
#include "ui/widgets/SmallWidgets.h"
#include "edits/ProjectContext.h"

namespace {
constexpr int kSceneColorFirst = 100;   // the group palette's first entry
constexpr uint32_t kSceneColorMask = 15;
constexpr size_t kMaxDroppedSuffix = 6;  // " (B)" and the like, from the " (" on
constexpr size_t kMinSuffixedName = 4;
constexpr int kSplitMarginFrames = 2;

// Text of a scene name that decides its colour.
std::string SceneColorKey(std::string_view name) {
    std::string key = ToLowerCopy(name);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key.size() > kMinSuffixedName && key.back() == ')') {
        const size_t open = key.rfind(" (");
        if (open != std::string::npos && key.size() - open <= kMaxDroppedSuffix) key.resize(open);
    }
    return key;
}

float FrameSeconds(const ProjectModel& model) { return 1.0f / ProjectFrameRate(model); }
}  // namespace

// Works on the shared UI state from GetUIState rather than on one passed in, and also ends an edge
// edit in progress, whose indices refer to scenes.
void DeselectScene() {
    GetUIState().selectedScene = -1;
    TimelineState& timeline = GetTimelineState();
    timeline.sceneEditIndex = -1;
    timeline.sceneEditEdge = -1;
    timeline.sceneEditNeighbour = -1;
}

uint32_t SceneColor(const SceneMarker& scene, int index) {
    if (IsDefaultSceneName(scene)) return GroupColor(index);
    const std::string key = SceneColorKey(FixedTextView(scene.name));
    const uint32_t h = HashBytesFnv1a32(kFnv1a32OffsetBasis, key.data(), key.size());
    // The mask keeps the low four bits of the hash, so the palette index runs from 100 to 115. The
    // same key gives the same colour wherever the scene stands in the list.
    return GroupColor(kSceneColorFirst + static_cast<int>(h & kSceneColorMask));
}

int FindAdjacentScene(const std::vector<SceneMarker>& scenes, int scene, int edge, float fps) {
    if (scene < 0 || static_cast<size_t>(scene) >= scenes.size()) return -1;
    // At 25 frames a second the tolerance is 0.02 seconds: an out edge at 10 meets an in edge at
    // 10.015. A rate of zero or less uses the fallback, which avoids dividing by zero.
    const float half = 0.5f / (fps > 0.0f ? fps : kFallbackFrameRate);
    const float at = edge == 1 ? scenes[scene].outTime : scenes[scene].inTime;
    for (size_t i = 0; i < scenes.size(); ++i) {
        if (static_cast<int>(i) == scene) continue;
        // Opposite edges are compared, an out with the others' ins and the reverse. The first
        // match in list order is returned, not the nearest.
        const float other = edge == 1 ? scenes[i].inTime : scenes[i].outTime;
        if (std::fabs(other - at) <= half) return static_cast<int>(i);
    }
    return -1;
}

// An index outside the list changes nothing, so a rename already open stays as it is.
void StartSceneRename(UIState& ui, const ProjectModel& model, int scene, bool thenBackground) {
    if (scene < 0 || static_cast<size_t>(scene) >= model.scenes.size()) return;
    ui.selectedScene = scene;
    ui.renameScene = scene;
    SetFixedText(ui.sceneNameEdit, FixedTextView(model.scenes[scene].name));
    ui.sceneNameEditOpen = true;  // the field still has to take the keyboard
    ui.sceneNameEditNew = thenBackground;
}

void EndSceneRename(ProjectContext& ctx, UIState& ui) {
    const int scene = ui.renameScene;
    // Closed before the index is checked, so the field goes away even if the scene no longer
    // exists. A second call finds -1 and does nothing.
    ui.renameScene = -1;
    ui.sceneNameEditOpen = false;
    if (scene < 0 || static_cast<size_t>(scene) >= ctx.model.scenes.size()) return;
    const std::string_view text = FixedTextView(ui.sceneNameEdit);
    if (!text.empty()) ApplyEditResult(ui, ctx.model, SetSceneName(ctx, scene, text));
    // Does not depend on the text: leaving the name empty keeps the old name and still opens the
    // chooser.
    if (ui.sceneNameEditNew) {
        ui.sceneNameEditNew = false;
        ui.backgroundScene = scene;
    }
}

int CreateSceneFromRange(ProjectContext& ctx, UIState& ui, ProjectModel& model, float a, float b, std::string_view keywords,
                         bool thenBackground) {
    const EditResult added = AddScene(ctx, a, b, keywords);
    // The edit reports where the scene landed; it need not be the last in the list.
    const int idx = added.scene;
    // a and b are copies, so clearing the work area is harmless when they were read from it.
    ui.workAreaIn = ui.workAreaOut = -1.0f;
    StartSceneRename(ui, model, idx, thenBackground);
    return idx;
}

void SaveWorkAreaAsScene(ProjectContext& ctx, UIState& ui, ProjectModel& model) {
    if (!InOutValid(ui.workAreaIn, ui.workAreaOut)) {
        ui.sceneDrawMode = !ui.sceneDrawMode;
        return;
    }
    // With a valid work area and a scene already selected, nothing happens.
    if (ui.selectedScene >= 0) return;
    CreateSceneFromRange(ctx, ui, model, ui.workAreaIn, ui.workAreaOut, FixedTextView(ui.sceneKeywords), true);
}

bool CanSplitSelectedScene(const UIState& ui, const ProjectModel& model) {
    if (ui.selectedScene < 0 || static_cast<size_t>(ui.selectedScene) >= model.scenes.size()) return false;
    if (IsBusyOrExporting()) return false;
    const SceneMarker& s = model.scenes[ui.selectedScene];
    // At 25 frames a second the margin is 0.08 seconds, so a scene from 10 to 12 can be split
    // strictly between 10.08 and 11.92.
    const float margin = kSplitMarginFrames * FrameSeconds(model);
    return s.inTime + margin < ui.playheadTime && ui.playheadTime < s.outTime - margin;
}

SceneMenuItems SceneMenuState(const UIState& ui, const ProjectModel& model) {
    const bool scene = ui.selectedScene >= 0 && static_cast<size_t>(ui.selectedScene) < model.scenes.size();
    const bool idle = !IsBusyOrExporting();
    SceneMenuItems items;
    items.newFromWorkArea = InOutValid(ui.workAreaIn, ui.workAreaOut) && idle;
    // Does its own check for a selection and for running work, so neither is repeated here.
    items.split = CanSplitSelectedScene(ui, model);
    items.rename = scene;
    items.background = items.remove = scene && idle;
    return items;
}

void SplitSelectedScene(ProjectContext& ctx, UIState& ui, ProjectModel& model) {
    // Repeats the check itself, so callers need not ask first. It also guarantees that the
    // selected index is valid below.
    if (!CanSplitSelectedScene(ui, model)) return;
    const float t = SnapToFrame(ui.playheadTime, ProjectFrameRate(model));
    const EditResult split = SplitSceneAt(ctx, ui.selectedScene, t);
    ui.selectedScene = split.scene;
    ApplyEditResult(ui, model, split);
}

void SelectScene(UIState& ui, const ProjectModel& model, int scene) {
    if (scene < 0 || static_cast<size_t>(scene) >= model.scenes.size()) return;
    // Compared before the selection is overwritten; afterwards the two would always be equal and
    // the saved view would never be dropped. Selecting the same scene again keeps the way back
    // from its zoom.
    if (scene != ui.selectedScene) ui.savedSceneViewStart = -1.0f;
    ui.selectedScene = scene;
    const SceneMarker& s = model.scenes[scene];
    // During playback the playhead is left alone, so selecting does not interrupt what is heard.
    if (!ui.playing) {
        ui.playheadTime = s.inTime;
        SeekPicture(s.inTime);
    }
    // A scene without keywords leaves the current ones in place.
    if (s.keywords[0] != '\0') CopyFixedText(ui.sceneKeywords, s.keywords);
}

void ZoomToScene(UIState& ui, const SceneMarker& scene) {
    SetTimelineView(ui, scene.inTime, scene.outTime - scene.inTime);
}

void ToggleSceneZoom(UIState& ui, const ProjectModel& model) {
    // A saved start of zero or more doubles as the flag that a view is waiting; -1 means none.
    // Going back therefore works even when no scene is selected any more.
    if (ui.savedSceneViewStart >= 0.0f) {
        SetTimelineView(ui, ui.savedSceneViewStart, ui.savedSceneViewSpan);
        ui.savedSceneViewStart = -1.0f;
        return;
    }
    if (ui.selectedScene < 0 || static_cast<size_t>(ui.selectedScene) >= model.scenes.size()) return;
    // Start and span have to be saved before the zoom replaces them.
    ui.savedSceneViewStart = ui.viewStart;
    ui.savedSceneViewSpan = ViewSpan(ui);
    ZoomToScene(ui, model.scenes[ui.selectedScene]);
}

void RemoveSceneAndBackgrounds(ProjectContext& ctx, UIState& ui, int scene) {
    const EditResult deleted = DeleteSceneWithBackgrounds(ctx, scene, ui.playheadTime);
    // When the edit changed nothing, selection, work area and saved view all stay.
    if (!deleted.changed) return;
    ApplyEditResult(ui, ctx.model, deleted);
    // The deletion shifts later scenes down, so a kept index could point at a different scene.
    DeselectScene();
    ui.workAreaIn = ui.workAreaOut = -1.0f;
    ui.savedSceneViewStart = -1.0f;
}

void RemovePendingBackground(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const int idx = ui.pendingBackgroundRemoval;
    // Returns without clearing the request, so a later call carries it out once the work has
    // ended.
    if (idx < 0 || IsBusyOrExporting()) return;
    // Cleared before the event is checked, so a request that no longer fits is dropped instead of
    // being tried again on each call.
    ui.pendingBackgroundRemoval = -1;
    ProjectModel* model = (&ctx.model);
    // Only a scene background: an undo since the click may have put another event there.
    if (!model || static_cast<size_t>(idx) >= model->events.size() || !model->events[idx].sceneFill) return;
    ApplyEditResult(ui, *model, DeleteEvents(ctx, {idx}, ui.playheadTime));
}

void AddEmptySceneBackground(ProjectContext& ctx, int scene, int32_t shape) {
    ProjectModel* model = (&ctx.model);
    if (!model) return;
    ApplyEditResult(GetUIState(), *model, AddSceneBackground(ctx, scene, shape));
}

void PlaceRecipeAsSceneBackground(ProjectContext& ctx, int scene, const EventPreset& recipe) {
    ApplyEditResult(GetUIState(), ctx.model, ApplyRecipeAsSceneBackground(ctx, scene, recipe));
}
