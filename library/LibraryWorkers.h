#pragma once
// Library threads that run beside the scans, the weight measure and the
// missing-source refresh, each a thread and its stop flag; and the calls the
// per-frame library upkeep makes into the layers above it.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct ProjectModel;

struct StoppableThread {
    std::atomic<bool> stop{false};
    std::thread thread;
    // A process that ends without the ordered shutdown still waits for it.
    ~StoppableThread() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};

// The "weight measure" thread (PumpWeightMeasure).
StoppableThread& GetWeightMeasureThread();
// The missing-source refresh thread (RefreshMissingSources).
StoppableThread& GetMissingSourceRefreshThread();

// Raises the stop flag and joins.
void StopAndJoin(StoppableThread& worker);

// Installed by the app at start; an absent hook does nothing (or counts 0).
struct LibraryUpkeepHooks {
    // The engine's background re-render of every layer, with its busy text.
    std::function<void(const std::string& label)> rebuildCache;
    // Asks the frame to re-render ("Updating audio…") once it is free.
    std::function<void()> requestAudioUpdate;
    // Rebuilds a Bed event's layers from its file list and bed weights.
    std::function<void(ProjectModel& model, int eventIdx)> syncBedLayers;
    // Forgets which Clip files were found to carry a manifest.
    std::function<void()> clearManifestProbes;
    // Brings listed Scatter events' hits up to date; the events it changed.
    std::function<int(const std::vector<int>& eventIndices)> refreshScatterEvents;
};

void SetLibraryUpkeepHooks(LibraryUpkeepHooks hooks);
const LibraryUpkeepHooks& GetLibraryUpkeepHooks();
