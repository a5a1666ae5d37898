#include "ui/events/ShapeCommands.h"

#include <memory>
#include <mutex>

#include "build/AlloyBuild.h"
#include "build/EventSources.h"
#include "core/AlloyLayers.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/UIState.h"

namespace {
constexpr const char* kSwitchingShapeText = "Switching shape\u2026";
}  // namespace

void ChangeEventShape(int eventIdx, int32_t newShape, bool pushUndo, bool inPlace) {
    ProjectModel& model = GetProjectModel();
    if (!CanChangeEventShape(model, eventIdx, newShape) || IsBusyOrExporting()) return;
    if (pushUndo) UndoHistory::Push();
    AudioMixerState& mixer = GetAudioMixerState();
    UIState& ui = GetUIState();
    std::shared_ptr<ShapeAudio> leaving = inPlace ? nullptr : TakeEventVoices(mixer, eventIdx);
    ShapeChangeOutcome out = ChangeEventShapeInModel(model, eventIdx, newShape, inPlace, std::move(leaving));
    ui.projectModified = true;
    mixer.editCounter.fetch_add(1);
    if (inPlace) return;

    const float playhead = ui.playheadTime;
    if (out.layersBack && out.audioBack) {
        RestoreEventVoices(mixer, *out.audioBack, eventIdx, out.shift, &model.events[eventIdx].intensity);
        RebuildBlockVoiceIndex(mixer, model.blocks);
        CheckCacheIntegrity();
        mixer.Seek(playhead);
    } else if (out.layersBack) {
        StartBusyWork(kSwitchingShapeText, [&model, &mixer, eventIdx, playhead] {
            {
                std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
                InvalidateEventAudio(eventIdx);
            }
            CheckCacheIntegrity();
            mixer.Seek(playhead);
            GetBusyWork().done.store(true, std::memory_order_release);
        }, false, -1.0f);
    } else if (newShape == ShapeBed) {
        SyncBedLayers(model, eventIdx);
        if (!model.events[eventIdx].pinnedFiles.empty()) {
            ui.pendingRebuildEvent = eventIdx;
        } else {
            RebuildBlockVoiceIndex(mixer, model.blocks);
            mixer.Seek(playhead);
        }
    } else {
        RebuildBlockVoiceIndex(mixer, model.blocks);
        CheckCacheIntegrity();
        mixer.Seek(playhead);
    }
}

void SetEventIntensityMode(int eventIdx, int32_t mode) {
    ProjectModel& model = GetProjectModel();
    if (!IsValidEventIndex(model, eventIdx) || mode < IntensityArc || mode > IntensityDrawn) return;
    if (RefuseEditWhileBusy()) return;
    UndoHistory::Push();
    ApplyIntensityMode(model.events[eventIdx], mode);
    GetUIState().projectModified = true;
    RebuildEventScatter(eventIdx);
}

void ToggleAlloyFor(const std::vector<int>& eventIndices, bool makeAlloy) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    AlloyTogglePlan plan = PlanAlloyToggle(model, eventIndices, makeAlloy);
    if (plan.background.empty() && plan.immediate.empty()) return;
    // The states in which StartBusyWork would refuse: change nothing rather than half.
    if (!plan.background.empty() && (GetBusyWork().busy.load() || IsExportRunning()))
        return;
    UndoHistory::Push();

    UIState& ui = GetUIState();
    for (int idx : plan.immediate) SetEventAlloyFlag(model, idx, makeAlloy);
    if (plan.immediate.size() == 1) {
        ui.buildRequest.kind = BuildRequestEvent;
        ui.buildRequest.eventIdx = plan.immediate.front();
    } else if (plan.immediate.size() > 1) {
        ui.buildRequest.kind = BuildRequestEvents;
        ui.buildRequest.eventIndices.assign(plan.immediate.begin(), plan.immediate.end());
    }
    if (plan.background.empty()) return;

    const float playhead = ui.playheadTime;
    StartBusyWork(makeAlloy ? kMakingAlloyText : kBackToLayersText,
                  [&model, events = std::move(plan.background), makeAlloy, playhead] {
                      {
                          std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
                          for (int idx : events) {
                              bool changed = makeAlloy ? BuildAlloyLayer(model, idx, &GetLibraryCollection())
                                                       : RestoreLayersFromAlloy(model, idx);
                              if (changed) InvalidateEventAudio(idx);
                          }
                      }
                      CheckCacheIntegrity();
                      GetAudioMixerState().Seek(playhead);
                      GetBusyWork().done.store(true, std::memory_order_release);
                  },
                  false, -1.0f);
    // The interface state belongs to the interface thread, so the job's
    // "project modified" is set once the work is wound up.
    GetBusyWork().continuation = [] { GetUIState().projectModified = true; };
}

