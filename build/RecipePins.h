#pragma once
// The files a recipe or chain pins, stored by name and file id: turning a
// stored name back into the file's current path, and telling whether every
// pin of a recipe is held by the file identity cache.
#include <string>
#include <vector>

#include "build/Recipes.h"
#include "library/FileLocations.h"

struct FileIdentityCache;

// The current path of the file with this id, when the identity cache knows
// one; otherwise path stays. An absolute path for an id the cache has never
// seen teaches it that path first.
void ResolvePathById(std::string& path, const std::string& id);

// The preset's pinnedFileId when not empty, then its non-empty pinnedFileIds,
// in order, repeats kept.
std::vector<std::string> RecipePinnedFiles(const EventPreset& preset);

// One pin is held when nothing is pinned (empty path), or the cache knows the
// id with its content, or the absolute path relinks to the id and the cache
// then knows its content. An empty id is never held.
bool PinResolvable(FileIdentityCache& cache, const std::string& path, const std::string& id);
// Every pin of the preset (a Clip's file, then each listed file) is held.
// May relink entries of the process-wide cache.
bool ResolveRecipePins(const EventPreset& preset);

