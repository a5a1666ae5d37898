#pragma once
// The find box's run: library files matching the query words, one hit per
// multi-mono set, ranked for the selected event with the reason the build
// would not use a file for it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "library/FindQuery.h"
#include "library/LibraryCollection.h"

// The selected event when it exists and is neither a Clip nor a Bed; else -1.
int32_t FindTargetEvent(const ProjectModel& model, int32_t selectedEvent);

// The first reason that applies, or an empty text.
std::string WhyNotForEvent(const ProjectModel& model, const LibraryFile& file, const SyncEvent& event,
                           const std::vector<KeywordTerm>& terms, float weightTarget, bool inPalette);

// Replaces the hit list from the query text, resets the selected hit and
// clears the pending flag. selectedEvent is -1 when none is selected.
void RunFindQuery(FindState& state, const ProjectModel& model, const LibraryCollection& collection,
                  int32_t selectedEvent);
// The same with a choice of path: with useIndexes false every file's texts
// are read even where a library has a fresh find index.
void RunFindQueryOn(FindState& state, const ProjectModel& model, const LibraryCollection& collection,
                    int32_t selectedEvent, bool useIndexes);
