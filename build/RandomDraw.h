#pragma once
// The build's random draw: a 32-bit linear congruential seed advanced in
// place, so that equal seeds give equal builds.
#include <cstdint>

constexpr uint32_t kDrawMultiplier = 1103515245u;
constexpr uint32_t kDrawIncrement = 12345u;

// Advances the seed once and returns its upper 16 bits.
inline uint32_t NextDrawBits(uint32_t& seed) {
    seed = seed * kDrawMultiplier + kDrawIncrement;
    return seed >> 16;
}

// 0..1, both ends included.
inline double DrawUnit(uint32_t& seed) { return static_cast<double>(NextDrawBits(seed)) / 65535.0; }

// 0..n-1; n must be positive.
inline uint32_t DrawIndex(uint32_t& seed, uint32_t n) { return NextDrawBits(seed) % n; }
