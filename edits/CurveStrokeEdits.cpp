/*
 * Carries a brush stroke from one pointer move to the next: the track holds the last position and
 * the range touched so far, and ending the stroke smooths just that range.
 */
#include "edits/CurveStrokeEdits.h"

#include "edits/CurveBrush.h"
#include "edits/ProjectContext.h"

EditResult PaintCurveStep(ProjectContext& ctx, EventCurve& curve, CurveStrokeTrack& track, float u, float v, UndoStep undo) {
    if (!BeginEdit(ctx, undo)) return {};
    PaintCurve256(curve, u, v, track.lastU, track.lastV, track.lowest, track.highest);
    track.lastU = u;
    track.lastV = v;
    return ChangedResult();
}

void EndCurveStroke(EventCurve& curve, const CurveStrokeTrack& track) {
    // A highest below lowest marks a range with no points, which is left alone.
    if (track.highest >= track.lowest) SmoothCurve256(curve, track.lowest, track.highest);
}
