#pragma once
// The inspector's live Scatter view for the selected event, stepped once per
// interface frame from the toolkit's clock and mouse, the engine's transport
// and the playhead.
#include "core/ScatterView.h"
#include "core/SyncEvent.h"

struct ProjectContext;

// The view's record after this frame's step (a second call in the same
// frame for the same event leaves it unchanged).
const ScatterView& LayoutScatterHits(ProjectContext& ctx, const SyncEvent& event, int eventIndex);
