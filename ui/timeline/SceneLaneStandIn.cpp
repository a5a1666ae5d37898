/*
 * Provides a DrawSceneLane that draws nothing and only notes the call.
 */
#include "core/StandInCalls.h"
#include "ui/timeline/TimelineLanes.h"

void DrawSceneLane(TimelineFrame&) { NoteStandInCall("DrawSceneLane"); }
