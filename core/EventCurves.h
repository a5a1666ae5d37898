#pragma once
// The events' 256-point weight and intensity curves: sampling, the default
// curves of each shape, the raised-cosine arc and small curve utilities that
// the build, the library search and the picture trace share.
#include <cstdint>
#include <string>

#include "core/ProjectModel.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TraceRecords.h"

constexpr int kCurveLookupPoints = 129;
constexpr int kTiltBands = 5;

// Reads a curve at relative position u (0..1 over the event's span) with
// linear interpolation; NaN or negative u reads point 0, u above 1 the last.
float SampleCurve256(const EventCurve& curve, float u);

// The event's weight at u: the weight curve plus weightOffset, clamped to
// 0..1 (NaN reads 0).
float EventWeightAt(const SyncEvent& event, float u);

// Mean of the 256 weight samples (offset added, each clamped to 0..1).
float EventMeanWeight(const SyncEvent& event);

// Peak of a shape's intensity arc: syncOffset / duration, 0.5 for a duration
// that is not above 0.
float EventPeakPosition(float syncOffset, float duration);

// Raised-cosine arc from low to high peaking at the peak position (0..1).
void ResetCurve256(EventCurve& curve, float peak, float low, float high);

// The default curves of a shape. The spread is not used; it is part of the
// call so that every shape default is set through one place.
void ResetShapeCurves(int32_t shape, float weightCenter, float spread, EventCurve& weight,
                      EventCurve& intensity, float peak);

// Regenerates the arc of an Arc-mode event without a user shape.
void ResetIntensityCurve(SyncEvent& event);

void FillIntensityCurve(EventCurve& curve, float value);

// Writes the layer's 32-point weight envelope (alloyW) from the event's
// weight over the layer's span and marks whether intensity leads.
void SampleEventCurveForBlock(const SyncEvent& event, ResultBlock& layer);

// Whether the event has a curve the user may draw.
bool IsEventCurveEditable(const SyncEvent& event);

// Whether the timeline shows the event's weight lane.
bool EventShowsWeightLane(const SyncEvent& event);

// The user shape's name when the event has one, else the shape's name.
std::string EventShapeName(const ProjectModel& model, const SyncEvent& event);
// The same against a list of user shapes alone.
std::string EventShapeName(const std::vector<UserShape>& userShapes, const SyncEvent& event);

// Position (0..1) of v in a strictly ascending 129-point table.
float LookupCurve129(const float (&table)[kCurveLookupPoints], float v);

// Zero-lag exponential smoothing in place; a larger amount smooths less.
void SmoothCurveExp(float* curve, int n, float amount);

// Five band weights (lowest first, summing to 1) centred on a brightness;
// returns the top band.
float SpectralTiltProfile(float brightness, float (&out)[kTiltBands]);

// The picture trace's measures by number: 0 brightness, 1 motion, 2 composite,
// 3 adaptiveThr, 4 flow, 5 cameraMotion, 6 foregroundMass, 7 panX, 8 accentThr.
enum TraceMeasure : int {
    TraceBrightness = 0,
    TraceMotion = 1,
    TraceComposite = 2,
    TraceAdaptiveThr = 3,
    TraceFlow = 4,
    TraceCameraMotion = 5,
    TraceForegroundMass = 6,
    TracePanX = 7,
    TraceAccentThr = 8,
};

// A trace measure at time t (seconds), interpolated between analysis
// frames; 0 without frames or rate, or for an unknown measure.
float PiecewiseCurveValue(const PictureTraceAnalysis& trace, float t, int measure);
