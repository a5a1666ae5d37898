#pragma once
// Keeping the mixer's voices in step after events were deleted.
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"

struct ProjectContext;

// With the engine mutex held, in the same hold as the events' removal:
// moves the removed events' voices into dropped (freed by the caller once
// the lock is released) and renumbers the others, so no buffer plays a voice
// with its event's old index. oldCount is the event count before the removal.
void RenumberVoicesLocked(AudioMixerState& mixer, const std::vector<int>& removed, int oldCount,
                          std::vector<CachedAudio>& dropped);

// After the removal: rebuilds the layer-to-voice index, recounts the bus
// tracks, rebalances, and forgets event indices panels held.
void SettleVoicesAfterEventRemoval(ProjectContext& ctx);
