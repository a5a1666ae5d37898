#pragma once
// The build run: turns events into layers in the project's layer list.
// Thin for now: it builds no layers; the build comes with the build run.
#include "core/ProjectModel.h"

struct LibraryCollection;

// Builds the layers of one event (eventIdx >= 0) or all (-1), within
// [rangeStart, rangeEnd] seconds unless both are -1. holdsBlocksLock tells
// that the caller holds the model's blocks lock; keepAnalysisCaches keeps the
// source profile caches; seedSalt varies the random picks.
void BuildEvents(ProjectModel& model, LibraryCollection& collection, int eventIdx, float rangeStart, float rangeEnd,
                 bool holdsBlocksLock, bool keepAnalysisCaches, int seedSalt);
