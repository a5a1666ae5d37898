#pragma once
// A brush stroke on one of an event's 256-point curves, made by a control
// that is handed the curve itself (the inspector's curve cards).
#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct ProjectContext;

// Where a stroke was last and the points it has touched.
struct CurveStrokeTrack {
    float lastU = -1.0f, lastV = -1.0f;
    int lowest = kCurvePoints, highest = -1;
};

// One brush step toward v at u (0..1 across the curve of one of the
// context's events), walking from the stroke's last place; the stroke's first
// step takes the undo step.
EditResult PaintCurveStep(ProjectContext& ctx, EventCurve& curve, CurveStrokeTrack& track, float u, float v, UndoStep undo);
// The stroke's end: the points it touched smoothed. Part of its undo step.
void EndCurveStroke(EventCurve& curve, const CurveStrokeTrack& track);
