#include "delivery/BounceSelectionStandIn.h"

#include "core/StandInCalls.h"

void BounceSelection() { StandInCalls().push_back("BounceSelection"); }
