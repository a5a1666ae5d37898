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

void StepEventRenderServices() {
    ServiceAudioUpdateRequest();
    ProcessPendingEventCache();
    FinishLiveRateEdit();
    ServicePendingEventRender();
    SaveAfterCollect();
}

void StepCacheAndConformServices() {
    StepScatterServices();
    // Escape without key repeat: one press stops one conform.
    PollPictureConform(ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false));
    const UIState& ui = GetUIState();
    ConformFrameHousekeeping(ui.selectedEvents);
    ProjectModel& model = GetProjectModel();
    SpatialUpkeepFrame frame;
    frame.now = InterfaceClockNow();
    frame.dragging = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    frame.priorityEvents = SpatialPriorityEvents(model.events, ui.currentEvent, ui.selectedEvents);
    SpatialLayoutUpkeep(model, GetAudioMixerState(), GetVoiceStemsQueue(), frame);
}

void StepAfterBusyWork(LibraryCollection& collection, double now) {
    JoinFinishedBusyThread();
    DriveBackgroundExport(now);
    PumpLibraryScansForFrame(collection, now);
    StepLibraryScanResults(collection);
    StepLibraryUpkeepFrame(GetProjectModel(), collection);
}

void StepEngineUpkeep(float frameSeconds) {
    RefreshEngineEventList(GetFoldRender(), GetDeliveryPlanState(), GetAudioMixerState());
    StepTransportClock(frameSeconds);
    if (GetAudioOutput()) StepAudioOutputFrame();
}
