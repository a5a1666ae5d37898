#pragma once
// The whole-picture stage of the picture trace: impact, flow and the
// composite from the per-frame measures, the shot cuts and the adaptive
// thresholds; then event detection and ranking, all in AnalyzeTrace.
#include <cstdint>
#include <vector>

#include "core/TraceRecords.h"
#include "project/Prefs.h"

// The shots of a picture: cuts holds 0, each cut frame and the frame count;
// shotStart and shotEnd give each frame its shot's first and last frame.
struct TraceShots {
    std::vector<int32_t> cuts;
    std::vector<int32_t> shotStart;
    std::vector<int32_t> shotEnd;
};

// Shot cuts from the frames' histogramDiff: isolated peaks well above the
// picture's typical change.
TraceShots FindTraceShots(const std::vector<TraceFrame>& frames);

// Half-width in frames of the adaptive threshold's window.
int32_t TraceThresholdHalfWidth(float adaptiveWindowSec, float fps);

// For each frame, median + k * sigma (at least minimum) of the composite in
// a window of halfWidth frames either side that never crosses a cut; windows
// of fewer than 3 frames give kSmallWindowThreshold.
constexpr float kSmallWindowThreshold = 0.05f;
std::vector<float> TraceThresholds(const std::vector<TraceFrame>& frames, const TraceShots& shots, int32_t halfWidth,
                                   float k, float minimum);

// Analyses frames 0 .. framesDone - 1 and replaces the events; a valid model
// replaces the built-in composite weights and event timings. Ends with
// numFrames set and the results present.
void AnalyzeTrace(PictureTraceAnalysis& analysis, const TraceParams& params, const TraceModelPrefs& model);
