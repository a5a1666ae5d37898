#pragma once
// The spectral heat strip behind the track area's layers: for each of five
// bands, how far the layers sounding at a time pile up beyond the loudest
// of them. Kept per view and remade only when the layers or the view change.
#include <cstdint>
#include <vector>

#include "core/ProjectModel.h"

inline constexpr int kHeatBands = 5;
inline constexpr float kHeatColumnPixels = 4.0f;

// Band 0 (lowest) .. 4 at a time: 0 when one layer dominates, growing with
// the number of layers of similar strength; 0 for other bands.
float BandOverlapAt(const std::vector<ResultBlock>& layers, float time, int band);
// All five bands at once.
void BandOverlapsAt(const std::vector<ResultBlock>& layers, float time, float (&out)[kHeatBands]);

// The change key of everything the strip reads of the layers.
uint64_t HeatStripKey(const std::vector<ResultBlock>& layers);

struct HeatStripCache {
    std::vector<float> values;  // kHeatBands per column
    uint64_t key = 0;
    float viewStart = 0.0f, viewSpan = -1.0f, laneX = 0.0f, laneWidth = -1.0f;
};
// Brings the cache up to the layers and view; true when it was recomputed.
bool RefreshHeatStrip(HeatStripCache& cache, const std::vector<ResultBlock>& layers, float viewStart,
                      float viewSpan, float laneX, float laneWidth);
// Strips recomputed over the process.
int64_t& HeatStripRecomputes();
