#pragma once
// Applying a saved recipe to events that are already placed.
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct EventPreset;
struct ProjectContext;
struct ProjectModel;

// The recipe applied to the event, which keeps its time and takes the
// recipe's name; a Bed is locked and its layers made and sounding at once.
// A Clip's layer from its file is left to the caller (a file read of its own).
EditResult ApplyRecipe(ProjectContext& ctx, int eventIdx, const EventPreset& recipe,
                       UndoStep undo = UndoStep::Take);
// The recipe applied to every event, each keeping its time: Clips with a
// file get their new layer at once (sounding from playhead), the other
// events are named to build.
EditResult ApplyRecipeToEvents(ProjectContext& ctx, const std::vector<int>& indices,
                               const EventPreset& recipe, float playhead, UndoStep undo = UndoStep::Take);
