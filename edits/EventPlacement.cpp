/*
 * Adds one new event to the project and returns its index as the selection. Both functions begin
 * the edit, grow the event list through the mixer-aware helpers, and then finish the event through
 * its index.
 */
#include "edits/EventPlacement.h"

#include <utility>

#include "core/EventCurves.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ShapeChange.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kFlatFillIntensity = 0.5f;  // a new flat Fill starts half way
constexpr float kPlacedWeightCentre = 0.5f;

EditResult Placed(int idx) {
    EditResult result = ChangedResult();
    result.select = {idx};
    return result;
}
}  // namespace

EditResult PlaceBed(ProjectContext& ctx, float time, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    SyncEvent bed = MakePlacedEvent(time, ShapeBed, kPlacedBedDuration);
    bed.intensityMode = IntensityDrawn;
    const int idx = AppendEventLocked(mixer, model.events, std::move(bed));
    model.events[idx].locked = true;
    return Placed(idx);
}

EditResult PlaceShapeEvent(ProjectContext& ctx, int32_t shape, float time,
                           std::string_view keywords, int32_t fillIntensityMode, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // Handed over before BeginEdit, so that PlaceBed begins the only edit.
    if (shape == ShapeBed) return PlaceBed(ctx, time, undo);
    if (!BeginEdit(ctx, undo)) return {};
    EventListEdit edit(mixer, model.events);
    const int idx = AddEventAt(model, time, shape, kPlacedWeightCentre);
    edit.End();
    // Taken only after the event was added, since growing the vector can move its elements and
    // leave an earlier reference dangling.
    SyncEvent& e = model.events[idx];
    // Empty keywords leave the text as AddEventAt made it.
    if (!keywords.empty()) SetFixedText(e.keywords, keywords);
    // Other shapes ignore fillIntensityMode. The curve is filled only for the flat mode; the other
    // modes keep the curve the new event came with.
    if (shape == ShapeFill) {
        e.intensityMode = fillIntensityMode;
        if (e.intensityMode == IntensityFlat) FillIntensityCurve(e.intensity, kFlatFillIntensity);
    }
    return Placed(idx);
}
