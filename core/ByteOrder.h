#pragma once
// Little-endian numbers in file headers (RIFF, WAVE chunks).
#include <cstdint>

inline uint32_t ReadLE32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t ReadLE64(const unsigned char* p) { return ReadLE32(p) | uint64_t(ReadLE32(p + 4)) << 32; }

// Stores the low bytes of v, least significant first.
inline void PutLE(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
