/*
 * Does no work: opening has no effect and closing succeeds.
 */
#include "delivery/PendingGainScopeStandIn.h"

void OpenPendingGainScope() {}

bool ClosePendingGainScope() { return true; }
