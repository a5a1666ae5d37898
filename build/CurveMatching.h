#pragma once
// Layer properties the build derives from an event's weight and intensity
// curves. Pure computations: the event is never changed.
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

constexpr float kCurveMinEventDuration = 0.001f;  // seconds

// Fills the layer's 256-point intensity gain from the event's intensity
// (times intensityScale and the trace gain when the event has one) over the
// layer's span, each point clamped to 0..1, smoothed for the layer's length.
void ApplyIntensityCurveToBlock(const SyncEvent& event, ResultBlock& block);
