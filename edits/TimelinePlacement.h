#pragma once
// Recipes and chains placed on the timeline as events.
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct EventPreset;
struct ProjectContext;
struct ProjectModel;
struct RecipeChain;
struct SFXLibrary;

// One event made from the recipe at time, selected. A Clip with its file is
// made and sounding at once (the mixer sought to playhead); a Bed with its
// files takes its weights from the libraries, is locked and named for a
// rebuild once the frame allows.
EditResult PlaceRecipeEvent(ProjectContext& ctx, const EventPreset& recipe, float time,
                            float playhead, std::vector<SFXLibrary>* libraries, UndoStep undo = UndoStep::Take);

// One event per chain item from time, in a new uniquely named folder
// (madeName), selected, the first current; Clips among them are made and
// sounding at once. Nothing for an empty chain.
EditResult PlaceRecipeChain(ProjectContext& ctx, const RecipeChain& chain, float time,
                            float playhead, UndoStep undo = UndoStep::Take);
