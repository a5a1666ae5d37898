#pragma once
// The ordered stop of every long-lived worker thread at quit. Each owner's
// stop lives with its thread; the app registers them at start, so core can
// run them in order without reaching the layers above it.
#include <functional>

#include "platform/NativeThread.h"

// In the order JoinAllWorkers runs them.
enum class WorkerShutdownStep : int {
    VideoLoad = 0,
    PictureConform,
    PictureFingerprint,
    WeightMeasure,
    LibraryScan,          // the scan, then the file-identity update
    RecipePreview,
    MaterialPreview,
    AutoSave,
    BusyWork,             // built in
    DeconEQ,
    PendingEventRender,
    MissingSourceRefresh,
    CacheRebuild,
    BackgroundExport,
    CollectAudio,         // the collect worker: a copy ends at its next chunk
    WaveformOverview,     // the overview worker: a read ends at its next column
    BandPreview,          // the Alloy band renders of the event list
    TraceAnalysis,        // the picture trace: it reads the picture, which goes after these steps
    Count
};

// An empty function removes the step. The busy-work step cannot be replaced.
void SetWorkerShutdownStep(WorkerShutdownStep step, std::function<void()> stop);

// Raises each thread's stop flag and joins it, strictly in step order;
// threads never started or already joined are skipped. Only waits, never kills.
void JoinAllWorkers();

// Waits for the held thread without a time limit and marks the holder empty.
inline void JoinWin32Thread(Platform::NativeThread& holder) { Platform::JoinNativeThread(holder); }
