#pragma once
// The timeline's per-event coverage summaries of library material. Thin for
// now: looked up, refreshed and dropped as the lanes will use them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "build/EventMaterials.h"

constexpr size_t kCoverageCacheMax = 64;
constexpr double kCoverageRefreshSeconds = 2.0;

struct CoverageCache {
    std::vector<MaterialCoverage> records;
    uint64_t nextStamp = 1;
};

CoverageCache& GetCoverageCache();

// The event's summary, made when the cache has none for its bus, file total,
// keywords and library filter, and remade when it is 2 s old; the least
// recently used record goes when more than 64 are kept. Null for Clip and
// Bed events.
const MaterialCoverage* EventCoverage(CoverageCache& cache, const LibraryCollection& collection,
                                      const TrackLayout& layout, const SyncEvent& event);
