#include "app/LayerCommands.h"

#include <mutex>

#include "app/AppState.h"
#include "ui/UIState.h"
#include "build/AlloyBuild.h"
#include "core/AlloyLayers.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "project/Undo.h"

void ToggleAlloyFor(const std::vector<int>& eventIndices, bool makeAlloy) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    AlloyTogglePlan plan = PlanAlloyToggle(model, eventIndices, makeAlloy);
    if (plan.background.empty() && plan.immediate.empty()) return;
    // The states in which StartBusyWork would refuse: change nothing rather than half.
    if (!plan.background.empty() && (GetBusyWork().busy.load() || IsExportRunning() || IsTraceAnalysisRunning()))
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

void RequeueBlockEvent(int layerIdx) {
    ProjectModel& model = GetProjectModel();
    int eventIdx = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return;
        eventIdx = model.blocks[layerIdx].eventIdx;
    }
    if (eventIdx >= 0) InvalidateEventAudio(eventIdx);
    CheckCacheIntegrity();
    GetAudioMixerState().Seek(GetUIState().playheadTime);
}
