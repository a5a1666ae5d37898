#pragma once
// Frame services not built yet only note that they ran, so the frame order
// can be checked; each real implementation replaces its stand-in.
#include <string>
#include <vector>

// The names of the stand-ins called, in call order.
std::vector<std::string>& StandInCalls();

// Notes one call. The running program calls stand-ins every frame, so the
// list keeps only its newest entries instead of growing for ever.
void NoteStandInCall(const char* name);
