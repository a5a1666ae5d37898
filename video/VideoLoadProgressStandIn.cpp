/*
 * Holds one atomic progress value, 0 until set, and returns it unclamped.
 */
#include "video/VideoLoadProgressStandIn.h"

#include <atomic>

namespace {
std::atomic<float> gLoadProgress{0.0f};
}  // namespace

float VideoLoadProgress() { return gLoadProgress.load(); }
void SetVideoLoadProgressStandIn(float progress) { gLoadProgress.store(progress); }
