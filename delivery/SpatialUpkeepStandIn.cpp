#include "delivery/SpatialUpkeepStandIn.h"

#include "core/StandInCalls.h"

void SpatialLayoutUpkeep() { StandInCalls().push_back("SpatialLayoutUpkeep"); }
