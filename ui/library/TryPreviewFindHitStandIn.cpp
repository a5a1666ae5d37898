#include "ui/library/TryPreviewFindHitStandIn.h"

#include "core/StandInCalls.h"

bool TryPreviewFindHit() {
    StandInCalls().push_back("TryPreviewFindHit");
    return false;
}
