#include "app/FrameStandIns.h"

void UpdateInterfaceActivity() { StandInCalls().push_back("UpdateInterfaceActivity"); }
void InstallDemoContent(bool) { StandInCalls().push_back("InstallDemoContent"); }
void RenderEventAfterEdit() { StandInCalls().push_back("RenderEventAfterEdit"); }
bool TraceKeysApply() { return false; }
