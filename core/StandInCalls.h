#pragma once
// Frame services not built yet only note that they ran, so the frame order
// can be checked; each real implementation replaces its stand-in.
#include <functional>
#include <string>
#include <vector>

// The names of the stand-ins called, in call order.
std::vector<std::string>& StandInCalls();

// Notes one call. The running program calls stand-ins every frame, so the
// list keeps only its newest entries instead of growing for ever.
void NoteStandInCall(const char* name);
// Counts a stand-in reached on a thread other than the interface's, which
// leaves the shared call list alone.
void NoteStandInReached();

// Runs work and tells whether it reached a stand-in on this thread, so an
// action a user asked for reports "not available yet" instead of success
// until the real service replaces the stand-in.
bool ReachedStandIn(const std::function<void()>& work);
// The same, and when it did: the status toast "<feature> is not available
// yet" and false.
bool RunUnlessStandIn(const char* feature, const std::function<void()>& work);
