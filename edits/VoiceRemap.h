#pragma once
// Keeping the mixer's voices in step after events were deleted.
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

struct ProjectContext;

// Drops the voices of the removed events and renumbers the others (under the
// engine mutex), re-points their curve references, recounts the bus tracks
// and rebalances. oldCount is the event count before the removal.
void RemapVoicesAfterEventRemoval(ProjectContext& ctx, const std::vector<int>& removed,
                                  int oldCount);
