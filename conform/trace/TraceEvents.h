#pragma once
// Event detection of the picture trace: up to four passes over the
// composite find Spot and Cluster events, each pass damping the signal
// around what it found so that quieter moments surface in the next.
#include <cstdint>

#include "conform/trace/TraceSignals.h"
#include "core/TraceRecords.h"

constexpr int32_t kTracePasses = 4;

// Appends the events of every pass to analysis.suggestions. Works on copies
// of the composite and adaptiveThr columns and puts them back at the end.
// Returns the number of passes that ran.
int32_t DetectTraceEvents(PictureTraceAnalysis& analysis, const TraceParams& params, const TraceModelPrefs& model,
                          const TraceShots& shots, int32_t halfWidth);

// Fills count points with the frames' composite between start and end
// seconds, normalised to 0..1 over the span (0.5 throughout a flat span).
void SampleCompositeCurve(const PictureTraceAnalysis& analysis, float start, float end, float* curve, int32_t count);
