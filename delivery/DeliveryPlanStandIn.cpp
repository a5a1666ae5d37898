#include "delivery/DeliveryPlanStandIn.h"

#include <utility>

namespace {
FitDeliveryFn gFit;
}

DeliveryPlanState& GetDeliveryPlanState() {
    static DeliveryPlanState state;
    return state;
}

void RefreshDeliveryPlan() {}

void SetFitDeliveryStandIn(FitDeliveryFn fit) { gFit = std::move(fit); }

DeliveryPlan& FitDelivery(DeliveryPlan& plan, const std::vector<ResultBlock>& layers,
                          const std::vector<SyncEvent>& events, const TrackLayout& layout,
                          const AudioMixerState& mixer, int sampleRate, bool, bool, bool) {
    plan = DeliveryPlan{};
    plan.blocks = layers;
    plan.blockCount = static_cast<int32_t>(layers.size());
    plan.layout = layout;
    for (ResultBlock& block : plan.blocks) {
        block.foldState = 0;
        block.foldComp = -1;
    }
    if (gFit) gFit(plan, layers, events, layout, mixer, sampleRate);
    return plan;
}
