/*
 * Measures how alike two stretches of samples are, with independent functions that keep no state.
 * Each sums the products and both energies in double, divides by the root of the energies, and
 * returns a fixed value when there is too little signal to divide by.
 */
#include "build/Correlation.h"

#include <cmath>

#include "build/BuildMeasures.h"

namespace {
constexpr double kMinEnergy = 1e-8;
constexpr double kMinVariance = 1e-9;
constexpr double kMinRoot = 1e-12;
}  // namespace

float NormalizedCrossCorrelation(const float* a, const float* b, int32_t n) {
    if (n <= 0) return 0.0f;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        sab += a[i] * b[i];
        saa += a[i] * a[i];
        sbb += b[i] * b[i];
    }
    if (saa < kMinEnergy || sbb < kMinEnergy) return 0.0f;
    // Opposed series clamp to 0: {1, 0} against {1, 1} gives about 0.71, against {-1, 0} it gives
    // 0.
    return Clamp01(static_cast<float>(sab / (std::sqrt(sbb) * std::sqrt(saa))));
}

float PearsonSimilarity(const float* a, const float* b, int32_t n) {
    if (n <= 0) return 0.5f;
    double ma = 0.0, mb = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        double da = a[i] - ma, db = b[i] - mb;
        sab += da * db;
        saa += da * da;
        sbb += db * db;
    }
    if (saa < kMinVariance || sbb < kMinVariance) return 0.5f;
    float r = static_cast<float>(sab / std::sqrt(saa * sbb));
    // An r of -1, 0 or 1 becomes 0, 0.5 or 1, so a flat series scores the same as an unrelated
    // one.
    return Clamp01((r + 1.0f) * 0.5f);
}

float NormalizedCorrelation(const std::vector<float>& series, int64_t i, int64_t j, int32_t n) {
    const int64_t count = static_cast<int64_t>(series.size());
    if (i < 0 || j < 0 || i + n > count || j + n > count) return 0.0f;
    double sab = 0.0, saa = 0.0, sbb = 0.0;
    for (int64_t k = 0; k < n; k += 2) {
        const double a = series[i + k];
        const double b = series[j + k];
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    const double root = std::sqrt(sbb * saa);
    // An n of 0 or less skips the loop and leaves the root at 0, so it returns 0 here like a
    // silent window.
    if (!(root > kMinRoot)) return 0.0f;
    return static_cast<float>(sab / root);
}
