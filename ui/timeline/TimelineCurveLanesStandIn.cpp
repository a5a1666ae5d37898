#include "core/StandInCalls.h"
#include "ui/timeline/TimelineLanes.h"

// Until the curve lanes land the track area starts under the events lane.
void DrawEventsLaneHeader(TimelineFrame&) { NoteStandInCall("DrawEventsLaneHeader"); }

float DrawCurveLanes(TimelineFrame&, float top) {
    NoteStandInCall("DrawCurveLanes");
    return top;
}
