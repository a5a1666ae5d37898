/*
 * Draws nothing: DrawTrackArea ignores its arguments and only notes the call.
 */
#include "core/StandInCalls.h"
#include "ui/timeline/TimelineLanes.h"

void DrawTrackArea(TimelineFrame&, float) { NoteStandInCall("DrawTrackArea"); }
