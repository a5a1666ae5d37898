/*
 * Keeps one process-wide set of hooks, built on first use, and passes scatter rebuilds on to the
 * render queue.
 */
#include "core/ModelHooks.h"

#include <utility>

#include "core/ScatterRenderQueue.h"

ModelHooks& GetModelHooks() {
    static ModelHooks hooks;
    return hooks;
}

void SetModelHooks(ModelHooks hooks) { GetModelHooks() = std::move(hooks); }

void RebuildEventScatter(ProjectModel& model, int eventIdx) {
    RequestScatterRebuild(model, GetScatterRenderQueue(), eventIdx);
}
