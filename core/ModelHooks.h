#pragma once
// Model services whose owners live above the core or are not built yet. The
// owners install them at start-up; an absent hook does nothing.
#include <functional>

#include "core/BusLanes.h"  // RerouteStaleBusBlocks, defined in the core itself
#include "core/ProjectModel.h"

struct ModelHooks {
    // Re-generates a Scatter event's hits and queues its render.
    std::function<void(int eventIdx)> rebuildEventScatter;
};

void SetModelHooks(ModelHooks hooks);

void RebuildEventScatter(int eventIdx);
