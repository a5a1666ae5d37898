/*
 * Serves coverage summaries from a small record cache, computing one only when none fits or the
 * one found is stale. Each call looks up the asking event's entry, finds a record for its bus,
 * file total and keywords, and stamps the record it uses so that eviction can tell old from new.
 * While keywords are being typed, the record for the last served keywords stands in for the new
 * one. Returned pointers lead into the record vector, so they hold only until a later call changes
 * it.
 */
#include "ui/timeline/CoverageCache.h"

#include <algorithm>
#include <string_view>

#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/FrameRequests.h"
#include "core/InterfaceClock.h"

namespace {
// Makes room first by erasing the record with the smallest use stamp. Both the erase and the
// append can invalidate earlier pointers to records.
MaterialCoverage& NewRecord(CoverageCache& cache) {
    if (cache.records.size() >= kCoverageCacheMax) {
        auto oldest = std::min_element(cache.records.begin(), cache.records.end(),
                                       [](const MaterialCoverage& a, const MaterialCoverage& b) {
                                           return a.useStamp < b.useStamp;
                                       });
        cache.records.erase(oldest);
    }
    cache.records.emplace_back();
    return cache.records.back();
}

// Entries are keyed by the event's address, which another event may come to occupy; a changed time
// or duration therefore resets the entry.
CoverageEventEntry& EntryFor(CoverageCache& cache, const SyncEvent& event, std::string_view text, double now) {
    // The table is emptied outright instead of trimmed. The cost is only that typing delays and
    // last served keywords are forgotten.
    if (cache.events.size() > kCoverageEventsMax) cache.events.clear();
    auto [it, added] = cache.events.try_emplace(&event);
    CoverageEventEntry& entry = it->second;
    if (added || entry.time != event.time || entry.duration != event.duration) {
        entry = CoverageEventEntry{};
        entry.time = event.time;
        entry.duration = event.duration;
        // Both texts start equal and changedAt stays far in the past, so a new event is computed
        // at once without a typing delay.
        entry.servedText = text;
        entry.seenText = text;
    } else if (entry.seenText != text) {
        entry.seenText = text;
        entry.changedAt = now;
    }
    return entry;
}
}  // namespace

CoverageCache& GetCoverageCache() {
    static CoverageCache cache;
    return cache;
}

const MaterialCoverage* EventCoverage(CoverageCache& cache, const LibraryCollection& collection,
                                      const TrackLayout& layout, const SyncEvent& event) {
    if (event.shape == ShapeClip || event.shape == ShapeBed) return nullptr;
    const bool workRuns = collection.scanning.load() || IsTraceAnalysisRunning();
    // Only the change from running to stopped clears the records, since they may describe a
    // half-finished library.
    if (cache.workRan && !workRuns) cache.records.clear();
    cache.workRan = workRuns;

    const double now = InterfaceClockNow();
    const std::string_view text = event.keywords;
    CoverageEventEntry& entry = EntryFor(cache, event, text, now);
    const int bus = ResolveEventGroup(layout, event);
    const uint64_t total = EnabledLibraryFileCount(collection);
    MaterialCoverage* record = FindMaterialCoverage(cache.records, bus, total, text, event);
    const bool stale = record && now - record->computedAt >= kCoverageRefreshSeconds &&
                       (workRuns || !record->hasMatches);
    const bool compute = !record || stale;
    // With a change at 10.0 s, calls before 10.25 s take this branch, and each further change
    // restarts the wait. A record already cached for the new text skips it unless stale.
    if (compute && now - entry.changedAt < kCoverageTypingSeconds) {
        // Without this request an idle interface might draw no frame after the wait, and the old
        // summary would stay on screen.
        RequestRedraw();
        MaterialCoverage* previous = FindMaterialCoverage(cache.records, bus, total, entry.servedText, event);
        if (!previous || !previous->hasMatches) return nullptr;
        previous->useStamp = cache.nextStamp++;
        return previous;
    }
    // A stale record is refilled in place; only a missing one takes a new slot.
    if (!record) record = &NewRecord(cache);
    if (compute) CollectEventMaterials(collection, layout, event, *record);
    entry.servedText = text;
    record->useStamp = cache.nextStamp++;
    // A record without matches stays cached although null is returned, so a fruitless search is
    // not repeated on every frame.
    return record->hasMatches ? record : nullptr;
}
