#pragma once
// Edits of the keywords events are built from.
#include <vector>

#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

// The events' keywords cleared and the events unlocked, named to build (in
// the order given). Nothing for no valid event.
EditResult ClearEventKeywords(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
