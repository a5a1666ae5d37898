#pragma once
// The plain-text delivery report a fit writes into its plan.
#include <string>
#include <vector>

#include "delivery/fit/DeliveryPlan.h"

// The one line for an export that keeps every layer's own channels.
std::string KeepSourceChannelsReport(int sourceTracks);

// The one line for a layout whose busses declare nothing.
std::string UndeclaredLayoutReport(int sourceTracks);

// Track counts, what each bus declares and uses, the folds with their
// members, and a warning for layers left out.
std::string ConformedDeliveryReport(const DeliveryPlan& plan, const std::vector<TrackPool>& pools);
