#pragma once
#include <vector>

#include "ui/timeline/EventSelection.h"

struct ProjectContext;

// After undo or redo: drops pending work and interface references that name
// events by index.
void ResetSelectionState(ProjectContext& ctx);
