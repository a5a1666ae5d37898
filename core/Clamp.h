#pragma once
// The clamp that settings read from files and controls go through: a NaN
// cannot pass a comparison, so it would otherwise slip through unclamped.

#include <cmath>
#include <cstdint>
#include <limits>

// v limited to [lo, hi]; NaN becomes lo.
inline float ClampOrLow(float v, float lo, float hi) {
    return v != v ? lo : (v < lo ? lo : (v > hi ? hi : v));
}

// A position within [0, length]; NaN and negative positions read 0, as does
// everything when the length is not positive.
inline float ClampIntoLength(float v, float length) { return ClampOrLow(v, 0.0f, length > 0.0f ? length : 0.0f); }

// x limited to [0, 1]; NaN becomes 0.
inline float Clamp01(double x) {
    if (!(x >= 0.0)) return 0.0f;
    return x > 1.0 ? 1.0f : static_cast<float>(x);
}

// Positions and lengths read from outside files may be anything, so sums of
// them saturate instead of overflowing.
inline int64_t AddSaturating(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t SubtractSaturating(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Timeline positions rescaled from outside files stay within ±2^59 samples
// (millennia at any rate), so sums of a handful of them cannot overflow.
constexpr int64_t kPositionLimit = int64_t{1} << 59;

inline int64_t ClampPosition(int64_t v) {
    return v < -kPositionLimit ? -kPositionLimit : (v > kPositionLimit ? kPositionLimit : v);
}

// A count of samples rounded half away from zero; values beyond int64 (or
// not numbers) come from damaged headers and saturate instead of overflowing.
inline int64_t RoundToSampleCount(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return std::llround(v);
}

inline int64_t SecondsToSamples(double seconds, double rate) { return RoundToSampleCount(rate * seconds); }
