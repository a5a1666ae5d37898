#pragma once
// Edits of the event list's groups: naming a group's events anew, or moving
// events into a group. (Grouping and ungrouping are flag edits.)
#include <string_view>
#include <vector>

#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

// The valid events into the group with that name; nothing for an empty name
// or without a valid event.
EditResult SetEventsGroup(ProjectContext& ctx, const std::vector<int>& indices, std::string_view name,
                          UndoStep undo = UndoStep::Take);
// The group's members renamed from one name to another; nothing when the
// new name is empty or the same.
EditResult RenameEventGroup(ProjectContext& ctx, const std::vector<int>& members, std::string_view from,
                            std::string_view to, UndoStep undo = UndoStep::Take);
