/*
 * Records each call by name and does no other work.
 */
#include "app/FrameStandIns.h"

void UpdateInterfaceActivity() { NoteStandInCall("UpdateInterfaceActivity"); }
