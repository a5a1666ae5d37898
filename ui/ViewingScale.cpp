/*
 * Turns a monitor's density and size into an interface scale, giving 1 as soon as a value falls
 * outside its range.
 */
#include "ui/ViewingScale.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinDpiScale = 0.5;
constexpr double kMinDensity = 20.0, kMaxDensity = 600.0;    // effective pixels per inch, exclusive
constexpr double kMinDiagonal = 8.0, kMaxDiagonal = 100.0;  // inches, exclusive
// Viewing distance in inches from the diagonal: 1.5 d + 30, within 45..90.
constexpr double kDistancePerDiagonal = 1.5, kDistanceBase = 30.0;
constexpr double kMinDistance = 45.0, kMaxDistance = 90.0;
// Distance times density at which the interface's own size reads right.
constexpr double kComfortProduct = 6150.0;
// An estimate of 1.08 rounds to 22 twentieths, so the smallest enlargement is 1.1.
constexpr double kMinFactor = 1.08;
constexpr double kStepsPerUnit = 20.0;
constexpr double kMaxFactor = 2.0;

}  // namespace

float ComputeViewingScale(const MonitorMetrics& monitor, float dpiScale) {
    const double r = monitor.rawDpi;
    // Written as a negation so that a NaN density also gives 1.
    if (!(r > 0.0) || monitor.widthPixels <= 0 || monitor.heightPixels <= 0) return 1.0f;
    const double p = r / std::max(kMinDpiScale, std::isfinite(dpiScale) ? static_cast<double>(dpiScale) : 1.0);
    if (!(p > kMinDensity && p < kMaxDensity)) return 1.0f;
    const double w = monitor.widthPixels, h = monitor.heightPixels;
    const double d = std::sqrt(w * w + h * h) / r;
    if (!(d > kMinDiagonal && d < kMaxDiagonal)) return 1.0f;
    const double v = std::min(std::max(kDistancePerDiagonal * d + kDistanceBase, kMinDistance), kMaxDistance);
    const double e = v * p / kComfortProduct;
    if (e < kMinFactor) return 1.0f;
    // A 3840 by 2160 monitor at 163 per inch and scaling 1.5 has p 108.7, diagonal 27.0 and
    // distance 70.5; e is 1.247, rounded to 1.25.
    return static_cast<float>(std::min(std::round(e * kStepsPerUnit) / kStepsPerUnit, kMaxFactor));
}
