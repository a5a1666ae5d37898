#pragma once
// Resampler quality figures from a resampled sine, for the resampling benches.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench {

// Level of what is left of `out` once the best fitting sine of `cycles` per
// frame (and a constant) is taken out, relative to that sine, in dB. `skip`
// frames at either end, where the filters start and stop, are left out.
inline double ToneResidualDb(const float* out, int64_t frames, double cycles, int64_t skip) {
    const double w = 2.0 * 3.14159265358979323846 * cycles;
    double m[3][4] = {};
    for (int64_t i = skip; i < frames - skip; ++i) {
        const double b[3] = {std::cos(w * (double)i), std::sin(w * (double)i), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * out[i];
        }
    }
    for (int k = 0; k < 3; ++k)  // Gauss-Jordan on the 3 x 3 normal equations
        for (int r = 0; r < 3; ++r) {
            if (r == k) continue;
            const double f = m[r][k] / m[k][k];
            for (int c = 0; c < 4; ++c) m[r][c] -= f * m[k][c];
        }
    const double a = m[0][3] / m[0][0], bs = m[1][3] / m[1][1], dc = m[2][3] / m[2][2];
    double tone = 0.0, rest = 0.0;
    for (int64_t i = skip; i < frames - skip; ++i) {
        const double fit = a * std::cos(w * (double)i) + bs * std::sin(w * (double)i);
        tone += fit * fit;
        const double e = out[i] - fit - dc;
        rest += e * e;
    }
    return 10.0 * std::log10(std::max(rest, 1e-300) / std::max(tone, 1e-300));
}

// Mean power of out[skip .. frames - skip) against a sine of amplitude
// `amplitude`, in dB: what passes of a tone that should not.
inline double PassedLevelDb(const float* out, int64_t frames, double amplitude, int64_t skip) {
    double sum = 0.0;
    int64_t n = 0;
    for (int64_t i = skip; i < frames - skip; ++i, ++n) sum += (double)out[i] * (double)out[i];
    const double power = n > 0 ? sum / (double)n : 0.0;
    return 10.0 * std::log10(std::max(power, 1e-300) / (0.5 * amplitude * amplitude));
}

}  // namespace bench
