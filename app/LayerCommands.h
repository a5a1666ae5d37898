#pragma once
// Layer commands of the inspector and the timeline: re-rendering an event
// after one of its layers took another source. The Alloy toggle is in
// ui/events/ShapeCommands.h.

#include "ui/events/ShapeCommands.h"

// Marks the layer's event for re-rendering and re-seeks the engine to the
// playhead. Leaves the busy work's done flag to the caller.
void RequeueBlockEvent(int layerIdx);
