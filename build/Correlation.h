#pragma once
// Similarity of two equally long float series, each in 0..1.
#include <cstdint>
#include <vector>

// Cosine similarity; 0 for n <= 0 or a silent series.
float NormalizedCrossCorrelation(const float* a, const float* b, int32_t n);

// Mean-removed correlation mapped to 0..1; 0.5 when either series is flat.
float PearsonSimilarity(const float* a, const float* b, int32_t n);

// The region chooser's name for the same measure.
inline float CenteredCrossCorrelation(const float* a, const float* b, int32_t n) { return PearsonSimilarity(a, b, n); }

// Cosine similarity of the n samples of series from i and from j, over every
// second sample (-1..1). 0 when a start is negative, a window runs past the
// series or either window is silent.
float NormalizedCorrelation(const std::vector<float>& series, int64_t i, int64_t j, int32_t n);
