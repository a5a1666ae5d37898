#pragma once
// The event commands of the menus and the inspector: placing events, beds,
// clips, recipes and chains at the playhead, deleting the selected events,
// changing an event's shape or intensity mode, and applying a traced sound.
// Each passes the edit gate and takes the undo snapshot first.
#include <cstdint>

#include "ui/UIState.h"
#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "core/ShapeChange.h"  // ApplyTraceToEvent
#include "core/TraceRecords.h"
#include "ui/events/ShapeCommands.h"
#include "ui/timeline/SelectionCommands.h"

struct ProjectContext;

// "Place Bed": an empty, locked Bed at the playhead, selected.
void AddEventAtPlayhead(ProjectContext& ctx);

// A toolbar or create-command event of the shape at the playhead, taking the
// scene keywords, selected; a Bed goes through AddEventAtPlayhead.
void AddShapeEventAtPlayhead(ProjectContext& ctx, int32_t shape);

// "Place Clip...": asks for a WAV file and places a Clip that plays it.
void PlaceAudioFileAsClip(ProjectContext& ctx);

// "Place Recipe": one event made from the recipe at the playhead.
void InsertRecipeAsEvent(ProjectContext& ctx, int recipeIdx);

// "Place Chain": the chain's events at the playhead, in a new, uniquely
// named folder (a group when the preferences ask), selected.
void AddEventFromPreset(ProjectContext& ctx, int chainIdx);
