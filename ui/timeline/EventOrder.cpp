/*
 * Gives the timeline its events in time order and the subset that falls within the visible lane.
 * Both results are kept in caches that first compare cheap keys such as count, storage address and
 * view, and do the full work only when a key or the frame's change flag demands it. The time order
 * has a second stage: a hash of all times can show that a flagged change left the order intact.
 * The returned references point into the caches and hold only until the next refresh.
 */
#include "ui/timeline/EventOrder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "core/Hash.h"
#include "core/ModelHooks.h"
#include "ui/FrameChanges.h"
#include "edits/ProjectContext.h"

namespace {
// Hashes the raw bits of each time, so NaN values compare reliably too. Since position matters,
// swapping two events with different times also changes the hash.
uint64_t HashEventTimes(const std::vector<SyncEvent>& events) {
    uint64_t h = kFnv1aOffsetBasis;
    for (const SyncEvent& e : events) {
        uint32_t bits = 0;
        std::memcpy(&bits, &e.time, sizeof bits);
        h = (h ^ bits) * kFnv1aPrime;
    }
    return h;
}

// An empty vector always maps to null, whatever data() would return for it.
const void* Storage(const std::vector<SyncEvent>& events) { return events.empty() ? nullptr : events.data(); }
}  // namespace

void SortByTime(std::vector<int>& indices, const std::vector<SyncEvent>& events) {
    std::stable_sort(indices.begin(), indices.end(), [&events](int a, int b) {
        const float ta = events[a].time, tb = events[b].time;
        // NaN compares false with everything, which would break the strict ordering the sort
        // requires, so it is ranked last explicitly. Times {2, NaN, 1} give the order 2, 0, 1.
        if (std::isnan(ta) || std::isnan(tb)) return !std::isnan(ta) && std::isnan(tb);
        return ta < tb;
    });
}

const std::vector<int>& EventsByTime(EventOrderCache& cache, const std::vector<SyncEvent>& events, bool frameChanged) {
    const bool sameShape = cache.valid && cache.count == events.size() && cache.storage == Storage(events);
    if (sameShape && !frameChanged) return cache.order;
    const uint64_t hash = HashEventTimes(events);
    ++cache.hashesTaken;
    // The times are unchanged, so the order is kept and only the storage address is renewed;
    // otherwise moved storage would force a hash every frame.
    if (cache.valid && cache.count == events.size() && cache.hash == hash) {
        cache.storage = Storage(events);
        return cache.order;
    }
    cache.order.resize(events.size());
    std::iota(cache.order.begin(), cache.order.end(), 0);
    SortByTime(cache.order, events);
    cache.valid = true;
    cache.count = events.size();
    cache.storage = Storage(events);
    cache.hash = hash;
    return cache.order;
}

EventOrderCache& GetEventOrderCache() {
    static EventOrderCache cache;
    return cache;
}

const std::vector<int>& EventsByTime(ProjectContext& ctx) {
    static const std::vector<SyncEvent> kNone;
    const ProjectModel* model = (&ctx.model);
    return EventsByTime(GetEventOrderCache(), model ? model->events : kNone, FrameChanged());
}

const std::vector<int>& CollectVisibleEvents(VisibleEventsCache& cache, const std::vector<SyncEvent>& events,
                                             const std::vector<int>* order, float viewStart, float viewSpan,
                                             float laneX, float laneWidth, bool frameChanged) {
    const void* orderData = order ? order->data() : nullptr;
    const size_t orderLength = order ? order->size() : 0;
    // The order is compared by address and length, not content, so reordering it in place must
    // come with frameChanged set.
    if (cache.valid && !frameChanged && cache.viewStart == viewStart && cache.viewSpan == viewSpan &&
        cache.laneX == laneX && cache.laneWidth == laneWidth && cache.count == events.size() &&
        cache.storage == Storage(events) && cache.orderData == orderData && cache.orderLength == orderLength)
        return cache.visible;
    cache.visible.clear();
    const float right = laneX + laneWidth;
    auto consider = [&](int i) {
        if (!IsValidEventIndex(events, i)) return;
        const SyncEvent& e = events[i];
        // An event begins syncOffset before its time. With the view at 10 spanning 20 and a lane
        // at x 100, 400 wide, an event starting at 15 and lasting 5 covers x 200 to 300.
        const float start = e.time - e.syncOffset;
        const float xs = (start - viewStart) / viewSpan * laneWidth + laneX;
        const float xe = (start + e.duration - viewStart) / viewSpan * laneWidth + laneX;
        // Touching an edge counts as visible.
        if (xe >= laneX && xs <= right) cache.visible.push_back(i);
    };
    if (order) {
        for (int i : *order) consider(i);
    } else {
        for (int i = 0; i < static_cast<int>(events.size()); ++i) consider(i);
    }
    cache.valid = true;
    cache.viewStart = viewStart;
    cache.viewSpan = viewSpan;
    cache.laneX = laneX;
    cache.laneWidth = laneWidth;
    cache.count = events.size();
    cache.storage = Storage(events);
    cache.orderData = orderData;
    cache.orderLength = orderLength;
    return cache.visible;
}
