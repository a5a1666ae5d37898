#include "app/FrameStandIns.h"

void UpdateInterfaceActivity() { StandInCalls().push_back("UpdateInterfaceActivity"); }
void InstallDemoContent(bool) { StandInCalls().push_back("InstallDemoContent"); }
void StartUpdateCheck() { StandInCalls().push_back("StartUpdateCheck"); }
void ApplyUpdateCheckResult() { StandInCalls().push_back("ApplyUpdateCheckResult"); }
void RenderEventAfterEdit() { StandInCalls().push_back("RenderEventAfterEdit"); }
bool TraceKeysApply() { return false; }
