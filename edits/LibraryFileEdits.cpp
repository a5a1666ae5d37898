/*
 * Points an event at library files in three ways. Each edit checks its event first and calls
 * BeginEdit second, so a bad index, a wrong shape or a closed gate returns an empty result with
 * the model untouched. Pinning and Bed additions change the model and name the event in the result
 * for a build or rebuild; the Clip edit replaces the layer, invalidates the event's audio and
 * seeks within the call.
 */
#include "edits/LibraryFileEdits.h"

#include <mutex>

#include "build/RecipeEvents.h"
#include "core/ClipEvents.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
bool IsFileTargetOfShape(const ProjectModel& model, int eventIdx, int32_t shape) {
    // The index is tested first because the shape is read from that element.
    return IsValidEventIndex(model, eventIdx) && model.events[eventIdx].shape == shape;
}
}  // namespace

EditResult PinFileForBuild(ProjectContext& ctx, int eventIdx, const std::string& path, const std::string& fileId,
                           UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[eventIdx];
    PinFileToEvent(e, path, fileId);
    e.locked = false;
    EditResult result = ChangedResult();
    result.build = {eventIdx};
    return result;
}

EditResult AddFilesToBed(ProjectContext& ctx, int eventIdx, const std::vector<std::string>& paths,
                         std::vector<SFXLibrary>* libraries, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsFileTargetOfShape(model, eventIdx, ShapeBed)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        EditBedLayers(model, eventIdx, paths, libraries);
    }
    EditResult result = ChangedResult();
    result.pendingRebuild = eventIdx;
    return result;
}

EditResult RepinClipEvent(ProjectContext& ctx, int eventIdx, const ClipSourceFacts& facts,
                          float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsFileTargetOfShape(model, eventIdx, ShapeClip)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[eventIdx];
    e.pinnedFile = facts.path;
    e.pinnedFileId = facts.fileId;
    e.pinned = true;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // Only this event's layers are erased. Later blocks move down to close the gap, so a layer
        // index taken before this call may name another block after it.
        std::erase_if(model.blocks, [eventIdx](const ResultBlock& b) { return b.eventIdx == eventIdx; });
    }
    SyncClipLayer(model, eventIdx, &facts);
    GetWaveformOverview(facts.path);
    InvalidateEventAudio(ctx.model, ctx.mixer, eventIdx);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    return ChangedResult();
}
