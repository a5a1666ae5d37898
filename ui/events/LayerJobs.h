#pragma once
// The layer rows' re-pick jobs started from the interface, and the sound
// steps and bans they share with the edits below it.
#include "edits/LayerEdits.h"
#include "edits/LayerSoundJobs.h"

struct ProjectContext;

// Marks the layer's event for re-rendering and re-seeks the engine to the
// playhead. Leaves the busy work's done flag to the caller.
void RequeueBlockEvent(ProjectContext& ctx, int layerIdx);

// Starts the first asked-for job as busy work with one undo step, or, while
// busy work or an export runs, shows the edit gate's toast and drops them all.
void StartLayerRequest(ProjectContext& ctx, const LayerRequests& requests);
