#include "edits/EventGroupEdits.h"

#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "project/Undo.h"

EditResult SetEventsGroup(ProjectModel& model, const std::vector<int>& indices, std::string_view name,
                          UndoStep undo) {
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (name.empty() || events.empty()) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    for (int idx : events) SetFixedText(model.events[static_cast<size_t>(idx)].folder, name);
    return ChangedResult();
}

EditResult RenameEventGroup(ProjectModel& model, const std::vector<int>& members, std::string_view from,
                            std::string_view to, UndoStep undo) {
    if (to == from) return {};
    return SetEventsGroup(model, members, to, undo);
}
