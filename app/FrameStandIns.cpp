#include "app/FrameStandIns.h"

std::vector<std::string>& StandInCalls() {
    static std::vector<std::string> calls;
    return calls;
}

void UpdateInterfaceActivity() { StandInCalls().push_back("UpdateInterfaceActivity"); }
void InstallDemoContent(bool) { StandInCalls().push_back("InstallDemoContent"); }
void StartUpdateCheck() { StandInCalls().push_back("StartUpdateCheck"); }
void ApplyUpdateCheckResult() { StandInCalls().push_back("ApplyUpdateCheckResult"); }
void ProcessPendingEventCache() { StandInCalls().push_back("ProcessPendingEventCache"); }
void RenderEventAfterEdit() { StandInCalls().push_back("RenderEventAfterEdit"); }
void ServicePendingEventRender() { StandInCalls().push_back("ServicePendingEventRender"); }
void PollPictureConform() { StandInCalls().push_back("PollPictureConform"); }
void ConformFrameHousekeeping() { StandInCalls().push_back("ConformFrameHousekeeping"); }
void SpatialLayoutUpkeep() { StandInCalls().push_back("SpatialLayoutUpkeep"); }
bool TraceKeysApply() { return false; }
void StepToConformMark(int) { StandInCalls().push_back("StepToConformMark"); }
void AudioFocusUpkeep() { StandInCalls().push_back("AudioFocusUpkeep"); }
