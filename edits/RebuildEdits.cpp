/*
 * Gives existing events new sound in two ways: whole events from their sources, or one chunk of
 * one layer from another part of its sound. The rebuild splits its events by shape: Clips are
 * remade here, the rest go through ReleaseForRebuild and come back in the result's build list. The
 * swap searches on a copy of the layer and writes it back under blocksMutex once a new section is
 * found.
 */
#include "edits/RebuildEdits.h"

#include <mutex>
#include <utility>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/EventShapeEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "edits/ProjectContext.h"

EditResult RebuildEventLayers(ProjectContext& ctx, const std::vector<int>& indices,
                              float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    const std::vector<int> events = ValidEventIndices(model, indices);
    if (events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    std::vector<int> clips, others;
    for (int idx : events) (model.events[idx].shape == ShapeClip ? clips : others).push_back(idx);
    for (int idx : clips) RemakeClipLayer(model, idx);
    EditResult result = ChangedResult();
    // Continue, because BeginEdit above has already handled the undo step for both groups.
    result.build = ReleaseForRebuild(ctx, others, UndoStep::Continue).build;
    if (clips.empty()) return result;
    for (int idx : clips) InvalidateEventAudio(ctx.model, ctx.mixer, idx);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    return result;
}

EditResult SwapInAnotherSection(ProjectContext& ctx, int layerIdx, int chunk, int sampleRate,
                                TriedSectionList& tried, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // The search runs on this copy, so blocksMutex is not held while it looks.
    ResultBlock copy;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (layerIdx < 0 || layerIdx >= static_cast<int>(model.blocks.size())) return {};
        copy = model.blocks[layerIdx];
    }
    // The section now in the chunk is noted first, so the search counts it as tried.
    NoteTriedSection(tried, copy.eventIdx, copy, chunk);
    EditResult result;
    if (!TryAnotherSection(copy, sampleRate, chunk, tried)) {
        result.status = kNoOtherSectionText;
        return result;
    }
    if (!BeginEdit(ctx, undo)) return {};
    const int32_t oldUid = copy.uid;
    copy.uid = NextBlockUid();
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // The lock was let go during the search, so the list may have shrunk and the index is
        // checked again.
        if (layerIdx >= static_cast<int>(model.blocks.size())) return {};
        // Folded layers find their target by uid: one with foldTarget 12 would lose a layer whose
        // uid changed from 12.
        for (ResultBlock& layer : model.blocks)
            if (layer.foldTarget == oldUid) layer.foldTarget = copy.uid;
        model.blocks[layerIdx] = std::move(copy);
    }
    InvalidateEventAudio(ctx.model, ctx.mixer, model.blocks[layerIdx].eventIdx);
    result.changed = true;
    result.status = kSectionReplacedText;
    return result;
}
