/*
 * Holds the process's one delivery preview state, built on first use.
 */
#include "delivery/DeliveryFit.h"

DeliveryPreviewState& GetDeliveryPreview() {
    static DeliveryPreviewState state;
    return state;
}
