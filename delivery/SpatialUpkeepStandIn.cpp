/*
 * Each call is only noted by name; nothing else happens here.
 */
#include "delivery/SpatialUpkeepStandIn.h"

#include "core/StandInCalls.h"

void SpatialLayoutUpkeep() { NoteStandInCall("SpatialLayoutUpkeep"); }
