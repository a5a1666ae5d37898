#include "app/FrameStandIns.h"

void UpdateInterfaceActivity() { NoteStandInCall("UpdateInterfaceActivity"); }
void InstallDemoContent(bool) { NoteStandInCall("InstallDemoContent"); }
void RenderEventAfterEdit() { NoteStandInCall("RenderEventAfterEdit"); }
bool TraceKeysApply() { return false; }
