#pragma once
// Edits of an event's weight and intensity curves: the brush of the curve
// lanes and the drag of the sync point on the intensity card.
#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct PictureTraceAnalysis;
struct ProjectContext;
struct ProjectModel;

// Said when a stroke painted a locked event: a build keeps a locked event's
// sounds, so the new curve is heard only once it is unlocked and built.
inline constexpr const char* kDrawingUnlockedText = "Drawing unlocked the event - Build to hear the new curve";

enum class CurveLane { Weight, Intensity };

// One step of a brush stroke: the event's curve of that lane becomes painted.
// Painting a Bloom's intensity makes it a Contour, whose intensity is drawn
// freely; a locked event is unlocked and status says so.
EditResult PaintEventCurve(ProjectContext& ctx, int eventIdx, CurveLane lane,
                           const EventCurve& painted, float playhead, UndoStep undo);
// The end of a stroke: the curve as smoothed, and a Scatter whose intensity
// was painted places its sounds again.
EditResult SettleEventCurve(ProjectContext& ctx, int eventIdx, CurveLane lane, const EventCurve& smoothed,
                            UndoStep undo);

// The sync point at fraction f (clamped) of the event; shapes other than Spot
// reshape their arc around it.
void MoveSyncPoint(SyncEvent& event, float f);
// The event's sync point dragged to fraction f of it.
EditResult DragSyncPoint(ProjectContext& ctx, int eventIdx, float f, UndoStep undo);

// The event's curves drawn from the picture's trace over its span: the
// picture's overall change as intensity, its brightness as weight. The drawn
// curves it replaces come back with one undo.
EditResult TraceCurvesFromPicture(ProjectContext& ctx, int eventIdx, const PictureTraceAnalysis& trace,
                                  UndoStep undo = UndoStep::Take);
