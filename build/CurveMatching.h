#pragma once
// Layer properties the build derives from an event's weight and intensity
// curves. Pure computations: the event is never changed.
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "library/LibraryFile.h"

constexpr float kCurveMinEventDuration = 0.001f;  // seconds

// Fades of a layer from how the event's weight across the layer's span
// matches the layer's weight (0..1): long where they part, short where they
// meet, scaled by how well the sound suits intense passages.
void WeightCurveFades(const SyncEvent& event, float eventStart, const LibraryFile& file, float layerWeight,
                      float blockStart, float blockLength, float& fadeIn, float& fadeOut);

// Fades of a layer over the part of each end where the event's intensity
// stays below a raised threshold. relStart and relEnd are the layer's ends
// as positions in the event (0..1).
void IntensityCurveFades(const SyncEvent& event, float relStart, float relEnd, float threshold, float blockLength,
                         float& fadeIn, float& fadeOut);

// Fills the layer's 256-point intensity gain from the event's intensity
// (times intensityScale and the trace gain when the event has one) over the
// layer's span, each point clamped to 0..1, smoothed for the layer's length.
void ApplyIntensityCurveToBlock(const SyncEvent& event, ResultBlock& block);

// The band of sound weights an event accepts around a target: at least 0.1
// each side, widened to the event's own spread.
struct WeightWindow {
    float low = 0.0f;
    float target = 0.0f;
    float high = 0.0f;
};
WeightWindow WeightWindowAround(const SyncEvent& event, float target);

// The stretch of the file, as long as the event where the file allows, whose
// energy best follows the event's intensity where its weight suits
// targetWeight. No draw: equal inputs give equal stretches.
void ChooseSectionByCurves(const SyncEvent& event, const LibraryFile& file, float targetWeight, float& start,
                           float& length);
