/*
 * Edits a Scatter event's stored controls and brings its layers or hits into line where needed.
 * The layer count works in two stages: the setter only stores the number, and settling it later
 * compares it with the layers there are and starts a background job when they differ. Voice and
 * attack changes place the hits again at once, while weight and parameter changes only write the
 * event.
 */
#include "edits/ScatterEdits.h"

#include <algorithm>
#include <mutex>

#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "edits/ProjectContext.h"

namespace {
// The attacks are numbered 0 to 2; both the clamp and the cycle below depend on this count.
constexpr int kScatterAttackCount = 3;

// The event when the index is valid, with the undo step taken.
SyncEvent* ScatterEventToEdit(ProjectContext& ctx, int eventIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return nullptr;
    if (!BeginEdit(ctx, undo)) return {};
    // This points into model.events, so it holds only until the list grows or shrinks.
    return &model.events[static_cast<size_t>(eventIdx)];
}
}  // namespace

// For example, -1 gives 0 and 7 gives 2.
int ScatterAttackIndex(int attack) { return std::clamp(attack, 0, kScatterAttackCount - 1); }

EditResult SetScatterLayerCount(ProjectContext& ctx, int eventIdx, int32_t count, UndoStep undo) {
    ProjectModel& model = ctx.model;
    SyncEvent* e = ScatterEventToEdit(ctx, eventIdx, undo);
    if (!e) return {};
    e->scatterSounds = std::clamp(count, kScatterMinLayers, kScatterMaxLayers);
    return ChangedResult();
}

EditResult SettleScatterLayerCount(ProjectContext& ctx, int eventIdx,
                                   const LibraryCollection* libraries, float playhead) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // No BeginEdit here: settling changes no event field, it only follows up a count already
    // stored.
    if (!IsValidEventIndex(model, eventIdx)) return {};
    EditResult result = ChangedResult();
    int32_t have = 0;
    {
        // A build may be changing the layers: with them locked nothing
        // starts, and the stored count takes effect at the next release or build.
        std::unique_lock<std::recursive_mutex> lock(model.blocksMutex, std::try_to_lock);
        if (!lock.owns_lock()) return result;
        have = CountScatterLayers(model, eventIdx);
    }
    if (have == 0) {
        result.build = {eventIdx};
        return result;
    }
    // The count wanted is read from the event, not passed in, so the last edit counts.
    const int32_t wanted = WantedScatterLayerCount(model.events[static_cast<size_t>(eventIdx)]);
    if (have == wanted || IsBusyOrExporting()) return result;
    // The job runs after this call returns: ctx is captured by reference and libraries as a
    // pointer, so both must outlive it. The index, count and playhead are copies.
    StartBusyWork(
        kChangingLayersText,
        [&ctx, libraries, eventIdx, wanted, playhead] {
            RunScatterLayerJob(ctx, libraries, eventIdx, wanted, playhead);
            // Stored last and with release order, so a thread that reads done with acquire also
            // sees the job's changes.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    return result;
}

void RunScatterLayerJob(ProjectContext& ctx, const LibraryCollection* libraries, int eventIdx,
                        int32_t count, float playhead) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // The audio is invalidated only if the layers changed, and while the mutex still keeps
        // others from them.
        if (ChangeScatterLayers(model, eventIdx, count, libraries)) InvalidateEventAudio(ctx.model, ctx.mixer, eventIdx);
    }
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
}

EditResult SetScatterWeight(ProjectContext& ctx, int eventIdx, float weight, UndoStep undo) {
    ProjectModel& model = ctx.model;
    SyncEvent* e = ScatterEventToEdit(ctx, eventIdx, undo);
    if (!e) return {};
    const float w = std::clamp(weight, 0.0f, 1.0f);
    // Every point gets the same level and the offset goes back to zero, so nothing of the earlier
    // curve stays. A weight of 1.4 is stored as 1.0.
    e->weight.fill(w);
    e->weightCenter = w;
    e->weightOffset = 0.0f;
    e->locked = false;
    return ChangedResult();
}

EditResult SetScatterVoice(ProjectContext& ctx, int eventIdx, int32_t voice, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // The same voice is turned away before BeginEdit, so choosing it again takes no undo step.
    if (!IsValidEventIndex(model, eventIdx) || model.events[static_cast<size_t>(eventIdx)].scatterVoice == voice)
        return {};
    ScatterEventToEdit(ctx, eventIdx, undo)->scatterVoice = voice;
    RebuildEventScatter(ctx.model, eventIdx);
    return ChangedResult();
}

EditResult CycleScatterAttack(ProjectContext& ctx, int eventIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    SyncEvent* e = ScatterEventToEdit(ctx, eventIdx, undo);
    if (!e) return {};
    // The stored value is clamped before the step, so the cycle goes on from the attack shown: 1
    // gives 2, 2 gives 0, and a stray 7 counts as 2 and also gives 0.
    e->scatterAttack = (ScatterAttackIndex(e->scatterAttack) + 1) % kScatterAttackCount;
    RebuildEventScatter(ctx.model, eventIdx);
    return ChangedResult();
}

EditResult SetScatterParameter(ProjectContext& ctx, int eventIdx, float SyncEvent::*parameter, float value,
                               UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!parameter) return {};
    SyncEvent* e = ScatterEventToEdit(ctx, eventIdx, undo);
    if (!e) return {};
    // The value is stored as given, without a clamp, and the hits stay where they are.
    e->*parameter = value;
    return ChangedResult();
}
