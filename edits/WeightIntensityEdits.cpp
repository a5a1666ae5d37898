#include "edits/WeightIntensityEdits.h"

#include <algorithm>

#include "core/EventCurves.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/EventShapeEdits.h"
#include "project/Undo.h"

namespace {
EventCurve& CurveOf(SyncEvent& e, CurveLane lane) { return lane == CurveLane::Weight ? e.weight : e.intensity; }
}  // namespace

EditResult PaintEventCurve(ProjectModel& model, AudioMixerState& mixer, int eventIdx, CurveLane lane,
                           const EventCurve& painted, float playhead, UndoStep undo) {
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    if (lane == CurveLane::Intensity && model.events[eventIdx].shape == ShapeBloom)
        ChangeEventShape(model, mixer, eventIdx, ShapeContour, playhead, true, UndoStep::Continue);
    EditResult result = ChangedResult();
    SyncEvent& e = model.events[eventIdx];
    if (e.locked) {
        e.locked = false;
        result.status = kDrawingUnlockedText;
    }
    CurveOf(e, lane) = painted;
    return result;
}

EditResult SettleEventCurve(ProjectModel& model, int eventIdx, CurveLane lane, const EventCurve& smoothed,
                            UndoStep undo) {
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    SyncEvent& e = model.events[eventIdx];
    CurveOf(e, lane) = smoothed;
    if (lane == CurveLane::Intensity && e.shape == ShapeScatter) RebuildEventScatter(eventIdx);
    return ChangedResult();
}

void MoveSyncPoint(SyncEvent& event, float f) {
    event.syncOffset = std::clamp(f, 0.0f, 1.0f) * event.duration;
    if (event.shape != ShapeSpot) ResetIntensityCurve(event);
}

EditResult DragSyncPoint(ProjectModel& model, int eventIdx, float f, UndoStep undo) {
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (undo == UndoStep::Take) UndoHistory::Push();
    MoveSyncPoint(model.events[eventIdx], f);
    return ChangedResult();
}
