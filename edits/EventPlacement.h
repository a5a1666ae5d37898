#pragma once
// Placing new events: an empty Bed, or an event of any shape, at a time.
#include <cstdint>
#include <string_view>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// A placed Bed starts this long.
inline constexpr float kPlacedBedDuration = 8.0f;

// An empty, locked Bed at time whose intensity is drawn; selected.
EditResult PlaceBed(ProjectContext& ctx, float time, UndoStep undo = UndoStep::Take);
// An event of the shape at time, weighted to its centre, taking the keywords
// (none when empty); a Fill takes fillIntensityMode, a flat one at half
// level. A Bed is placed as by PlaceBed. Selected.
EditResult PlaceShapeEvent(ProjectContext& ctx, int32_t shape, float time,
                           std::string_view keywords, int32_t fillIntensityMode, UndoStep undo = UndoStep::Take);
