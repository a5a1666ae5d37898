#pragma once
// Headless frame driving for the app tests: a fake interface clock and
// resets of the process-wide states these tests touch.
#include <chrono>
#include <functional>
#include <thread>

#include "app/BuildJob.h"
#include "app/BusyDriver.h"
#include "app/DropTarget.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/UpdateNotes.h"
#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/InterfaceClock.h"
#include "core/ModelHooks.h"
#include "core/StatusToast.h"
#include "core/WorkerShutdown.h"
#include "engine/AudioMixerState.h"
#include "engine/BandPreview.h"
#include "engine/EventRenderQueue.h"
#include "library/LibraryCollection.h"
#include "library/MissingSources.h"
#include "library/LibraryWorkers.h"
#include "project/CollectAudio.h"
#include "edits/ProjectContext.h"
#include "ui/export/BackgroundExport.h"
#include "ui/library/LibraryTabState.h"
#include "ui/timeline/TimelineState.h"
#include "tests/conform/ConformReset.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

inline double g_fakeNow = 100.0;
// Stands for the texture a real frame's capture would give.
inline int g_fakeSnapshot = 0;

inline void UseFakeClock(double start) {
    g_fakeNow = start;
    SetInterfaceClock([] { return g_fakeNow; });
}

// Draws headless frames (advancing the fake clock by dt each) until done
// holds; false after twenty seconds of real time, which only a failure or a
// heavily loaded machine reaches.
inline bool FramesUntil(const std::function<bool()>& done, double dt = 0.016) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        g_fakeNow += dt;
        DriveBusyWork(TestProject(), g_fakeNow, false);
        PublishFrameSnapshot(&g_fakeSnapshot);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline void ResetAppStates() {
    BusyWorkState& bw = GetBusyWork();
    bw.cancelRequested = true;
    if (bw.worker.joinable()) bw.worker.join();
    bw.busy = false;
    bw.done = false;
    bw.cancelRequested = false;
    // A library tables job reads the collection that the next test changes.
    WaitForLibraryTables(GetLibraryCollection());
    // A render or weight measure a drop started would publish into the next test's voices.
    AudioMixerState& renders = TestProject().mixer;
    if (renders.pendingRenderThread.joinable()) renders.pendingRenderThread.join();
    StoppableThread& weight = GetWeightMeasureThread();
    StopAndJoin(weight);
    weight.stop = false;
    // A collect job left running would finish into the next test, and a
    // shutdown leaves the collector refusing jobs: join it, then lower the
    // flag so that the next job starts a new worker. The last job's folder
    // would answer for a later test's project of the same temporary path.
    StopCollectWorker();
    {
        std::shared_ptr<CollectorState> collector = CollectJobState();
        std::lock_guard<std::mutex> lock(collector->mutex);
        collector->stop.store(false);
        collector->lastTarget.clear();
    }
    renders.ResetForNewProject();  // voices of an earlier test's events would answer to this test's indices
    bw.failed = false;
    bw.failureText[0] = '\0';
    bw.job = nullptr;
    bw.continuation = nullptr;
    bw.buildJob = false;
    bw.threadStarted = false;
    bw.snapshotPending = false;
    bw.doneAt = 0.0;
    bw.progress = -1.0f;
    bw.listRebuild = false;
    bw.eventsBuilt = 0;
    bw.eventsToBuild = 0;
    bw.cardFadeOutPending = false;
    bw.cardFadeOutStart = -1.0;
    bw.cardFlashStart = -1.0e9;
    bw.cardWidth = 0.0f;
    bw.cardWidthJob = -1.0;
    BackgroundExportState& ex = GetBackgroundExport();
    JoinWin32Thread(ex.thread);
    ex.running = false;
    ex.done = false;
    ex.failed = false;
    ex.tabRun = false;
    ex.cancelRequested = false;
    ex.finalStage = false;
    ex.cancelled = false;
    ex.finishedFailed = false;
    ex.clipsDone = 0;
    ex.clipTotal = 0;
    ex.continuation = nullptr;
    ex.doneSeenTime = 0.0;
    ResetPictureConformForTest();
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    trace.cancelRequested = true;
    if (trace.thread.joinable()) trace.thread.join();
    trace.cancelRequested = false;
    trace.running = false;
    // A trace analysis left present counts as unsaved work in the next test.
    GetPictureTraceBlock() = PictureTraceBlock{};
    // Markers or an import request left behind would be imported by the next
    // test's Trace tab.
    GetTimelineState() = TimelineState{};
    BuildJobState& build = GetBuildJob();
    build.clipsMade = 0;
    StoppableThread& missing = GetMissingSourceRefreshThread();
    StopAndJoin(missing);
    missing.stop = false;
    // A raised audio-update request would start "Updating audio…" busy work
    // in the next test's frames.
    ResetEventRenderQueue(TestProject().mixer);
    // A picture left loaded turns a later test's playback into picture calls,
    // reads as unsaved work and saves its path.
    VideoLoadThread& load = GetVideoLoadThread();
    load.cancel = true;
    if (load.thread.joinable()) load.thread.join();
    load.cancel = false;
    load.state = VideoLoadIdle;
    load.staged = VideoPlayer{};
    load.path.clear();
    load.offset = 0.0f;
    load.projectPicture = false;
    load.dropTrace = false;
    load.applyUpdate = false;
    load.progress = 0.0f;
    GetVideoPlayer() = VideoPlayer{};
    // Drops and folder scans a test left queued would become the next test's
    // "Adding the files…" or folder search.
    GetPendingDrops() = PendingDrops{};
    GetDropHover() = DropHoverState{};
    PendingLibraryFolders().clear();
    // Sources found missing in an earlier test's project show as a card of the Library tab.
    ResetMissingSources();
    // A band render of the event list would publish into the next test's preview.
    JoinBandPreviews();
    GetUIState() = UIState{};
    GetStatusToast() = StatusToast{};
    GetActivityNotes().clear();
}

// Undoes InstallCoreServices: the hooks would otherwise reach later tests
// (a cache rebuild becoming real busy work) and its shutdown steps would
// outlive the test's own objects.
inline void RemoveCoreServices() {
    SetBusyWorkHooks(BusyWorkHooks{});
    SetModelHooks(ModelHooks{});
    SetLibraryTabCollection(nullptr);
    SetPictureConformHooks(PictureConformHooks{});
    SetPictureUpdateHooks(PictureUpdateHooks{});
    SetConformMarkHooks(ConformMarkHooks{});
    for (int step = 0; step < static_cast<int>(WorkerShutdownStep::Count); ++step)
        if (static_cast<WorkerShutdownStep>(step) != WorkerShutdownStep::BusyWork)
            SetWorkerShutdownStep(static_cast<WorkerShutdownStep>(step), {});
}
