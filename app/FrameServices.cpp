/*
 * Advances the program's per-frame services in four groups, each a fixed sequence of calls. The
 * functions hold no state of their own: they pass on the project context, the shared queues and
 * the time, and progress lives in the services they call. Calls are made on every frame, whether
 * or not there is work waiting.
 */
#include "app/FrameServices.h"

#include <imgui.h>

#include "ui/AppState.h"
#include "app/AudioOutputFrame.h"
#include "app/BackgroundResults.h"
#include "app/BusyDriver.h"
#include "app/LibraryScanFrame.h"
#include "app/LibraryUpkeepFrame.h"
#include "app/SaveAfterCollect.h"
#include "app/ScatterServices.h"
#include "app/StartupSteps.h"
#include "app/TransportClock.h"
#include "conform/PictureConform.h"
#include "conform/update/ApplyUpdate.h"
#include "core/InterfaceClock.h"
#include "delivery/DeliveryFitAdoption.h"
#include "delivery/render/SpatialStemUpkeep.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceStems.h"
#include "ui/LiveRateEdit.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

void StepEventRenderServices(ProjectContext& ctx) {
    ServiceAudioUpdateRequest(ctx.model, ctx.mixer);
    ProcessPendingEventCache(ctx.model, ctx.mixer);
    FinishLiveRateEdit(ctx);
    ServicePendingEventRender(ctx.model, ctx.mixer);
    SaveAfterCollect();
}

void StepCacheAndConformServices(ProjectContext& ctx) {
    StepScatterServices(ctx);
    // Escape without key repeat: one press stops one conform; in a text
    // field it only leaves the field.
    PollPictureConform(ctx, !ImGui::GetIO().WantTextInput &&
                                ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false));
    const UIState& ui = GetUIState();
    ConformFrameHousekeeping(ctx, ui.selectedEvents);
    ProjectModel& model = ctx.model;
    SpatialUpkeepFrame frame;
    frame.now = InterfaceClockNow();
    // The left button held anywhere counts as dragging, not just a drag on the timeline.
    frame.dragging = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // Built afresh on each call, so the priorities follow the current event and the selection.
    frame.priorityEvents = SpatialPriorityEvents(model.events, ui.currentEvent, ui.selectedEvents);
    SpatialLayoutUpkeep(model, ctx.mixer, GetVoiceStemsQueue(), frame);
}

void StepAfterBusyWork(ProjectContext& ctx, LibraryCollection& collection, double now) {
    // Joined first, so the steps below run after a finished worker's thread has ended.
    JoinFinishedBusyThread();
    DriveBackgroundExport(now);
    // Pumped before the results are stepped, so a result that is ready by then can be taken in the
    // same frame.
    PumpLibraryScansForFrame(collection, now);
    StepLibraryScanResults(collection);
    StepLibraryUpkeepFrame(ctx.model, collection);
}

void StepEngineUpkeep(ProjectContext& ctx, float frameSeconds) {
    RefreshEngineEventList(GetFoldRender(), GetDeliveryPlanState(), ctx.mixer);
    StepTransportClock(ctx, frameSeconds);
    // Skipped while there is no output holder, as during a device reopen; the transport clock
    // above still steps.
    if (GetAudioOutput()) StepAudioOutputFrame(ctx);
}
