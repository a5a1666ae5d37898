#pragma once
// Changing an event's shape inside its family (Spot, Bloom, Contour; Fill,
// Bed). The shape being left is remembered with its curves, settings, layers
// and voices, so that switching back brings them back. This is the model's
// part; the command around it takes the gate, the undo snapshot and the
// engine's voices, and finishes according to the outcome.
#include <cstdint>
#include <memory>

#include "core/ProjectModel.h"
#include "core/TraceRecords.h"

constexpr float kShapeMemoryDurationTolerance = 0.005f;
constexpr float kCurveMatchTolerance = 0.0001f;

// 0 Spot family, 1 Fill family, -1 none.
int ShapeFamily(int32_t shape);

// Whether the index is valid and the change stays inside one family.
bool CanChangeEventShape(const ProjectModel& model, int eventIdx, int32_t newShape);

struct ShapeChangeOutcome {
    bool changed = false;
    bool layersBack = false;                 // remembered layers are in the list again
    std::shared_ptr<ShapeAudio> audioBack;   // their voices, to copy back into the mixer
    float shift = 0.0f;                      // seconds the restored layers moved
};

// Remembers the shape being left (with leavingAudio, the voices taken out of
// the mixer, or null) and switches. In place only the shape and timing mode
// change; layers, curves and voices stay. The layer list is changed under
// the blocks mutex, since renderers read it.
ShapeChangeOutcome ChangeEventShapeInModel(ProjectModel& model, int eventIdx, int32_t newShape,
                                           bool inPlace, std::shared_ptr<ShapeAudio> leavingAudio);

enum IntensityMode : int32_t { IntensityArc = 0, IntensityFlat = 1, IntensityDrawn = 2 };

// Switches the event's intensity mode as the inspector does: Arc regenerates
// the arc (moving a sync point outside the event to its middle), Flat fills
// the curve with 0.5; Flat and Drawn keep the start and zero the sync offset.
void ApplyIntensityMode(SyncEvent& event, int32_t mode);

// Takes a trace's timing (unless the event belongs to a scene) and curves
// according to the shape; start >= 0 places the event's start there.
// Clears locked.
void ApplyTraceCurves(SyncEvent& event, float duration, float syncOffset, const EventCurve& weight,
                      const EventCurve& intensity, float start);

// "Trace from Sound": the trace's timing and curves on the project's
// event, then a rebuild. The command that traced the sound has already taken
// the undo snapshot.
void ApplyTraceToEvent(ProjectModel& model, int eventIdx, const TraceFromSoundResult& trace, float start);
