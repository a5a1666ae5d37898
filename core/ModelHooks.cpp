#include "core/ModelHooks.h"

#include <utility>

namespace {
ModelHooks& Hooks() {
    static ModelHooks hooks;
    return hooks;
}
}  // namespace

void SetModelHooks(ModelHooks hooks) { Hooks() = std::move(hooks); }

void RebuildEventScatter(int eventIdx) {
    if (Hooks().rebuildEventScatter) Hooks().rebuildEventScatter(eventIdx);
}
