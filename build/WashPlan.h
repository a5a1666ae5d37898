#pragma once
// The steps of the Wash plan (PlanWash, in LayerPlans.h) that shape it before
// any sound is chosen: the overlapping intensity segments and the target
// weights its stretches follow.
#include <cstdint>
#include <vector>

#include "core/SyncEvent.h"

// One intensity segment: a stretch of the event (0..1) above a threshold.
struct WashSegment {
    float start = 0.0f;
    float end = 0.0f;
    float level = 0.0f;   // the threshold it was cut at
    float centre = 0.0f;
};

// The segments (at most 32) of an event with intensity peak p when wanted
// Wash layers may sound together at the loudest, before the plan widens
// them: each of the 128 cells of the event is covered by at most as many
// segments as its own intensity allows.
std::vector<WashSegment> WashIntensitySegments(const SyncEvent& event, float peak, int32_t wanted);

// The target weights of the event's stretches; one, the intensity-weighted
// mean weight, for a weightAny event or one whose weight never settles.
std::vector<float> WashTargetWeights(const SyncEvent& event);
