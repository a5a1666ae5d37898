#pragma once
// The timeline header's "Delivery" chip: shown while a delivery plan applies,
// it tells how the session maps onto the delivery and switches the delivery
// preview on and off.
#include <string>

struct ProjectContext;

// Width the header reserves for the chip; 0 while no plan applies.
float DeliveryChipWidth(float height);
void DrawDeliveryChip(ProjectContext& ctx, float width, float height);
// The chip's tooltip without the preview's "  (Esc to exit)".
std::string DeliveryChipSummary(int sessionTracks, int deliveryTracks, int folds, int unfit);
// The delivery plan upkeep with this frame's clock and drag state: the left
// button held counts as a drag under way.
void RefreshDeliveryPlanForFrame(ProjectContext& ctx);
