#pragma once
// The short preview sound of each saved recipe, beside the recipe file: its
// name and path, its deletion with the recipe, and the removal of stale
// previews from the Recipes folder. The render itself lives in the engine
// (engine/RecipePreviewRender.h).
#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "build/Recipes.h"

inline constexpr const char* kPreviewSuffix = "_preview";
inline constexpr const char* kPreviewFileSuffix = "_preview.wav";
inline constexpr const char* kPreviewTempSuffix = ".tmp";

// Raised while a preview renders: its temporary file is then not stale.
std::atomic<bool>& RecipePreviewRunning();

// Longest preview the list loads: the head of a longer file.
constexpr int kPreviewLoadMaxSeconds = 60;
constexpr int kPreviewLoadMaxChannels = 64;

// A name as a file stem: only spaces, hyphens, ASCII letters and digits and
// underscores kept; fallback when nothing is left.
std::string PresetFileStem(std::string_view name, const char* fallback);

// The stem of the file the recipe was read from; without one, its name as a
// stem ("recipe" when nothing is left). A recipe file and its preview share it.
std::string RecipePreviewName(const EventPreset& preset);

// Beside the recipe's file when it has one, else in the Recipes folder; empty
// when there is no such folder.
std::string RecipePreviewPath(const EventPreset& preset);

// The recipe's preview file is there.
bool RecipePreviewExists(const EventPreset& preset);

// Deletes the recipe's preview (a missing file is no error).
void DeleteRecipePreview(const EventPreset& preset);

// In folder (not recursive): deletes every "_preview.wav" file whose name
// without ".wav" is not expected, and, unless a preview renders, every
// leftover "_preview.wav.tmp". Other files stay.
void RemoveStaleRecipePreviews(const std::set<std::string>& expected, const std::string& folder);

// Removes the previews of recipes no longer listed, unless a preview renders.
void PruneRecipePreviews();

// The first kPreviewLoadMaxSeconds of the recipe's preview, one mean value per
// frame; false when there is no readable, non-empty preview.
bool LoadRecipePreview(const EventPreset& preset, std::vector<float>& samples, int& rate);
