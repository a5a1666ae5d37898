#include "app/CoreServices.h"

#include <algorithm>

#include "ui/AppState.h"
#include "app/ProjectCommands.h"
#include "app/ScatterServices.h"
#include "app/SelectionState.h"
#include "app/TransportClock.h"
#include "aaf/sdk/AafStorageFile.h"
#include "ui/UIState.h"
#include "build/RecipeSave.h"
#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/UpdateNotes.h"
#include "core/BusyWork.h"
#include "core/WorkerShutdown.h"
#include "engine/AudioMixerState.h"
#include "engine/BandPreview.h"
#include "engine/RecipePreviewRender.h"
#include "engine/StreamLoader.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "library/WaveformOverview.h"
#include "project/CollectAudio.h"
#include "project/ProjectSession.h"
#include "project/Undo.h"
#include "ui/export/BackgroundExport.h"
#include "ui/library/LibraryTabState.h"
#include "ui/library/MaterialPreview.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineMath.h"
#include "video/VideoPlayer.h"

namespace {

constexpr float kMarkViewLead = 0.25f;  // of the view span, left of a conform mark brought into view

void JoinIfRunning(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

void InstallBusyWorkHooks() {
    BusyWorkHooks hooks;
    hooks.exportRunning = [] { return GetBackgroundExport().running.load(); };
    hooks.traceAnalysisRunning = [] { return TraceAnalysisRunning(); };
    hooks.flushPendingEventRenders = &FlushPendingEventRenders;
    SetBusyWorkHooks(hooks);
}

void InstallUndoContext() {
    UIState& ui = GetUIState();
    AudioMixerState& mixer = GetAudioMixerState();
    UndoContext ctx;
    ctx.model = &GetProjectModel();
    ctx.engineMutex = &mixer.engineMutex;
    ctx.editCounter = &mixer.editCounter;
    ctx.eqChangeCount = &mixer.eqChangeCount;
    ctx.projectModified = &ui.projectModified;
    ctx.workAreaIn = &ui.workAreaIn;
    ctx.workAreaOut = &ui.workAreaOut;
    ctx.clearVoiceEventLinks = [] { GetAudioMixerState().ClearVoiceEventLinks(); };
    ctx.resetSelectionState = &ResetSelectionState;
    ctx.currentPicture = [](std::string* path, float* start) {
        const PendingPicture& pending = GetUIState().pendingPicture;
        if (pending.loadRequested) {
            *path = pending.path;
            *start = pending.start;
        } else {
            const VideoPlayer& player = GetVideoPlayer();
            *path = player.currentPath;
            *start = player.startTime;
        }
    };
    ctx.pictureLoaded = [] { return GetVideoPlayer().loaded; };
    ctx.requestPictureLoad = [](const std::string& path, float start) {
        PendingPicture& pending = GetUIState().pendingPicture;
        pending = PendingPicture{path, start, true};
        pending.undoRestore = true;
    };
    ctx.setPictureStart = [](float start) { SetPictureStart(GetVideoPlayer(), start); };
    ctx.shapeAudioBytes = [](const ShapeAudio& audio) { return ShapeAudioBytes(audio); };
    SetUndoContext(std::move(ctx));
}

// A finished conform puts its new picture up through the project-picture load.
void InstallPictureConformHooks() {
    PictureConformHooks hooks;
    hooks.requestPictureLoad = [](const std::string& path, float start) {
        PendingPicture& pending = GetUIState().pendingPicture;
        pending = PendingPicture{path, start, true};
        pending.pictureUpdate = true;
    };
    hooks.stopPlayback = &StopPlayback;
    SetPictureConformHooks(std::move(hooks));

    PictureUpdateHooks update;
    update.projectPath = [] { return GetProjectSession().projectPath; };
    update.writeProject = [](const std::string& target, const std::string& picture, float start) {
        return WriteLiveProject(target, nullptr, false, &picture, start);
    };
    SetPictureUpdateHooks(std::move(update));

    ConformMarkHooks marks;
    marks.playhead = [] { return GetUIState().playheadTime; };
    marks.showMark = [](const ConformMarkStep& step) {
        UIState& ui = GetUIState();
        ui.playheadTime = step.playhead;
        if (step.selectEvent >= 0) SelectOnly(ui, step.selectEvent);
        const float span = ViewSpan(ui);
        if (step.playhead < ui.viewStart || step.playhead > ui.viewStart + span)
            SetTimelineView(ui, std::max(0.0f, step.playhead - kMarkViewLead * span), span);
    };
    SetConformMarkHooks(std::move(marks));
}

void InstallWorkerShutdownSteps(LibraryCollection* libraries) {
    using Step = WorkerShutdownStep;
    SetWorkerShutdownStep(Step::VideoLoad, [] {
        CancelVideoLoad();
        JoinIfRunning(GetVideoLoadThread().thread);
    });
    SetWorkerShutdownStep(Step::PictureConform, &StopPictureConform);
    SetWorkerShutdownStep(Step::PictureFingerprint, &StopPictureFingerprintAhead);
    SetWorkerShutdownStep(Step::WeightMeasure, [] { StopAndJoin(GetWeightMeasureThread()); });
    SetWorkerShutdownStep(Step::LibraryScan, [libraries] {
        if (!libraries) return;
        libraries->scanning.store(false);
        libraries->identityUpdateRunning.store(false);
        JoinIfRunning(libraries->scanThread);
        JoinIfRunning(libraries->identityThread);
    });
    SetWorkerShutdownStep(Step::RecipePreview, [] { JoinIfRunning(GetRecipePreviewThread()); });
    SetWorkerShutdownStep(Step::MaterialPreview, &StopMaterialPreview);
    SetWorkerShutdownStep(Step::DeconEQ, [] { GetAudioMixerState().StopDeconEQ(); });
    SetWorkerShutdownStep(Step::PendingEventRender,
                          [] { JoinIfRunning(GetAudioMixerState().pendingRenderThread); });
    SetWorkerShutdownStep(Step::MissingSourceRefresh,
                          [] { StopAndJoin(GetMissingSourceRefreshThread()); });
    // The Scatter worker and the streaming loader are the engine's other
    // cache threads; they stop with the rebuild.
    SetWorkerShutdownStep(Step::CacheRebuild, [] {
        JoinIfRunning(GetAudioMixerState().cacheRebuildThread);
        StopScatterServices();
        StopStreamLoader(GetAudioMixerState());
    });
    SetWorkerShutdownStep(Step::BackgroundExport, [] { JoinWin32Thread(GetBackgroundExport().thread); });
    SetWorkerShutdownStep(Step::CollectAudio, &StopCollectWorker);
    SetWorkerShutdownStep(Step::WaveformOverview, &StopWaveformOverviews);
    SetWorkerShutdownStep(Step::BandPreview, &JoinBandPreviews);
    SetWorkerShutdownStep(Step::TraceAnalysis, &StopTraceAnalysis);
}

} // namespace

void InstallCoreServices(LibraryCollection* libraries) {
    InstallBusyWorkHooks();
    // Saved recipes render their previews from the libraries.
    SetRecipePreviewStarter(libraries ? RecipePreviewStarter([libraries](const EventPreset& preset) {
        StartRecipePreview(preset, *libraries);
    })
                                      : RecipePreviewStarter());
    InstallUndoContext();
    InstallPictureConformHooks();
    InstallWorkerShutdownSteps(libraries);
    InstallScatterServices();
    SetLibraryTabCollection(libraries);
    // Session exports save their AAF files to disk.
    InstallAafFileStorage();
}
