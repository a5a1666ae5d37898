#pragma once
// Taking pinned files off events.
#include <string>
#include <vector>

#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

// Takes every copy of the path off the event's pinned files (with its id).
void UnpinFileFromEvent(SyncEvent& event, const std::string& path);
// Unpins every pin of each target; indices out of range are skipped.
void UnpinAllOf(std::vector<SyncEvent>& events, const std::vector<int>& targets);

// Every pin of the valid events taken off; nothing without one.
EditResult UnpinAllFiles(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo = UndoStep::Take);
// The file pinned at that row of the event taken off; nothing for a row it
// does not have.
EditResult UnpinEventFile(ProjectContext& ctx, int eventIdx, int row, UndoStep undo = UndoStep::Take);
