#pragma once
// Thin stand-in for the delivery plan the interface keeps, with only what
// the fold render and the bus cards read of it; the plan is not refitted yet.
#include <cstdint>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

// What the plan upkeep keeps for the interface.
struct DeliveryPlanState {
    bool planValid = false;
    int32_t deliveryLayoutHash = -1;  // of the current plan; -1 none
    // The layer indices each delivery track carries.
    std::vector<std::vector<int32_t>> trackLayers;
    bool deliveryView = false;  // the user listens to the delivery
    double deliveryViewStart = 0.0;   // interface clock: when listening may begin
    int32_t lastPreviewKey = -1;      // the plan the last delivery render was made for
    DeliveryPlan plan;                // the fitted layers and folds the bus cards count
    // Totals of the last fit, shown by the delivery chip.
    bool planApplies = false;         // some bus declares tracks
    int32_t sessionTracks = 0;
    int32_t deliveryTracks = 0;
    int32_t foldCount = 0;
    int32_t unfitCount = 0;           // layers that did not fit
};

DeliveryPlanState& GetDeliveryPlanState();

// Recomputes the delivery plan; once per frame from the transport bar.
void RefreshDeliveryPlan();
