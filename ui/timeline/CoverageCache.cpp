#include "ui/timeline/CoverageCache.h"

#include <algorithm>

#include "core/EventGroups.h"
#include "core/InterfaceClock.h"

CoverageCache& GetCoverageCache() {
    static CoverageCache cache;
    return cache;
}

const MaterialCoverage* EventCoverage(CoverageCache& cache, const LibraryCollection& collection,
                                      const TrackLayout& layout, const SyncEvent& event) {
    if (event.shape == ShapeClip || event.shape == ShapeBed) return nullptr;
    const int bus = ResolveEventGroup(layout, event);
    const uint64_t total = EnabledLibraryFileCount(collection);
    MaterialCoverage* record = FindMaterialCoverage(cache.records, bus, total, event.keywords, event);
    if (record && InterfaceClockNow() - record->computedAt >= kCoverageRefreshSeconds)
        CollectEventMaterials(collection, layout, event, *record);
    if (!record) {
        if (cache.records.size() >= kCoverageCacheMax) {
            auto oldest = std::min_element(cache.records.begin(), cache.records.end(),
                                           [](const MaterialCoverage& a, const MaterialCoverage& b) {
                                               return a.useStamp < b.useStamp;
                                           });
            cache.records.erase(oldest);
        }
        cache.records.emplace_back();
        record = &cache.records.back();
        CollectEventMaterials(collection, layout, event, *record);
    }
    record->useStamp = cache.nextStamp++;
    return record;
}
