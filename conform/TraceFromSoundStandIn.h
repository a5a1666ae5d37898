#pragma once
// Tracing sounds into event curves, until the sound trace work brings it:
// each notes the call and reports that nothing was traced.
#include <string>

#include "core/TraceRecords.h"

// Traces an event's curves from a sound the user picks.
void TraceCurvesFromSound(int eventIdx);

// The trace of the sound at path from startSec for durationSec; not valid
// when nothing could be traced.
TraceFromSoundResult TraceSoundEnvelope(const std::string& path, float startSec, float durationSec);

// A new Contour event traced from the sound, placed at time (or with its
// peak there when alignPeak), in folder when one is given, selected. Returns
// its index, or -1 when nothing was made.
int TraceSoundIntoNewEvent(const std::string& path, float startSec, float durationSec, float time, bool alignPeak,
                           const char* folder);
