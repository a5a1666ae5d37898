#pragma once
// The open project and the process-wide state the layout edits touch, and
// events pinned to busses, for the tests of the layout edits and of the
// project tab that applies them.
#include <cstdint>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

// The test project emptied of events, layers and busses, with the model
// hooks fresh; nothing is left bound after the test.
inline void OpenBusLayoutProject(ProjectModel& model) {
    model.events.clear();
    model.blocks.clear();
    model.hasBlocks = false;
    model.trackLayout = TrackLayout();
    ModelHooks hooks;
    SetModelHooks(std::move(hooks));
}
inline void CloseBusLayoutProject() {
    SetModelHooks(ModelHooks{});
}

// Undo, the current template's name, the delivery plan, the live mixer's bus
// state and the busy flag as a fresh process has them.
inline void ForgetBusLayoutState() {
    ClearUndoHistory(TestProject());
    CurrentBusTemplateName().clear();
    GetDeliveryPlanState() = DeliveryPlanState{};
    AudioMixerState& mixer = TestProject().mixer;
    mixer.groupGains.fill(1.0f);
    mixer.groupMute.fill(false);
    mixer.groupSolo.fill(false);
    mixer.groupTargetLufs.fill(-24.0f);
    mixer.reverb = ReverbParams{};
    GetBusyWork().busy.store(false);
}

// An event pinned to bus id `bus` (or Auto for -1) with one layer on `group`.
inline void AddPinnedBusEvent(ProjectModel& model, int32_t bus, int32_t shape, int32_t group) {
    SyncEvent e;
    e.shape = shape;
    e.groupOverride = bus;
    model.events.push_back(e);
    ResultBlock layer;
    layer.eventIdx = static_cast<int32_t>(model.events.size()) - 1;
    layer.group = group;
    layer.filepath = "/sounds/x.wav";
    model.blocks.push_back(layer);
    model.hasBlocks = true;
}
