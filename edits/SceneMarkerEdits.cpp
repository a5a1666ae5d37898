#include "edits/SceneMarkerEdits.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "build/Recipes.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/Scenes.h"
#include "core/ShapeType.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "project/Undo.h"

namespace {
bool ValidSceneIndex(const ProjectModel& model, int scene) {
    return scene >= 0 && static_cast<size_t>(scene) < model.scenes.size();
}

// Adds a background under the engine mutex; the index, or -1.
int AddBackgroundLocked(ProjectModel& model, AudioMixerState& mixer, int scene, int32_t shape) {
    std::unique_lock<std::mutex> lock(mixer.engineMutex);
    const int idx = shape == ShapeBed ? AddBedForScene(model, scene) : AddFillForScene(model, scene);
    mixer.UnlockAfterEventEdit(lock, model.events);
    return idx;
}
}  // namespace

EditResult AddScene(ProjectModel& model, float inTime, float outTime, std::string_view keywords, UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    SceneMarker scene;
    SetFixedText(scene.name, DefaultSceneName(static_cast<int>(model.scenes.size()) + 1));
    scene.inTime = inTime;
    scene.outTime = outTime;
    if (!keywords.empty()) SetFixedText(scene.keywords, keywords);
    EditResult result = ChangedResult();
    result.scene = SceneInsertIndex(model, scene);
    return result;
}

EditResult SplitSceneAt(ProjectModel& model, int scene, float t, UndoStep undo) {
    if (!ValidSceneIndex(model, scene)) return {};
    const SceneMarker& s = model.scenes[scene];
    if (!(s.inTime < t && t < s.outTime)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    EditResult result = ChangedResult();
    result.scene = SplitScene(model, scene, t);
    return result;
}

EditResult DeleteSceneWithBackgrounds(ProjectModel& model, AudioMixerState& mixer, int scene, float playhead,
                                      UndoStep undo) {
    if (!ValidSceneIndex(model, scene)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    std::vector<int> backgrounds;
    for (size_t i = 0; i < model.events.size(); ++i)
        if (model.events[i].sceneFill && model.events[i].sceneLink == scene) backgrounds.push_back(static_cast<int>(i));
    EditResult result = DeleteEvents(model, mixer, std::move(backgrounds), playhead, UndoStep::Continue);
    EraseScene(model, scene);
    result.changed = true;
    return result;
}

EditResult AddSceneBackground(ProjectModel& model, AudioMixerState& mixer, int scene, int32_t shape, UndoStep undo) {
    if (!ValidSceneIndex(model, scene)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    AddBackgroundLocked(model, mixer, scene, shape);
    return ChangedResult();
}

EditResult ApplyRecipeAsSceneBackground(ProjectModel& model, AudioMixerState& mixer, int scene,
                                        const EventPreset& recipe, UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    const bool bed = recipe.shape == ShapeBed;
    const int idx = AddBackgroundLocked(model, mixer, scene, bed ? ShapeBed : ShapeFill);
    if (idx < 0) return {};
    SyncEvent& e = model.events[idx];
    const SyncEvent kept = e;
    ApplyEventPreset(e, recipe);
    e.time = kept.time;
    e.duration = kept.duration;
    e.sceneLink = kept.sceneLink;
    e.sceneCrossfade = kept.sceneCrossfade;
    e.sceneFill = kept.sceneFill;
    CopyFixedText(e.folder, kept.folder);
    CopyFixedText(e.presetName, recipe.name);
    if (bed) {
        e.locked = true;
        SyncBedLayers(model, idx);
        RebuildBlockVoiceIndex(mixer, model.blocks);
        UpdateEventInEngine(model, mixer, idx);
    } else {
        e.locked = false;
    }
    return ChangedResult();
}
