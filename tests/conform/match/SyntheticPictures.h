#pragma once
// Fingerprints of made-up films: shots of smooth textures drifting across the
// frame with a little grain, so that every frame is distinct, neighbours in a
// shot are alike and shots differ. Versions of a film are spliced from
// ranges of frames, as an editor would cut them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"

namespace synthetic {

constexpr int32_t kCells = 576;
constexpr int32_t kColumns = 32;
constexpr int32_t kRows = 18;

inline uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline double Unit(uint32_t x) { return (Mix(x) & 0xffffff) / static_cast<double>(0x1000000); }

// Value noise: random values on a lattice of the given spacing, blended bilinearly.
inline double Lattice(uint32_t seed, double x, double y, double spacing) {
    const double gx = x / spacing, gy = y / spacing;
    const double fx = std::floor(gx), fy = std::floor(gy);
    const double tx = gx - fx, ty = gy - fy;
    auto at = [&](int64_t i, int64_t j) {
        return Unit(seed * 0x9e3779b9U ^ static_cast<uint32_t>(i * 73856093) ^ static_cast<uint32_t>(j * 19349663));
    };
    const auto i = static_cast<int64_t>(fx), j = static_cast<int64_t>(fy);
    const double top = at(i, j) * (1 - tx) + at(i + 1, j) * tx;
    const double bottom = at(i, j + 1) * (1 - tx) + at(i + 1, j + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

// frames frames of film seed: shots of 30 to 120 frames.
inline std::vector<uint8_t> Film(uint32_t seed, int32_t frames) {
    std::vector<uint8_t> cells(static_cast<size_t>(frames) * kCells);
    int32_t shotStart = 0, shotEnd = 0;
    uint32_t shot = 0;
    double vx = 0, vy = 0, level = 0, contrast = 0;
    for (int32_t f = 0; f < frames; ++f) {
        if (f == shotEnd) {
            shot = Mix(seed * 7919U + static_cast<uint32_t>(f));
            shotStart = f;
            shotEnd = f + 30 + static_cast<int32_t>(Unit(shot + 1) * 90);
            vx = (Unit(shot + 2) - 0.5) * 0.8;
            vy = (Unit(shot + 3) - 0.5) * 0.5;
            level = 60 + Unit(shot + 4) * 120;
            contrast = 50 + Unit(shot + 5) * 60;
        }
        const double t = f - shotStart;
        uint8_t* frame = cells.data() + static_cast<size_t>(f) * kCells;
        for (int32_t y = 0; y < kRows; ++y)
            for (int32_t x = 0; x < kColumns; ++x) {
                const double px = x + vx * t, py = y + vy * t;
                const double v = 0.7 * Lattice(shot, px, py, 6.0) + 0.3 * Lattice(shot + 11, px, py, 2.5) - 0.5;
                const double grain = (Unit(Mix(static_cast<uint32_t>(f) * 977U + seed) + y * kColumns + x) - 0.5) * 3;
                frame[y * kColumns + x] =
                    static_cast<uint8_t>(std::clamp(std::lround(level + contrast * 2 * v + grain), 0L, 255L));
            }
    }
    return cells;
}

struct Piece {
    const std::vector<uint8_t>* film;
    int32_t start;
    int32_t end;
};

inline PictureConform::Fingerprint Cut(const std::vector<Piece>& pieces, int64_t fpsNum = 24, int64_t fpsDen = 1) {
    PictureConform::Fingerprint print;
    print.fpsNum = fpsNum;
    print.fpsDen = fpsDen;
    for (const Piece& piece : pieces)
        print.frames.insert(print.frames.end(), piece.film->begin() + static_cast<std::ptrdiff_t>(piece.start) * kCells,
                            piece.film->begin() + static_cast<std::ptrdiff_t>(piece.end) * kCells);
    print.filled.assign(print.frames.size() / kCells, 0);
    return print;
}

// A segment of a match pass: new frames [newStart, newEnd) at offset.
inline PictureConform::MatchRegion Segment(int32_t newStart, int32_t newEnd, int32_t offset) {
    return PictureConform::detail::MatchedSegment(newStart, newEnd, offset, 0, 0.0);
}

inline int32_t Frames(const std::vector<uint8_t>& film) { return static_cast<int32_t>(film.size() / kCells); }

}  // namespace synthetic
