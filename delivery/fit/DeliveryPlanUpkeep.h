#pragma once
// The delivery plan the interface shows while the user edits: the bus cards,
// the delivery chip and the timeline's delivery view. It is refitted only when
// the layout key (busses, slots, routing, layers) changes, and the delivery
// voices that play the view are rebuilt once the view has settled.
#include <cstdint>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

struct AudioMixerState;
struct FoldRenderState;
struct ProjectModel;

// Seconds after the view is turned on before its voices are rebuilt, so a
// second click within them never starts a render.
inline constexpr double kDeliveryViewRebuildDelay = 0.4;

// Owned by the interface thread.
struct DeliveryPlanState {
    DeliveryPlan plan;                // fitted without comps
    bool planValid = false;           // the plan belongs to the present layout
    int32_t deliveryLayoutHash = -1;  // layout key of the plan; -1 forces a refit
    // The session layers each delivery track carries, by track number.
    std::vector<std::vector<int32_t>> trackLayers;
    bool deliveryView = false;  // the timeline shows and plays the delivery
    double rebuildAt = 0.0;     // interface clock before which no voice rebuild starts
    // Summary of the plan; all 0 when no bus declares tracks.
    bool planApplies = false;  // some bus declares tracks
    int32_t sessionTracks = 0;
    int32_t deliveryTracks = 0;
    int32_t foldCount = 0;
    int32_t unfitCount = 0;  // layers not placed
};

DeliveryPlanState& GetDeliveryPlanState();

// The layout key of the model's busses, slots, routing and layers, in
// wrapping 32-bit arithmetic.
int32_t DeliveryLayoutKey(const ProjectModel& model);

// Once per frame on the interface thread: refits the plan when the layout key
// changed (never while dragging, never waiting for the blocks mutex) and
// starts the delivery voice rebuild the view needs once now reaches rebuildAt.
void RefreshDeliveryPlan(ProjectModel& model, AudioMixerState& mixer, double now, bool dragging);

// The plan the delivery view draws: while the view is on, the plan is valid
// and conformed; null otherwise.
const DeliveryPlan* CurrentDeliveryPlan();
const DeliveryPlan* CurrentDeliveryPlan(const DeliveryPlanState& state);

// Turns the delivery view on (its voices rebuilt from now + the delay on) or
// off (the built key forgotten and the delivery voices dropped).
void SetDeliveryView(AudioMixerState& mixer, bool on, double now);
