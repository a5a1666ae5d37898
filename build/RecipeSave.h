#pragma once
// Saving an event's design as a recipe and a group of events as a chain, in
// the Recipes and Chains folders, recording where their pinned files are.
// Interface thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "build/Recipes.h"
#include "core/SyncEvent.h"

// Stems are cut to this many bytes, numbers included, well inside a file
// name's limit with the extension and the preview's suffix.
constexpr size_t kPresetStemMaxBytes = 200;

// The event's design as a recipe, its name left empty. Its gain, time, hero
// and Alloy switches and trace gains are not part of a recipe; a Clip's
// values only when it has a file.
EventPreset MakeEventPreset(const SyncEvent& event);

// Renders a saved recipe's preview in the background. The app installs it
// (the render needs the engine); without one no preview is made.
using RecipePreviewStarter = std::function<void(const EventPreset&)>;
void SetRecipePreviewStarter(RecipePreviewStarter starter);

// The stem a save of name takes in folder: stem itself when no file of that
// stem (ext or ".json") holds another name, else the first free numbered one.
std::string FreePresetStem(const std::string& folder, const std::string& stem, std::string_view name,
                           const char* ext);

// Writes the recipe as "<stem>.qxrecipe" in the Recipes folder (its name's
// file stem, numbered when another recipe has it), records its pinned files'
// places and starts its preview. False, with a log line, when the file could
// not be written; false without one when there is no documents folder.
bool SaveRecipe(const EventPreset& preset);

// Writes the selected events (indices, in that order) as a chain under name,
// their times counted from the earliest; the stem as for recipes, "group"
// when the name leaves none. False when nothing was written.
bool SaveChain(std::string_view name, const std::vector<SyncEvent>& events, const std::vector<int>& selection);
