#pragma once
// Commands on the selected events shared by the key map, the menus and the
// event context menu: deleting, grouping and ungrouping. Each passes the
// edit gate first, since a running build reads the events and their layers;
// the edits themselves are in edits/.
#include <vector>

struct ProjectContext;

// Deletes the events at the given indices from the open project as part of
// the undo step the caller took (after the edit gate), keeping the selection
// in step. Invalid and repeated indices are skipped.
void DeleteEventsInStep(ProjectContext& ctx, std::vector<int> indices);

// "Delete": the selected events, as one undo step.
void DeleteSelectedEvents(ProjectContext& ctx);
// Ctrl+G: the selection into a new group with a free name.
void GroupSelection(ProjectContext& ctx);
// Ctrl+Shift+G: the selection out of its groups.
void UngroupSelection(ProjectContext& ctx);
