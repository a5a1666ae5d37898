/*
 * DrawTraceLane draws nothing here and passes its name to NoteStandInCall.
 */
#include "core/StandInCalls.h"
#include "ui/timeline/TimelineLanes.h"

void DrawTraceLane(TimelineFrame&, float) { NoteStandInCall("DrawTraceLane"); }
