#pragma once
// Tracing an event's curves from a sound, until the picture-trace work
// brings it: notes the call.
void TraceCurvesFromSound(int eventIdx);
