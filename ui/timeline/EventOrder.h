#pragma once
// The events in time order and the events in view, each cached and checked
// with cheap keys every frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/SyncEvent.h"

struct ProjectContext;

struct EventOrderCache {
    std::vector<int> order;
    bool valid = false;
    size_t count = 0;
    const void* storage = nullptr;
    uint64_t hash = 0;
    int64_t hashesTaken = 0;  // how often the event times were hashed
};

// All event indices by time ascending (NaN last, ties by index). Rebuilt when
// the count or the hash of the times changes; the times are hashed only when
// frameChanged is set, the count changed or the storage moved.
const std::vector<int>& EventsByTime(EventOrderCache& cache, const std::vector<SyncEvent>& events, bool frameChanged);
// The timeline's own cache over the open project, with the frame's change flag.
const std::vector<int>& EventsByTime(ProjectContext& ctx);
EventOrderCache& GetEventOrderCache();

// Sorts indices by their events' times as EventsByTime does.
void SortByTime(std::vector<int>& indices, const std::vector<SyncEvent>& events);

struct VisibleEventsCache {
    std::vector<int> visible;
    bool valid = false;
    float viewStart = 0.0f, viewSpan = 0.0f, laneX = 0.0f, laneWidth = 0.0f;
    size_t count = 0;
    const void* storage = nullptr;
    const void* orderData = nullptr;
    size_t orderLength = 0;
};

// The indices of order (of all events when null), in order, whose span
// [x(start), x(end)] meets [laneX, laneX + laneWidth]. Each caller keeps its
// own cache; it is reused while every key is unchanged and frameChanged is clear.
const std::vector<int>& CollectVisibleEvents(VisibleEventsCache& cache, const std::vector<SyncEvent>& events,
                                             const std::vector<int>* order, float viewStart, float viewSpan,
                                             float laneX, float laneWidth, bool frameChanged);
