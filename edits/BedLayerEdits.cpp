/*
 * Edits the rows of a Bed, which are kept as parallel lists of files, ids, loop flags and weights.
 * The functions on SyncEvent change only those lists; the ones taking a ProjectContext wrap them
 * with a row check, an undo step and a refresh of the model's layers and the engine. Row r must
 * mean the same file in all four lists, though the later three may be shorter than pinnedFiles,
 * which decides how many rows there are.
 */
#include "edits/BedLayerEdits.h"

#include <algorithm>
#include <mutex>

#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/LibraryFileEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "edits/ProjectContext.h"

namespace {
template <typename List>
void MoveEntry(List& list, int from, int to) {
    if (from < 0 || static_cast<size_t>(from) >= list.size()) return;
    // The value is copied out before the erase; a proxy would refer to a slot that has since been
    // overwritten or dropped.
    const typename List::value_type value = list[static_cast<size_t>(from)];  // not vector<bool>'s proxy
    list.erase(list.begin() + from);
    // `to` is the index after removal: moving entry 0 of A B C D to 2 gives B C A D. It is capped
    // at the end because a list may be shorter than the files.
    const int at = std::min(to, static_cast<int>(list.size()));
    list.insert(list.begin() + at, value);
}

template <typename List>
void EraseEntry(List& list, int r) {
    // A list too short to hold row r has nothing to erase and is left alone.
    if (r >= 0 && static_cast<size_t>(r) < list.size()) list.erase(list.begin() + r);
}

// The event's layers brought in step with its lists, in the model and the engine.
void RefreshBedEvent(ProjectContext& ctx, int idx) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // The order counts: the layers are brought in step first, the voice index is built from them
    // under the lock, and the engine is updated after the lock is released.
    SyncBedLayers(model, idx);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        RebuildBlockVoiceIndex(mixer, model.blocks);
    }
    UpdateEventInEngine(model, mixer, idx);
}

// The index a row dropped in the gap `target` takes.
int LandingRow(int from, int target) { return from < target ? target - 1 : target; }

bool ValidRow(const ProjectModel& model, int eventIdx, int row) {
    return IsValidEventIndex(model, eventIdx) && row >= 0 &&
           static_cast<size_t>(row) < model.events[static_cast<size_t>(eventIdx)].pinnedFiles.size();
}

// The row's change made in one step and the Bed refreshed.
template <typename Change>
EditResult EditRow(ProjectContext& ctx, int eventIdx, int row, UndoStep undo, Change change) {
    // The row is checked before BeginEdit, so a bad index takes no undo step. Past that point a
    // change is reported whatever `change` did, so callers must rule out edits without effect
    // themselves.
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!ValidRow(model, eventIdx, row)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    change(model.events[static_cast<size_t>(eventIdx)]);
    RefreshBedEvent(ctx, eventIdx);
    return ChangedResult();
}
}  // namespace

// `target` is a gap between rows, not a row index. False means that nothing was touched, either
// for a bad row or for a drop that lands in place.
bool MoveBedLayer(SyncEvent& e, int from, int target) {
    const int count = static_cast<int>(e.pinnedFiles.size());
    if (from < 0 || from >= count) return false;
    const int d = LandingRow(from, target);
    if (d == from) return false;
    MoveEntry(e.pinnedFiles, from, d);
    MoveEntry(e.pinnedFileIds, from, d);
    MoveEntry(e.bedLayerLoop, from, d);
    MoveEntry(e.bedLayerWeight, from, d);
    return true;
}

void RemoveBedLayer(SyncEvent& e, int r) {
    // The check is made against the files before any erase, since they define the valid rows.
    if (r < 0 || static_cast<size_t>(r) >= e.pinnedFiles.size()) return;
    EraseEntry(e.pinnedFiles, r);
    EraseEntry(e.pinnedFileIds, r);
    EraseEntry(e.bedLayerLoop, r);
    EraseEntry(e.bedLayerWeight, r);
}

void ToggleBedLayerLoop(SyncEvent& e, int r) {
    if (r < 0 || static_cast<size_t>(r) >= e.pinnedFiles.size()) return;
    // Rows without a stored flag do not loop, so the list is filled with false first and the
    // toggle then turns row r on.
    if (e.bedLayerLoop.size() < e.pinnedFiles.size()) e.bedLayerLoop.resize(e.pinnedFiles.size(), false);
    e.bedLayerLoop[static_cast<size_t>(r)] = !e.bedLayerLoop[static_cast<size_t>(r)];
}

void ReplaceBedLayer(SyncEvent& e, int r, const std::string& path, const std::string& fileId, float weight) {
    if (r < 0 || static_cast<size_t>(r) >= e.pinnedFiles.size()) return;
    e.pinnedFiles[static_cast<size_t>(r)] = path;
    // The id and weight lists are stretched to cover row r before it is written, with empty ids
    // and weights of -1 for other rows that had none. The loop flag is not touched, so the new
    // file keeps the row's looping.
    if (e.pinnedFileIds.size() < e.pinnedFiles.size()) e.pinnedFileIds.resize(e.pinnedFiles.size());
    e.pinnedFileIds[static_cast<size_t>(r)] = fileId;
    if (e.bedLayerWeight.size() < e.pinnedFiles.size()) e.bedLayerWeight.resize(e.pinnedFiles.size(), -1.0f);
    e.bedLayerWeight[static_cast<size_t>(r)] = weight;
}

EditResult AddBedLayerFiles(ProjectContext& ctx, int eventIdx,
                            const std::vector<std::string>& paths, std::vector<SFXLibrary>* libraries, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (paths.empty()) return {};
    EditResult result = AddFilesToBed(ctx, eventIdx, paths, libraries, undo);
    if (!result.changed) return result;
    // The card's rows play at once: the engine hears the new layers now, not after a rebuild.
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        RebuildBlockVoiceIndex(mixer, model.blocks);
    }
    UpdateEventInEngine(model, mixer, eventIdx);
    // The engine has just been updated here, so the rebuild that the file step may have asked for
    // is withdrawn.
    result.pendingRebuild = -1;
    return result;
}

EditResult MoveBedLayerRow(ProjectContext& ctx, int eventIdx, int from, int target,
                           UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // A drop that lands in place is turned away here, because EditRow would still take an undo
    // step and report a change.
    if (!ValidRow(model, eventIdx, from) || LandingRow(from, target) == from) return {};
    return EditRow(ctx, eventIdx, from, undo, [from, target](SyncEvent& e) { MoveBedLayer(e, from, target); });
}

EditResult RemoveBedLayerRow(ProjectContext& ctx, int eventIdx, int row, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return EditRow(ctx, eventIdx, row, undo, [row](SyncEvent& e) { RemoveBedLayer(e, row); });
}

EditResult ReplaceBedLayerRow(ProjectContext& ctx, int eventIdx, int row,
                              const std::string& path, const std::string& fileId, float weight, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (path.empty()) return {};
    // Capturing by reference is fine because EditRow runs the change before it returns.
    return EditRow(ctx, eventIdx, row, undo,
                   [&](SyncEvent& e) { ReplaceBedLayer(e, row, path, fileId, weight); });
}

EditResult ToggleBedLayerRowLoop(ProjectContext& ctx, int eventIdx, int row, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return EditRow(ctx, eventIdx, row, undo, [row](SyncEvent& e) { ToggleBedLayerLoop(e, row); });
}
