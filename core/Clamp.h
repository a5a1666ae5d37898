#pragma once
// The clamp that settings read from files and controls go through: a NaN
// cannot pass a comparison, so it would otherwise slip through unclamped.

// v limited to [lo, hi]; NaN becomes lo.
inline float ClampOrLow(float v, float lo, float hi) {
    return v != v ? lo : (v < lo ? lo : (v > hi ? hi : v));
}
