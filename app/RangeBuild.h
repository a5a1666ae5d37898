#pragma once
// Rebuilding the events of a time range while every other layer stays, with
// the new layers rendered into voices event by event so playback follows
// the build. The busy-work body of a range build (busy-work thread).
#include <cstdint>
#include <functional>

#include "core/ProjectModel.h"

struct ProjectContext;

struct AudioMixerState;
struct LibraryCollection;

// Rebuilds the unlocked events overlapping [rangeStart, rangeEnd) seconds, or
// every unlocked event when rangeStart < 0 or rangeStart >= rangeEnd. Stops
// between events when the busy work is cancelled; the upkeep and the reload
// that follow still run. eventBuilt (may be empty) is told the count of
// rebuilt events each time one more has its voices.
void BuildEventsInRange(ProjectModel& model, LibraryCollection& collection, AudioMixerState& engine,
                        float rangeStart, float rangeEnd,
                        const std::function<void(int32_t built)>& eventBuilt = {});
// The same on the open project, its libraries and the live engine, asking
// for a frame after each event so the timeline follows.
void BuildEventsInRange(ProjectContext& ctx, float rangeStart, float rangeEnd);
