/*
 * Blends three stored measures of a file into one score.
 */
#include "library/IntensityScore.h"

#include <algorithm>
#include <cmath>

float EventIntensityScore(const LibraryFile& file) {
    float p = file.spectralFlatness;
    float a = file.harmonicRatio;
    float c = file.temporalCentroid;
    float s = (1.0f - a) * 0.15f + p * 0.7f + (1.0f - c) * (1.0f - p) * 0.15f;
    // NaN is caught here because std::min would pass it on.
    if (std::isnan(s) || s < 0.0f) return 0.0f;
    return std::min(s, 1.0f);
}
