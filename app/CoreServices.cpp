/*
 * Fills the hook slots of lower-level services with callbacks into the interface, the picture, the
 * mixer and the libraries, so that those services can reach them without calling them directly.
 * InstallCoreServices is the entry point and runs the installers one after another; each builds
 * callables and hands them to a setter or to the project context. Callbacks that need the project
 * or the libraries capture them by reference or pointer, so both must outlive every later call of
 * a hook. The remaining callbacks fetch shared state through getters when they run, and so see the
 * state of that moment.
 */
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
#include "core/EditGate.h"
#include "core/WorkerShutdown.h"
#include "engine/AudioMixerState.h"
#include "engine/BandPreview.h"
#include "engine/EventRenderQueue.h"
#include "engine/RecipePreviewRender.h"
#include "engine/StreamLoader.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "library/WaveformOverview.h"
#include "project/CollectAudio.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"
#include "ui/export/BackgroundExport.h"
#include "ui/library/LibraryTabState.h"
#include "ui/library/MaterialPreview.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineMath.h"
#include "video/VideoPlayer.h"

namespace {

constexpr float kMarkViewLead = 0.25f;  // of the view span, left of a conform mark brought into view

// join() throws on a thread that isn't joinable. The test lets a shutdown step run when its worker
// was never started or has already been joined.
void JoinIfRunning(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

void InstallBusyWorkHooks(ProjectContext& ctx) {
    BusyWorkHooks hooks;
    hooks.exportRunning = [] { return GetBackgroundExport().running.load(); };
    hooks.traceAnalysisRunning = [] { return TraceAnalysisRunning(); };
    hooks.flushPendingEventRenders = [&ctx] { FlushPendingEventRenders(ctx.model, ctx.mixer); };
    SetBusyWorkHooks(hooks);
}

// What the project's edits reach above them: the gate, and for undo the
// interface's selection and work area and the picture.
void BindProjectContext(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    ctx.refuseEdit = &RefuseEditWhileBusy;
    UndoHooks hooks;
    // Undo gets the addresses of the live work area fields, not copies, so this UIState object has
    // to stay in place for as long as the hooks are held.
    hooks.workAreaIn = &ui.workAreaIn;
    hooks.workAreaOut = &ui.workAreaOut;
    hooks.resetSelectionState = [&ctx] { ResetSelectionState(ctx); };
    hooks.currentPicture = [](std::string* path, float* start) {
        const PendingPicture& pending = GetUIState().pendingPicture;
        // A picture that was requested but not yet loaded counts as the current one. Asking the
        // player in that interval would give undo the previous picture's path and start.
        if (pending.loadRequested) {
            *path = pending.path;
            *start = pending.start;
        } else {
            const VideoPlayer& player = GetVideoPlayer();
            *path = player.currentPath;
            *start = player.startTime;
        }
    };
    hooks.pictureLoaded = [] { return GetVideoPlayer().loaded; };
    hooks.requestPictureLoad = [](const std::string& path, float start) {
        PendingPicture& pending = GetUIState().pendingPicture;
        // The whole request is replaced, so flags from an earlier request that was not yet served
        // don't carry over. The undo flag has to be set after this assignment, which would
        // otherwise overwrite it.
        pending = PendingPicture{path, start, true};
        pending.undoRestore = true;
    };
    hooks.setPictureStart = [](float start) { SetPictureStart(GetVideoPlayer(), start); };
    ctx.undoHooks = std::move(hooks);
}

// A finished conform puts its new picture up through the project-picture load.
void InstallPictureConformHooks(ProjectContext& ctx) {
    PictureConformHooks hooks;
    hooks.requestPictureLoad = [](const std::string& path, float start) {
        PendingPicture& pending = GetUIState().pendingPicture;
        pending = PendingPicture{path, start, true};
        pending.pictureUpdate = true;
    };
    hooks.stopPlayback = [&ctx] { StopPlayback(ctx); };
    SetPictureConformHooks(std::move(hooks));

    PictureUpdateHooks update;
    update.projectPath = [] { return GetProjectSession().projectPath; };
    update.writeProject = [&ctx](const std::string& target, const std::string& picture, float start) {
        return WriteLiveProject(ctx, target, nullptr, false, &picture, start);
    };
    SetPictureUpdateHooks(std::move(update));

    ConformMarkHooks marks;
    marks.playhead = [] { return GetUIState().playheadTime; };
    marks.showMark = [](const ConformMarkStep& step) {
        UIState& ui = GetUIState();
        // The playhead moves in every case, while a negative selectEvent leaves the selection as
        // it was.
        ui.playheadTime = step.playhead;
        if (step.selectEvent >= 0) SelectOnly(ui, step.selectEvent);
        const float span = ViewSpan(ui);
        // The view scrolls only when the mark lies outside it, and the span is passed back
        // unchanged so the zoom stays. With a span of 40, a mark at 100 puts the view start at 100
        // - 0.25 * 40 = 90; a mark at 5 would give -5 and is held at 0.
        if (step.playhead < ui.viewStart || step.playhead > ui.viewStart + span)
            SetTimelineView(ui, std::max(0.0f, step.playhead - kMarkViewLead * span), span);
    };
    SetConformMarkHooks(std::move(marks));
}

void InstallWorkerShutdownSteps(ProjectContext& ctx, LibraryCollection* libraries) {
    using Step = WorkerShutdownStep;
    SetWorkerShutdownStep(Step::VideoLoad, [] {
        // Cancelling comes before the join, which would otherwise wait for the load to run to its
        // end.
        CancelVideoLoad();
        JoinIfRunning(GetVideoLoadThread().thread);
    });
    SetWorkerShutdownStep(Step::PictureConform, &StopPictureConform);
    SetWorkerShutdownStep(Step::PictureFingerprint, &StopPictureFingerprintAhead);
    SetWorkerShutdownStep(Step::WeightMeasure, [] { StopAndJoin(GetWeightMeasureThread()); });
    SetWorkerShutdownStep(Step::LibraryScan, [libraries] {
        // The collection may be null; there are then no library threads to wait for. Both flags
        // are cleared before the first join, so neither change has to wait for the other thread to
        // end.
        if (!libraries) return;
        libraries->scanning.store(false);
        libraries->identityUpdateRunning.store(false);
        JoinIfRunning(libraries->scanThread);
        JoinIfRunning(libraries->identityThread);
    });
    SetWorkerShutdownStep(Step::RecipePreview, [] { JoinIfRunning(GetRecipePreviewThread()); });
    SetWorkerShutdownStep(Step::MaterialPreview, &StopMaterialPreview);
    SetWorkerShutdownStep(Step::DeconEQ, [&ctx] { ctx.mixer.StopDeconEQ(); });
    SetWorkerShutdownStep(Step::PendingEventRender,
                          [&ctx] { JoinIfRunning(ctx.mixer.pendingRenderThread); });
    SetWorkerShutdownStep(Step::MissingSourceRefresh,
                          [] { StopAndJoin(GetMissingSourceRefreshThread()); });
    // The Scatter worker and the streaming loader are the engine's other
    // cache threads; they stop with the rebuild.
    SetWorkerShutdownStep(Step::CacheRebuild, [&ctx] {
        // The rebuild thread has ended before the two services below are stopped.
        JoinIfRunning(ctx.mixer.cacheRebuildThread);
        StopScatterServices();
        StopStreamLoader(ctx.mixer);
    });
    SetWorkerShutdownStep(Step::BackgroundExport, [] { JoinWin32Thread(GetBackgroundExport().thread); });
    SetWorkerShutdownStep(Step::CollectAudio, &StopCollectWorker);
    SetWorkerShutdownStep(Step::WaveformOverview, &StopWaveformOverviews);
    SetWorkerShutdownStep(Step::BandPreview, &JoinBandPreviews);
    SetWorkerShutdownStep(Step::TraceAnalysis, &StopTraceAnalysis);
}

} // namespace

void InstallCoreServices(ProjectContext& ctx, LibraryCollection* libraries) {
    InstallBusyWorkHooks(ctx);
    // Saved recipes render their previews from the libraries.
    SetRecipePreviewStarter(libraries ? RecipePreviewStarter([libraries](const EventPreset& preset) {
        // This lambda is built only when libraries is non-null, so the dereference holds. Without
        // libraries an empty starter is set instead.
        StartRecipePreview(preset, *libraries);
    })
                                      : RecipePreviewStarter());
    BindProjectContext(ctx);
    InstallPictureConformHooks(ctx);
    InstallWorkerShutdownSteps(ctx, libraries);
    InstallScatterServices(ctx);
    SetLibraryTabCollection(libraries);
    // Session exports save their AAF files to disk.
    InstallAafFileStorage();
}
