#include "conform/ConformFrameStandIns.h"

#include "core/StandInCalls.h"

void PollPictureConform() { StandInCalls().push_back("PollPictureConform"); }
void ConformFrameHousekeeping() { StandInCalls().push_back("ConformFrameHousekeeping"); }
void StepToConformMark(int) { StandInCalls().push_back("StepToConformMark"); }
