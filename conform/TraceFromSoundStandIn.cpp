#include "conform/TraceFromSoundStandIn.h"

#include "core/StandInCalls.h"

void TraceCurvesFromSound(int) { NoteStandInCall("TraceCurvesFromSound"); }
