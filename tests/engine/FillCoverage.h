#pragma once
// Frames a list of fill chunks covers, for the fill, extension and loading tests.
#include <cstdint>
#include <vector>

#include "core/ResultBlock.h"

inline int64_t Covered(const std::vector<FillChunk>& chunks) {
    int64_t covered = 0;
    for (const FillChunk& c : chunks) covered += int64_t(c.l) - c.x;
    return covered;
}
