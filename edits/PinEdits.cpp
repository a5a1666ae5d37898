/*
 * Removes pins from events while keeping the file list, the id list and the pinned flag in step.
 * The helpers change events directly; the two edits check their indices, call BeginEdit and then
 * use the helpers.
 */
#include "edits/PinEdits.h"

#include "core/ProjectModel.h"
#include "edits/ProjectContext.h"

namespace {
template <typename T>
void ErasePinAt(std::vector<T>& list, size_t i) {
    // An index past the end does nothing, so an id list shorter than the file list is tolerated.
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}
}  // namespace

void UnpinFileFromEvent(SyncEvent& event, const std::string& path) {
    // Walks backwards so an erase does not shift an entry still to be visited: taking A from A, B,
    // A erases index 2, then 0, and leaves B.
    for (size_t i = event.pinnedFiles.size(); i-- > 0;) {
        if (event.pinnedFiles[i] != path) continue;
        ErasePinAt(event.pinnedFiles, i);
        ErasePinAt(event.pinnedFileIds, i);
    }
    event.pinned = !event.pinnedFiles.empty();
}

void UnpinAllOf(std::vector<SyncEvent>& events, const std::vector<int>& targets) {
    for (int t : targets) {
        if (!IsValidEventIndex(events, t)) continue;
        SyncEvent& e = events[static_cast<size_t>(t)];
        e.pinnedFiles.clear();
        e.pinnedFileIds.clear();
        e.pinned = false;
    }
}

EditResult UnpinAllFiles(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    UnpinAllOf(model.events, events);
    return ChangedResult();
}

EditResult UnpinEventFile(ProjectContext& ctx, int eventIdx, int row, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
    if (row < 0 || static_cast<size_t>(row) >= event.pinnedFiles.size()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    // Copied because UnpinFileFromEvent takes a reference and erases from the list this string
    // lives in.
    const std::string path = event.pinnedFiles[static_cast<size_t>(row)];
    UnpinFileFromEvent(event, path);
    return ChangedResult();
}
