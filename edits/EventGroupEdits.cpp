/*
 * Writes a group name into the folder text of the valid events, renaming being the same write
 * under a check that the name differs.
 */
#include "edits/EventGroupEdits.h"

#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "edits/ProjectContext.h"

EditResult SetEventsGroup(ProjectContext& ctx, const std::vector<int>& indices, std::string_view name,
                          UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = ValidEventIndices(model, indices);
    // Both checks precede BeginEdit, so an empty name or list takes no undo step.
    if (name.empty() || events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    for (int idx : events) SetFixedText(model.events[static_cast<size_t>(idx)].folder, name);
    return ChangedResult();
}

EditResult RenameEventGroup(ProjectContext& ctx, const std::vector<int>& members, std::string_view from,
                            std::string_view to, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (to == from) return {};
    return SetEventsGroup(ctx, members, to, undo);
}
