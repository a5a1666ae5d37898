#pragma once
// Events' library filters after an open: names a library had before become
// its current name again.
#include <string>
#include <vector>

#include "core/ProjectModel.h"

struct EventPreset;
struct SFXLibrary;

// Rewrites the comma-separated filters in place; no undo step, no message.
void ReconcileLibraryFilters(const std::vector<SFXLibrary>& libraries, ProjectModel& model);

// The filter with every item naming oldName renamed, blanks around items
// dropped, joined by "," with no leading or trailing empty item; cut to
// capacity - 1 bytes at a character boundary.
void RenameInLibraryFilter(char* filter, int capacity, const std::string& oldName, const std::string& newName);
// The same for every event's and every recipe's filter.
void RenameLibraryInFilters(ProjectModel& model, std::vector<EventPreset>& recipes, const std::string& oldName,
                            const std::string& newName);
