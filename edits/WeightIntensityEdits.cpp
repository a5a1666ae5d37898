/*
 * Changes an event's weight and intensity curves by brush, by moving its sync point or from a
 * picture trace. Each edit checks the event index and then calls BeginEdit before it touches the
 * model. A stroke passes through PaintEventCurve and ends in SettleEventCurve, which leaves the
 * costlier scatter rebuild to the end.
 */
#include "edits/WeightIntensityEdits.h"

#include <algorithm>
#include <cmath>

#include "core/EventCurves.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/EventShapeEdits.h"
#include "edits/ProjectContext.h"

namespace {
// The picture trace's curves: its overall change doubled as intensity, its
// brightness folded into the middle of the weight range, never quite silent.
constexpr float kTraceIntensityGain = 2.0f;
constexpr float kTraceFloor = 0.05f;
constexpr float kTraceWeightGain = 0.5f, kTraceWeightBase = 0.3f, kTraceWeightTop = 0.95f;

EventCurve& CurveOf(SyncEvent& e, CurveLane lane) { return lane == CurveLane::Weight ? e.weight : e.intensity; }
}  // namespace

EditResult PaintEventCurve(ProjectContext& ctx, int eventIdx, CurveLane lane,
                           const EventCurve& painted, float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    // The shape changes before the painted curve is stored, so the change cannot overwrite the
    // stroke. Continue makes it part of the step already begun.
    if (lane == CurveLane::Intensity && model.events[eventIdx].shape == ShapeBloom)
        ChangeEventShape(ctx, eventIdx, ShapeContour, playhead, true, UndoStep::Continue);
    EditResult result = ChangedResult();
    SyncEvent& e = model.events[eventIdx];
    if (e.locked) {
        e.locked = false;
        result.status = kDrawingUnlockedText;
    }
    CurveOf(e, lane) = painted;
    return result;
}

EditResult SettleEventCurve(ProjectContext& ctx, int eventIdx, CurveLane lane, const EventCurve& smoothed,
                            UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent& e = model.events[eventIdx];
    CurveOf(e, lane) = smoothed;
    // Scattered sounds are placed from the intensity, so a weight stroke needs no rebuild.
    if (lane == CurveLane::Intensity && e.shape == ShapeScatter) RebuildEventScatter(ctx.model, eventIdx);
    return ChangedResult();
}

void MoveSyncPoint(SyncEvent& event, float f) {
    // The offset is stored in seconds: fraction 0.25 of a 4 second event gives 1 second.
    event.syncOffset = std::clamp(f, 0.0f, 1.0f) * event.duration;
    if (event.shape != ShapeSpot) ResetIntensityCurve(event);
}

EditResult DragSyncPoint(ProjectContext& ctx, int eventIdx, float f, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    MoveSyncPoint(model.events[eventIdx], f);
    return ChangedResult();
}

EditResult TraceCurvesFromPicture(ProjectContext& ctx, int eventIdx, const PictureTraceAnalysis& trace,
                                  UndoStep undo) {
    if (!IsValidEventIndex(ctx.model, eventIdx) || !BeginEdit(ctx, undo)) return {};
    SyncEvent& e = ctx.model.events[static_cast<size_t>(eventIdx)];
    const bool usable = !trace.frames.empty() && trace.fps > 0.0f;
    for (int i = 0; i < kCurvePoints; ++i) {
        // Dividing by one less than the point count puts the first point on the event's start and
        // the last on its end.
        const float t = e.time + static_cast<float>(i) * e.duration / static_cast<float>(kCurvePoints - 1);
        const float composite = usable ? PiecewiseCurveValue(trace, t, TraceComposite) : 0.0f;
        // A change of 0.3 gives intensity 0.6, and anything from 0.5 up gives 1. Without a usable
        // trace the curve lies at the floor.
        const float intensity = std::clamp(kTraceIntensityGain * composite, kTraceFloor, 1.0f);
        const float brightness = PiecewiseCurveValue(trace, t, TraceBrightness);
        // Brightness 0.5 gives weight 0.55 and brightness 1 gives 0.8.
        const float weight = std::clamp(brightness * kTraceWeightGain + kTraceWeightBase, kTraceFloor, kTraceWeightTop);
        // std::clamp passes NaN through, so a bad trace value is caught here and becomes the
        // floor.
        e.intensity[static_cast<size_t>(i)] = std::isnan(intensity) ? kTraceFloor : intensity;
        e.weight[static_cast<size_t>(i)] = std::isnan(weight) ? kTraceFloor : weight;
    }
    e.locked = false;
    return ChangedResult();
}
