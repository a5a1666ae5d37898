/*
 * Records the call by name and does nothing else.
 */
#include "delivery/BounceSelectionStandIn.h"

#include "core/StandInCalls.h"

void BounceSelection() { NoteStandInCall("BounceSelection"); }
