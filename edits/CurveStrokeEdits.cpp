#include "edits/CurveStrokeEdits.h"

#include "edits/CurveBrush.h"
#include "project/Undo.h"

EditResult PaintCurveStep(EventCurve& curve, CurveStrokeTrack& track, float u, float v, UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    PaintCurve256(curve, u, v, track.lastU, track.lastV, track.lowest, track.highest);
    track.lastU = u;
    track.lastV = v;
    return ChangedResult();
}

void EndCurveStroke(EventCurve& curve, const CurveStrokeTrack& track) {
    if (track.highest >= track.lowest) SmoothCurve256(curve, track.lowest, track.highest);
}
