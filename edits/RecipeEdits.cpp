/*
 * Puts a saved recipe on events that already have their place in time. Both edits check their
 * indices before BeginEdit, so a call without a valid event takes no undo step. A single Bed gets
 * its layers and goes to the engine at once; over several events, Clips with a file are remade
 * here and events of other shapes are listed in build.
 */
#include "edits/RecipeEdits.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "library/ClipEventSource.h"
#include "edits/ProjectContext.h"

namespace {
// The recipe on the event, its time kept.
void TakeRecipeKeepingTime(SyncEvent& e, const EventPreset& recipe) {
    // The time is saved around ApplyEventPreset, so whatever the recipe holds for it cannot move
    // the event.
    const float time = e.time;
    ApplyEventPreset(e, recipe);
    e.time = time;
}
}  // namespace

EditResult ApplyRecipe(ProjectContext& ctx, int eventIdx, const EventPreset& recipe,
                       UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[static_cast<size_t>(eventIdx)];
    TakeRecipeKeepingTime(e, recipe);
    // snprintf cuts a name too long for the array and still ends it with a zero.
    std::snprintf(e.presetName, sizeof e.presetName, "%s", recipe.name);
    if (e.shape == ShapeBed) {
        e.locked = true;
        SyncBedLayers(model, eventIdx);
        {
            // SyncBedLayers may change the list of layers, so the voice index is made again from
            // it, under the mutex that guards it.
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            RebuildBlockVoiceIndex(mixer, model.blocks);
        }
        UpdateEventInEngine(model, mixer, eventIdx);
    }
    return ChangedResult();
}

EditResult ApplyRecipeToEvents(ProjectContext& ctx, const std::vector<int>& indices,
                               const EventPreset& recipe, float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    std::vector<int> clips;
    for (int idx : events) {
        SyncEvent& e = model.events[static_cast<size_t>(idx)];
        TakeRecipeKeepingTime(e, recipe);
        // The shape is read after the recipe is applied, so the recipe's shape decides. A Clip
        // without a file goes into neither list.
        if (e.shape != ShapeClip)
            result.build.push_back(idx);
        else if (!e.pinnedFile.empty())
            clips.push_back(idx);
    }
    if (clips.empty()) return result;
    {
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        std::erase_if(model.blocks, [&](const ResultBlock& layer) {
            return std::find(clips.begin(), clips.end(), layer.eventIdx) != clips.end();
        });
        // Erasing shifts the layers behind: with layer 2 gone, layer 3 becomes 2, so an index made
        // before would point at the wrong ones.
        RebuildBlockVoiceIndex(mixer, model.blocks);
    }
    for (int idx : clips) RemakeClipLayer(model, idx);
    for (int idx : clips) InvalidateEventAudio(ctx.model, ctx.mixer, idx);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    return result;
}
