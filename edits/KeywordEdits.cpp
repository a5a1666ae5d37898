/*
 * Empties the keywords of the valid events, unlocks them and names them in result.build, leaving
 * the build itself to the caller.
 */
#include "edits/KeywordEdits.h"

#include "core/ProjectModel.h"
#include "edits/ProjectContext.h"

EditResult ClearEventKeywords(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    for (int idx : events) {
        SyncEvent& event = model.events[static_cast<size_t>(idx)];
        // A terminator in the first place is enough to make the text read as empty.
        event.keywords[0] = '\0';
        event.locked = false;
    }
    result.build.assign(events.begin(), events.end());
    return result;
}
