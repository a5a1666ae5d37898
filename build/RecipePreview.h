#pragma once
// The short preview sound of each saved recipe, beside the recipe file: its
// name and path, its deletion with the recipe, and the removal of stale
// previews from the Recipes folder. The render itself lives in the engine
// (engine/RecipePreviewRender.h).
#include <atomic>
#include <set>
#include <string>

#include "build/Recipes.h"

inline constexpr const char* kPreviewSuffix = "_preview";
inline constexpr const char* kPreviewFileSuffix = "_preview.wav";
inline constexpr const char* kPreviewTempSuffix = ".tmp";

// Raised while a preview renders: its temporary file is then not stale.
std::atomic<bool>& RecipePreviewRunning();

// The recipe's name with only spaces, hyphens, ASCII letters and digits and
// underscores kept; "recipe" when nothing is left. Also the recipe file's stem.
std::string RecipePreviewName(const EventPreset& preset);

// Beside the recipe's file when it has one, else in the Recipes folder; empty
// when there is no such folder.
std::string RecipePreviewPath(const EventPreset& preset);

// Deletes the recipe's preview (a missing file is no error).
void DeleteRecipePreview(const EventPreset& preset);

// In folder (not recursive): deletes every "_preview.wav" file whose name
// without ".wav" is not expected, and, unless a preview renders, every
// leftover "_preview.wav.tmp". Other files stay.
void RemoveStaleRecipePreviews(const std::set<std::string>& expected, const std::string& folder);

// Removes the previews of recipes no longer listed, unless a preview renders.
void PruneRecipePreviews();
