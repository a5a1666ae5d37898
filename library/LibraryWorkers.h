#pragma once
// Library threads that run beside the scans. Thin for now: the weight
// measure and the missing-source refresh, each a thread and its stop flag.
#include <atomic>
#include <thread>

struct StoppableThread {
    std::atomic<bool> stop{false};
    std::thread thread;
};

// The "weight measure" thread (PumpWeightMeasure).
StoppableThread& GetWeightMeasureThread();
// The missing-source refresh thread (RefreshMissingSources).
StoppableThread& GetMissingSourceRefreshThread();

// Raises the stop flag and joins.
void StopAndJoin(StoppableThread& worker);
