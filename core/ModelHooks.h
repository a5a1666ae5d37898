#pragma once
// Model services whose owners live above the core or are not built yet. The
// owners install them at start-up; an absent hook does nothing.
#include <functional>

#include "core/ProjectModel.h"

struct ModelHooks {
    // Heals times, moves layers off busses that no longer exist and packs
    // every bus into lanes (delivery layout).
    std::function<void(ProjectModel& model)> rerouteStaleBusBlocks;
    // Re-generates a Scatter event's hits and queues its render.
    std::function<void(int eventIdx)> rebuildEventScatter;
};

void SetModelHooks(ModelHooks hooks);

void RerouteStaleBusBlocks(ProjectModel& model);
void RebuildEventScatter(int eventIdx);
