/*
 * Draws nothing: it notes the call and reports no change.
 */
#include "ui/timeline/EventContextMenu.h"

#include "core/StandInCalls.h"

bool DrawEventContextMenu(const char*) {
    NoteStandInCall("DrawEventContextMenu");
    return false;
}
