#include "core/LayerUpkeep.h"

#include <cmath>

namespace {
constexpr float kProjectEndMargin = 1.0f;  // seconds after the last clip
}

void ExtendProjectLength(ProjectModel& model, float time) {
    if (std::isfinite(time) && time > model.totalDuration) model.totalDuration = time + kProjectEndMargin;
}
