/*
 * Adds, splits, deletes and renames scenes, and ties events to them. An event refers to its scene
 * by index through sceneLink, and sceneFill marks it as that scene's background, so changes to the
 * scene list and to the events must go in the right order. New backgrounds are added in one helper
 * under the engine mutex; a recipe is then laid over the event while the scene's own values are
 * put back.
 */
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
#include "edits/ProjectContext.h"

namespace {
bool ValidSceneIndex(const ProjectModel& model, int scene) {
    return scene >= 0 && static_cast<size_t>(scene) < model.scenes.size();
}

// Adds a background under the engine mutex; the index, or -1.
int AddBackgroundLocked(ProjectContext& ctx, int scene, int32_t shape) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    std::unique_lock<std::mutex> lock(mixer.engineMutex);
    // Any shape other than Bed makes a Fill.
    const int idx = shape == ShapeBed ? AddBedForScene(model, scene) : AddFillForScene(model, scene);
    // The lock is handed on with the event list, because the list may just have grown while the
    // engine was kept out.
    mixer.UnlockAfterEventEdit(lock, model.events);
    return idx;
}
}  // namespace

EditResult AddScene(ProjectContext& ctx, float inTime, float outTime, std::string_view keywords, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!BeginEdit(ctx, undo)) return {};
    SceneMarker scene;
    // The number is one more than the scenes there are: with three scenes the new one is named
    // from 4.
    SetFixedText(scene.name, DefaultSceneName(static_cast<int>(model.scenes.size()) + 1));
    scene.inTime = inTime;
    scene.outTime = outTime;
    if (!keywords.empty()) SetFixedText(scene.keywords, keywords);
    EditResult result = ChangedResult();
    result.scene = SceneInsertIndex(model, scene);
    return result;
}

EditResult SplitSceneAt(ProjectContext& ctx, int scene, float t, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!ValidSceneIndex(model, scene)) return {};
    const SceneMarker& s = model.scenes[scene];
    // Both ends are excluded: a scene from 2 to 5 s cannot be split at 2 or at 5, which would
    // leave an empty half. Written as a negated test, it also refuses a NaN.
    if (!(s.inTime < t && t < s.outTime)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    result.scene = SplitScene(model, scene, t);
    return result;
}

EditResult DeleteSceneWithBackgrounds(ProjectContext& ctx, int scene, float playhead,
                                      UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!ValidSceneIndex(model, scene)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    std::vector<int> backgrounds;
    // Both conditions are needed: an event merely linked to the scene is not one of its
    // backgrounds and is not deleted with it.
    for (size_t i = 0; i < model.events.size(); ++i)
        if (model.events[i].sceneFill && model.events[i].sceneLink == scene) backgrounds.push_back(static_cast<int>(i));
    // The backgrounds go before the scene, since they were found by its index and erasing it moves
    // the later scenes down. Continue keeps both deletions in one undo step.
    EditResult result = DeleteEvents(ctx, std::move(backgrounds), playhead, UndoStep::Continue);
    EraseScene(model, scene);
    // Set here because the scene is gone even when it had no backgrounds to delete.
    result.changed = true;
    return result;
}

EditResult AddSceneBackground(ProjectContext& ctx, int scene, int32_t shape, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!ValidSceneIndex(model, scene)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    AddBackgroundLocked(ctx, scene, shape);
    return ChangedResult();
}

EditResult ApplyRecipeAsSceneBackground(ProjectContext& ctx, int scene,
                                        const EventPreset& recipe, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    const bool bed = recipe.shape == ShapeBed;
    const int idx = AddBackgroundLocked(ctx, scene, bed ? ShapeBed : ShapeFill);
    if (idx < 0) return {};
    SyncEvent& e = model.events[idx];
    // A copy, not a reference, since the recipe is about to be written over the event. The span,
    // scene link, crossfade, background flag and folder are then restored from it.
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
        // The layers come first, then the voice index made from them, then the engine's update of
        // the event.
        SyncBedLayers(model, idx);
        RebuildBlockVoiceIndex(mixer, model.blocks);
        UpdateEventInEngine(model, mixer, idx);
    } else {
        e.locked = false;
    }
    return ChangedResult();
}

EditResult LinkEventToScene(ProjectContext& ctx, int eventIdx, int scene, UndoStep undo) {
    if (!IsValidEventIndex(ctx.model, eventIdx) || !BeginEdit(ctx, undo)) return {};
    SyncEvent& e = ctx.model.events[static_cast<size_t>(eventIdx)];
    if (scene < 0) {
        // Unlinking leaves the lock as it was; only linking sets it.
        e.sceneLink = -1;
    } else {
        e.sceneLink = scene;
        // This also unlocks: an event of any other shape loses its lock when linked.
        e.locked = e.shape == ShapeBed;
    }
    return ChangedResult();
}

EditResult SetSceneName(ProjectContext& ctx, int scene, std::string_view name, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (scene < 0 || static_cast<size_t>(scene) >= model.scenes.size()) return {};
    // The name is compared before BeginEdit, so typing the same name again does not count as an
    // edit.
    if (FixedTextView(model.scenes[static_cast<size_t>(scene)].name) == name || !BeginEdit(ctx, undo)) return {};
    RenameScene(model, scene, name);
    return ChangedResult();
}
