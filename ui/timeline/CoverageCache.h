#pragma once
// The per-event coverage summaries of library material that the weight lane
// and the WEIGHT card draw as a strip: at most 64 records by keyword text,
// the least recently used going first, and a table of the events asking, so
// that typing in a keyword field does not recompute on every key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "build/EventMaterials.h"

constexpr size_t kCoverageCacheMax = 64;
constexpr size_t kCoverageEventsMax = 256;
constexpr double kCoverageRefreshSeconds = 2.0;
constexpr double kCoverageTypingSeconds = 0.25;

// What the cache remembers of one event between frames.
struct CoverageEventEntry {
    float time = 0.0f;
    float duration = 0.0f;
    std::string servedText;      // the keywords of the record last served
    std::string seenText;        // the keywords last seen
    double changedAt = -1.0e9;   // interface clock: when seenText last changed
};

struct CoverageCache {
    std::vector<MaterialCoverage> records;
    uint64_t nextStamp = 1;
    std::unordered_map<const SyncEvent*, CoverageEventEntry> events;
    bool workRan = false;        // a library scan or trace analysis ran at the last call
};

CoverageCache& GetCoverageCache();

// The event's summary when its keywords match any material, else null (and
// null for Clip and Bed events). A record is computed when missing, and again
// when 2 s old while a scan or trace analysis runs or while it found nothing.
// Keywords changed less than 0.25 s ago keep serving the previous record and
// ask for another frame. The records are dropped after a scan or trace
// analysis stops.
const MaterialCoverage* EventCoverage(CoverageCache& cache, const LibraryCollection& collection,
                                      const TrackLayout& layout, const SyncEvent& event);
