#pragma once
// The brush that paints an event's 256-point curves, on the timeline's
// curve lanes and in the inspector's curve cards, and the smoothing that
// ends a stroke.
#include "core/SyncEvent.h"

// One brush step at u (0..1 across the event's span) towards value v. With a
// previous position (lastU >= 0) the brush walks from it in steps of at most
// 1/512 of the span, so a fast drag leaves no gaps. lowest and highest widen
// to the points touched.
void PaintCurve256(EventCurve& curve, float u, float v, float lastU, float lastV, int& lowest, int& highest);

// Two passes of a 7-point Gaussian over points from..to (clamped to the
// curve), reading neighbours outside the range and repeating the ends.
void SmoothCurve256(EventCurve& curve, int from, int to);
