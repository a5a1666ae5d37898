/*
 * Keeps one plan state for the process; the refresh leaves it untouched.
 */
#include "delivery/DeliveryPlanStandIn.h"

DeliveryPlanState& GetDeliveryPlanState() {
    static DeliveryPlanState state;
    return state;
}

void RefreshDeliveryPlan() {}
