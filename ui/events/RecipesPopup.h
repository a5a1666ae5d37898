#pragma once
// The inspector's right-hand column: the recipes button and popup (apply,
// save, delete) at the top, and the tool column below it (library filter or
// file button, scale tuning, draw mode, picture trace and scene link).
#include <imgui.h>

#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

struct ProjectContext;

struct InspectorGeometry;
struct UIState;

// Applies the recipe to the event after one undo step, keeping its time; a
// Bed is locked and its layers synced, a Clip with a file rebuilt.
void ApplyRecipeToEvent(ProjectContext& ctx, int eventIdx, const EventPreset& recipe);
// Deletes recipe i of the list (its preview and its file) and reloads the list.
void DeleteRecipeAt(size_t i);
// Whether the popup's rows delete instead of apply.
bool RecipeEditMode();

// Tune to scale on or off for the event and the other selected ones, with a
// rebuild of a built project (or a request for one after busy work).
void ToggleScaleTune(ProjectContext& ctx, UIState& ui, int eventIdx);
// Draw mode from the inspector: on with the view fitted to the selection, or off.
void ToggleInspectorDrawMode(UIState& ui, const ProjectModel& model);
// The event's curves from the picture trace over its span; unlocks it.
void TracePictureToCurves(ProjectContext& ctx, int eventIdx);
// Links the event to scene (-1 unlinks); a linked Bed is locked, a Fill unlocked.
void LinkToScene(ProjectContext& ctx, int eventIdx, int scene);

// The recipes button at the header's right end and its popup.
void DrawRecipesButton(ProjectContext& ctx, SyncEvent& event, int eventIdx, const InspectorGeometry& g);
// The tool column from the second line (local y lineTwo) down.
void DrawToolColumn(ProjectContext& ctx, SyncEvent& event, int eventIdx, const InspectorGeometry& g, float lineTwo);
