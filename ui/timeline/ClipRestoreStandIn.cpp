/*
 * Notes each restore request and answers that nothing was restored.
 */
#include "ui/timeline/ClipRestoreStandIn.h"

#include "core/StandInCalls.h"

bool RestoreEventsFromClip(int) {
    NoteStandInCall("RestoreEventsFromClip");
    return false;
}
