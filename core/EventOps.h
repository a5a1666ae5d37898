#pragma once
// Adding and deleting events in the model, and the per-shape defaults of a
// new event. These work on the model alone; the commands that call them take
// the edit gate, the undo snapshot and the engine's locks.
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

// Folder names and numbered names are cut to this many bytes.
constexpr size_t kFolderNameMaxBytes = kEventFolderSize - 1;
// Highest number tried when looking for a free numbered name.
constexpr int kUniqueNameMaxNumber = 999;

float ShapeDefaultDuration(int32_t shape);
float ShapeDefaultSpread(int32_t shape);

// A new event of the shape at the time, from the per-shape defaults.
SyncEvent MakeShapeEvent(float time, int32_t shape, float weightCenter);

// Appends a new event built from the per-shape defaults and returns its
// index. The caller holds the engine mutex and re-points the voices' curve
// references afterwards, because the append may move the events.
int AddEventAt(ProjectModel& model, float time, int32_t shape, float weightCenter);

// An empty Bed or a Clip at the time: weight 0.5 and intensity 1.0 throughout.
SyncEvent MakePlacedEvent(float time, int32_t shape, float duration);

// Removes the event and its layers and renumbers the later layers. The
// layer list is changed under the blocks mutex, since renderers read it.
void DeleteEvent(ProjectModel& model, int index);

// The base when it is free, else the first free "<base> <n>" for n = 2..999,
// each at most maxBytes long: the base is shortened at a character boundary
// so the number always fits. The base itself when every number is taken.
std::string UniqueNumberedName(const std::string& base, size_t maxBytes,
                               const std::function<bool(const std::string&)>& taken);

// A folder name for a placed chain that no event uses: the chain's name, else
// "<name> <n>" for n = 2, 3, ..., the name shortened at a character boundary
// so the number always fits; the name itself after n = 999.
std::string UniqueChainFolderName(const std::set<std::string>& used, const std::string& chainName);

// Every non-empty folder name the events use.
std::set<std::string> CollectEventFolders(const ProjectModel& model);

