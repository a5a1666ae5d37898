/*
 * Changes how existing events sound, checking each request before BeginEdit so that a refused one
 * changes nothing. Small changes are made at once, and events that need building are named in the
 * result for the caller. Work that must remake audio runs through StartBusyWork: the job holds
 * blocksMutex while it touches the layers, then checks the cache, seeks to the playhead and sets
 * done last.
 */
#include "edits/EventShapeEdits.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "build/AlloyBuild.h"
#include "build/EventSources.h"
#include "core/AlloyLayers.h"
#include "core/BusyWork.h"
#include "core/EventOps.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kSwitchingShapeText = "Switching shape\u2026";
constexpr float kScatterResetTarget = 0.5f;  // where a reset puts the curve's peak
constexpr float kScatterPeakFloor = 1e-4f;   // a lower peak counts as a flat full curve
}  // namespace

// After the model has changed, the outcome decides how the sound comes back: stored voices are
// restored, returned layers without audio are rendered by a job, a Bed gets its layers synced, and
// anything else only has its voice index rebuilt.
EditResult ChangeEventShape(ProjectContext& ctx, int eventIdx, int32_t newShape,
                            float playhead, bool inPlace, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // The busy check comes first because one of the branches below starts a background job, and by
    // then the model has already changed.
    if (!CanChangeEventShape(model, eventIdx, newShape) || IsBusyOrExporting()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    // The voices are taken out before the model changes, so that they can be handed over together
    // with the shape being left. An in-place change takes none and passes null.
    std::shared_ptr<ShapeAudio> leaving = inPlace ? nullptr : TakeEventVoices(mixer, eventIdx);
    ShapeChangeOutcome out = ChangeEventShapeInModel(model, eventIdx, newShape, inPlace, std::move(leaving));
    // Raised before the in-place return, so that both kinds of change are counted.
    mixer.editCounter.fetch_add(1);
    if (inPlace) return result;

    if (out.layersBack && out.audioBack) {
        // The voices get the address of the intensity curve inside the event list, so this must
        // run after the model holds the new shape.
        RestoreEventVoices(mixer, *out.audioBack, eventIdx, out.shift, &model.events[eventIdx].intensity);
        RebuildBlockVoiceIndex(mixer, model.blocks);
        CheckCacheIntegrity(ctx.model, ctx.mixer);
        mixer.Seek(playhead);
    } else if (out.layersBack) {
        // The job outlives this call: it copies the index and playhead but refers to the model and
        // mixer, which must still exist when it runs.
        StartBusyWork(kSwitchingShapeText, [&model, &mixer, eventIdx, playhead] {
            {
                std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
                InvalidateEventAudio(model, mixer, eventIdx);
            }
            CheckCacheIntegrity(model, mixer);
            mixer.Seek(playhead);
            // The release store comes last, so a thread that reads done with acquire also sees all
            // that the job wrote before it.
            GetBusyWork().done.store(true, std::memory_order_release);
        }, false, -1.0f);
    } else if (newShape == ShapeBed) {
        SyncBedLayers(model, eventIdx);
        // A Bed with pinned files is left to the caller to rebuild, without a seek here; one
        // without them has nothing to wait for and is settled at once.
        if (!model.events[eventIdx].pinnedFiles.empty()) {
            result.pendingRebuild = eventIdx;
        } else {
            RebuildBlockVoiceIndex(mixer, model.blocks);
            mixer.Seek(playhead);
        }
    } else {
        RebuildBlockVoiceIndex(mixer, model.blocks);
        CheckCacheIntegrity(ctx.model, ctx.mixer);
        mixer.Seek(playhead);
    }
    return result;
}

EditResult SetEventIntensityMode(ProjectContext& ctx, int eventIdx, int32_t mode, UndoStep undo) {
    ProjectModel& model = ctx.model;
    // The range test relies on IntensityArc and IntensityDrawn being the lowest and highest modes.
    if (!IsValidEventIndex(model, eventIdx) || mode < IntensityArc || mode > IntensityDrawn) return {};
    if (!BeginEdit(ctx, undo)) return {};
    ApplyIntensityMode(model.events[eventIdx], mode);
    RebuildEventScatter(ctx.model, eventIdx);
    return ChangedResult();
}

EditResult ToggleAlloy(ProjectContext& ctx, const std::vector<int>& indices, bool makeAlloy,
                       float playhead, LibraryCollection* libraries, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // The plan splits the events in two: those a job converts from their present layers, and those
    // that only take the flag and are named in result.build.
    AlloyTogglePlan plan = PlanAlloyToggle(model, indices, makeAlloy);
    if (plan.background.empty() && plan.immediate.empty()) return {};
    // The states in which StartBusyWork would refuse: change nothing rather than half.
    if (!plan.background.empty() && IsBusyOrExporting()) return {};
    if (!BeginEdit(ctx, undo)) return {};

    EditResult result = ChangedResult();
    for (int idx : plan.immediate) SetEventAlloyFlag(model, idx, makeAlloy);
    result.build.assign(plan.immediate.begin(), plan.immediate.end());
    if (plan.background.empty()) return result;

    StartBusyWork(makeAlloy ? kMakingAlloyText : kBackToLayersText,
                  [&model, &mixer, events = std::move(plan.background), makeAlloy, playhead, libraries] {
                      {
                          // One lock covers the whole batch, so other holders of blocksMutex see
                          // either none or all of the conversions. Only events whose conversion
                          // succeeded lose their rendered audio.
                          std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
                          for (int idx : events) {
                              bool changed = makeAlloy ? BuildAlloyLayer(model, idx, libraries)
                                                       : RestoreLayersFromAlloy(model, idx);
                              if (changed) InvalidateEventAudio(model, mixer, idx);
                          }
                      }
                      CheckCacheIntegrity(model, mixer);
                      mixer.Seek(playhead);
                      GetBusyWork().done.store(true, std::memory_order_release);
                  },
                  false, -1.0f);
    // The job changes the layers once more; counted when it is wound up.
    GetBusyWork().continuation = [&ctx] { NoteProjectChanged(ctx); };
    return result;
}

EditResult ReleaseForRebuild(ProjectContext& ctx, const std::vector<int>& indices, UndoStep undo) {
    ProjectModel& model = ctx.model;
    const std::vector<int32_t> events = ValidEventIndices(model, indices);
    if (events.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    for (int32_t idx : events) {
        SyncEvent& e = model.events[idx];
        e.locked = false;
        if (e.shape == ShapeScatter) e.scatterSeed = 0;  // a new seed at the build
    }
    result.build = std::move(events);
    return result;
}

// Only the count and the lock change here; the event is not added to result.build, so a rebuild is
// up to the caller.
EditResult SetFillLayers(ProjectContext& ctx, int eventIdx, int layers, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[eventIdx];
    e.fillLayers = layers;
    e.locked = false;
    return ChangedResult();
}

EditResult ResetScatterIntensity(ProjectContext& ctx, int eventIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[eventIdx];
    float peak = 0.0f;
    for (float v : e.intensity) peak = std::max(peak, v);
    // A curve that is all zero would divide by zero below; taking its peak as 1 gives a scale of
    // 0.5.
    if (!(peak > kScatterPeakFloor)) peak = 1.0f;
    // A peak of 0.8 gives a scale of 0.625. A peak of 0.1 would need 5, is held at 2, and so
    // reaches only 0.2 instead of half way.
    e.intensityScale = std::clamp(kScatterResetTarget / peak, 0.0f, kMaxIntensityScale);
    RebuildEventScatter(ctx.model, eventIdx);
    return ChangedResult();
}
