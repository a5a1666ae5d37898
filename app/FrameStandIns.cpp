#include "app/FrameStandIns.h"

void UpdateInterfaceActivity() { NoteStandInCall("UpdateInterfaceActivity"); }
bool TraceKeysApply() { return false; }
