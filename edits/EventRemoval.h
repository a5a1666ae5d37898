#pragma once
// Deleting events with their layers and voices.
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// Deletes the events at the given indices with their layers and voices,
// highest index first, keeping the voices and the playback position (at
// playhead) in step. Invalid and repeated indices are skipped; removed lists
// the ones deleted. The undo step is taken only when there is one to delete.
EditResult DeleteEvents(ProjectContext& ctx, std::vector<int> indices, float playhead,
                        UndoStep undo = UndoStep::Take);
