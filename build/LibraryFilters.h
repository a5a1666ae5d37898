#pragma once
// Events' library filters after an open: names a library had before become
// its current name again.
#include <vector>

#include "core/ProjectModel.h"

struct SFXLibrary;

// Rewrites the comma-separated filters in place; no undo step, no message.
void ReconcileLibraryFilters(const std::vector<SFXLibrary>& libraries, ProjectModel& model);
