#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace sinefixture {

// A unit sine at freq Hz, frames long, at the given rate.
inline std::vector<float> Sine(double freq, int64_t frames, double rate = 48000.0) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return v;
}

}  // namespace sinefixture
