#pragma once
// Model services whose owners live above the core. The owners install them
// at start-up; an absent hook does nothing.
#include <cstdint>
#include <functional>

#include "core/BusLanes.h"  // RerouteStaleBusBlocks, defined in the core itself
#include "core/ProjectModel.h"

struct ModelHooks {
    std::function<void()> noteProjectChanged;           // counts a change of the open project
    std::function<void(int eventIdx)> requestEventBuild;  // the interface's pending build request
    std::function<int32_t()> sampleRate;                // the engine's, in Hz
    std::function<float()> playheadSeconds;
};

void SetModelHooks(ModelHooks hooks);
ModelHooks& GetModelHooks();

// Queues a background re-generation of the Scatter event's hits (or defers
// it while long work runs); an event without Scatter layers gets a build
// request instead. Interface thread, after an edit of the event.
void RebuildEventScatter(ProjectModel& model, int eventIdx);
