#pragma once
// Build requests and the build job. Panels and commands leave a request in
// the interface state; the frame turns it into build work when nothing else
// runs, and the job builds, refreshes the layers' upkeep and the engine's
// voices, and moves the engine to the playhead again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/BuildJobState.h"
#include "ui/UIState.h"

struct ProjectContext;


inline constexpr const char* kBuildingText = "Building\xE2\x80\xA6";
inline constexpr const char* kRebuildingText = "Rebuilding\xE2\x80\xA6";

// Once per frame: a waiting request becomes build work (or, for the layout
// kind, a refresh of the layers' layout) when no busy work, export or trace
// analysis runs. The request is consumed whether or not the work started.
void StepBuildRequests(ProjectContext& ctx);

// The job body, on the busy-work thread; marks the busy work done.
void RunBuildJob(ProjectContext& ctx, const BuildRequest& request);

// At the wind-up of busy work: when a build asked for it, every event is
// locked, but only after a build that neither failed nor stopped early, so
// events a broken build never reached are still built by the next one.
void ApplyLockAfterBuild(ProjectContext& ctx, bool endedWell);
