/*
 * Notes the requests to trace a sound and answers with a default result or index -1, so no event
 * is created.
 */
#include "conform/TraceFromSoundStandIn.h"

#include "core/StandInCalls.h"

void TraceCurvesFromSound(int) { NoteStandInCall("TraceCurvesFromSound"); }

TraceFromSoundResult TraceSoundEnvelope(const std::string&, float, float) {
    NoteStandInCall("TraceSoundEnvelope");
    return TraceFromSoundResult{};
}

int TraceSoundIntoNewEvent(const std::string&, float, float, float, bool, const char*) {
    NoteStandInCall("TraceSoundIntoNewEvent");
    return -1;
}
