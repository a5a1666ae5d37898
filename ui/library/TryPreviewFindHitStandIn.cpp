/*
 * Records the call by name and always reports that nothing was previewed.
 */
#include "ui/library/TryPreviewFindHitStandIn.h"

#include "core/StandInCalls.h"

bool TryPreviewFindHit() {
    NoteStandInCall("TryPreviewFindHit");
    return false;
}
