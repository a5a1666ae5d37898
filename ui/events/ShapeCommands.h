#pragma once
// The inspector's and the timeline's event actions that change how an event
// sounds: its shape inside its family, its Scatter intensity mode and the
// Alloy toggle, on the open project. Each passes the edit gate and takes the
// undo snapshot first; the edits themselves are in edits/EventShapeEdits.
#include <cstdint>
#include <vector>

#include "edits/EventShapeEdits.h"

struct ProjectContext;

// Switches the event's shape inside its family, bringing back what it had
// under the new shape; silently does nothing otherwise or while busy.
void PickEventShape(ProjectContext& ctx, int eventIdx, int32_t newShape, bool pushUndo, bool inPlace);

// The inspector's Arc / Flat / Drawn switch.
void PickIntensityMode(ProjectContext& ctx, int eventIdx, int32_t mode);

// Makes Alloys (true) or goes back to layers (false) for the Spot, Bloom and
// Contour events of the list whose flag differs. Events whose layers allow
// it are converted by one background job; the others get the flag and one
// rebuild request. One undo snapshot for the whole call; nothing happens
// while the edit gate refuses, or while background work is needed and
// cannot start.
void ToggleAlloyFor(ProjectContext& ctx, const std::vector<int>& eventIndices, bool makeAlloy);
