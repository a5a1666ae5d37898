/*
 * Gives a built layer another sound on a background worker. StartLayerSoundJob picks one request,
 * begins the edit and starts the job; the job changes the layer and, if that worked, calls
 * RequeueLayerEvent to have the event's audio made again. Stepping moves selectedAlternative
 * through the layer's list of alternatives, where a negative value means that the current sound is
 * not yet part of that history.
 */
#include "edits/LayerSoundJobs.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "build/AlloyBandSwap.h"
#include "build/LayerSwap.h"
#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/LayerAlternatives.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "edits/LayerEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kNothingToSwapText = "Nothing to swap with";
constexpr const char* kNoOtherSoundText = "No other sound fits this drawer";

// Steps the layer's history on the worker: the layer takes the sound, a
// Scatter layer's hits follow it, and its event renders again.
void StepJob(ProjectContext& ctx, int layerIdx, bool back, float playhead) {
    ProjectModel& model = ctx.model;
    bool stepped = false;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // Checked again on the worker, because the layers may have changed since the job was
        // started.
        if (IsValidLayerIndex(model, layerIdx)) {
            ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
            stepped = back ? StepToPreviousSound(layer) : StepToLaterSound(layer);
            // Runs under the same lock as the step, so other holders of blocksMutex do not see the
            // new sound with the old Scatter sources.
            if (stepped) ResetScatterSourcesToBlock(ctx, layerIdx);
        }
    }
    if (stepped) RequeueLayerEvent(ctx, layerIdx, playhead);
}

// Starts the job; when it was started and reports failure, its toast shows
// once the work is wound up.
void StartJob(const char* text, std::function<bool()> work, const char* failure) {
    // Shared by the job and the continuation, so the flag outlives this function and whichever of
    // the two ends first.
    auto failed = std::make_shared<bool>(false);
    StartBusyWork(
        text,
        [work = std::move(work), failed] {
            *failed = !work();
            // Stored after the flag is written, so a thread that sees done through an acquire load
            // also sees whether the work failed.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // Without a running job a continuation would have nothing to follow, and a null failure text
    // means that a failure stays silent.
    if (!GetBusyWork().busy.load() || !failure) return;
    GetBusyWork().continuation = [failed, failure] {
        if (*failed) ShowStatus(failure);
    };
}
}  // namespace

void RequeueLayerEvent(ProjectContext& ctx, int layerIdx, float playhead) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    int eventIdx = -1;
    {
        // The lock is held only to read the event index; the engine calls below run after this
        // hold is released.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (!IsValidLayerIndex(model, layerIdx)) return;
        eventIdx = model.blocks[static_cast<size_t>(layerIdx)].eventIdx;
    }
    // A layer without an event has nothing to invalidate, but the cache check and the seek still
    // take place.
    if (eventIdx >= 0) InvalidateEventAudio(ctx.model, ctx.mixer, eventIdx);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
}

void ResetScatterSourcesToBlock(ProjectContext& ctx, int layerIdx) {
    ProjectModel& model = ctx.model;
    // StepJob calls this with the mutex already held, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    if (!IsValidLayerIndex(model, layerIdx)) return;
    ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
    if (layer.procMode != ProcScatter) return;
    ScatterSource source;
    source.filepath = layer.filepath;
    source.fileId = layer.fileId;
    source.name = layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name;
    // The whole list gives way to the layer's present file, and the slices are cleared with it
    // before the event's Scatter blocks are rebuilt, so that no hit refers to a former source.
    layer.scatterSources = {std::move(source)};
    layer.scatterSlices.clear();
    RebuildScatterBlocks(model, layer.eventIdx);
}

bool HasPreviousSound(const ResultBlock& layer) {
    // While the current sound is outside the history, every stored entry counts as earlier, so one
    // is enough.
    if (layer.selectedAlternative < 0) return !layer.alternatives.empty();
    return layer.selectedAlternative > 0;
}

bool HasNextSound(const ResultBlock& layer) {
    // The sign test must come first: -1 cast to size_t plus 1 wraps to 0, which would pass for any
    // list that is not empty.
    return layer.selectedAlternative >= 0 &&
           static_cast<size_t>(layer.selectedAlternative) + 1 < layer.alternatives.size();
}

bool StepToPreviousSound(ResultBlock& layer) {
    if (!HasPreviousSound(layer)) return false;
    int target = layer.selectedAlternative - 1;
    if (layer.selectedAlternative < 0) {
        // The current sound joins the history so Next can come back to it;
        // a full history drops its oldest entry, so count from the end.
        PushCurrentAlternative(layer);
        // If the push leaves four entries, the current sound is at index 3 and the target is 2; a
        // later step forward returns to 3.
        target = static_cast<int>(layer.alternatives.size()) - 2;
    }
    // A history that holds only the current sound gives a target of -1, and there is nothing to
    // step to.
    if (target < 0) return false;
    layer.selectedAlternative = target;
    ReplaceBlockSource(layer, layer.alternatives[static_cast<size_t>(target)]);
    return true;
}

bool StepToLaterSound(ResultBlock& layer) {
    if (!HasNextSound(layer)) return false;
    layer.selectedAlternative += 1;
    ReplaceBlockSource(layer, layer.alternatives[static_cast<size_t>(layer.selectedAlternative)]);
    return true;
}

EditResult StartLayerSoundJob(ProjectContext& ctx, LibraryCollection& libraries,
                              const LayerRequests& r, float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    EditResult result;
    // Returns with changed still false when the layer is not valid or the edit cannot begin. The
    // edit begins on the calling thread, before the worker touches the model.
    auto start = [&](int layer, const char* text, std::function<bool()> work, const char* failure) {
        if (!IsValidLayerIndex(model, layer) || !BeginEdit(ctx, undo)) return;
        StartJob(text, std::move(work), failure);
        result.changed = true;
    };
    // Each job's own copy of what it reaches: the job outlives this call.
    ProjectContext* c = &ctx;
    // These copies are pointers, so the context and the libraries themselves must outlive the job.
    LibraryCollection* libs = &libraries;
    // A request of 0 or more names a layer, and a negative one asks for nothing. One request is
    // served per call, in the order of these branches: rotating bands, one band, a step, then a
    // fresh sound.
    if (r.rotateBands >= 0) {
        const int layer = r.rotateBands;
        start(layer, kSwappingText, [c, libs, layer, playhead] {
            if (!RotateAlloyBands(c->model, layer, true, *libs)) return false;
            RequeueLayerEvent(*c, layer, playhead);
            return true;
        }, kNothingToSwapText);
    } else if (r.repickBand >= 0) {
        const int layer = r.repickBand, row = r.repickRow;
        start(layer, kChangingAlloyText, [c, libs, layer, row, playhead] {
            if (!SwapAlloyBandSound(c->model, layer, row, *libs)) return false;
            RequeueLayerEvent(*c, layer, playhead);
            return true;
        }, kNoOtherSoundText);
    } else if (r.previous >= 0 || r.later >= 0) {
        // Going back wins when both directions are asked for.
        const bool back = r.previous >= 0;
        const int layer = back ? r.previous : r.later;
        start(layer, kSwitchingLayerText, [c, layer, back, playhead] {
            StepJob(*c, layer, back, playhead);
            return true;
        }, nullptr);
    } else if (r.fresh >= 0) {
        const int layer = r.fresh;
        // A failed swap skips the requeue, so the event keeps its audio, and no message is shown.
        start(layer, kLoadingNextSoundText, [c, libs, layer, playhead] {
            if (!SwapLayerSound(c->model, layer, *libs)) return false;
            RequeueLayerEvent(*c, layer, playhead);
            return true;
        }, nullptr);
    }
    return result;
}
