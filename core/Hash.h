#pragma once
// FNV-1a over bytes: the 64-bit hash behind file ids, temporary names and the
// change keys of generated material.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnv1aPrime = 0x100000001b3ULL;
// Our own starting value for file ids and the keys of decoded and rendered
// audio; stored ids depend on it, never change it.
constexpr uint64_t kFileIdOffsetBasis = 0x9e3779b97f4a7c15ULL;

// Starting value of the picture conform's hashes (fingerprint content ids,
// fingerprint cache names, event signatures) and of the library's stored keys
// (multi-mono group ids, joined-file folders, analysis cache names); stored
// names depend on it, never change it.
constexpr uint64_t kConformHashBasis = 0x14650fb0739d0383ULL;

// Continues the hash h over n bytes.
inline uint64_t HashBytesFnv1a(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnv1aPrime;
    return h;
}

// FNV-1a over the samples' bit patterns, one 32-bit word at a time: the dither
// seed of rendered 16-bit audio, so the same render gives the same bytes.
inline uint64_t SampleDitherSeed(std::span<const float> samples) {
    uint64_t h = kFnv1aOffsetBasis;
    for (float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        h = (h ^ bits) * kFnv1aPrime;
    }
    return h;
}

// Mixes n bytes into a running hash two lanes at a time (16-byte blocks),
// for interface cache keys that see many floats.
inline uint64_t HashMixBytes(uint64_t h, const void* data, size_t n) {
    constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint64_t a = h, b = h ^ kGolden;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t w0, w1;
        __builtin_memcpy(&w0, p + i, 8);
        __builtin_memcpy(&w1, p + i + 8, 8);
        a = (a ^ w0) * kFnv1aPrime;
        b = (b ^ w1) * kFnv1aPrime;
    }
    for (; i < n; ++i) a = (a ^ p[i]) * kFnv1aPrime;
    return (a * kGolden) ^ b ^ static_cast<uint64_t>(n);
}

// The 32-bit variant, for source identities.
constexpr uint32_t kFnv1a32OffsetBasis = 0x811c9dc5u;
constexpr uint32_t kFnv1a32Prime = 16777619u;

inline uint32_t HashBytesFnv1a32(uint32_t h, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnv1a32Prime;
    return h;
}
