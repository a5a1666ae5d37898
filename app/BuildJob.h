#pragma once
// The build scheduler's pending request and the running build's counters.
// Thin for now: the build job itself comes with the build.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

enum BuildRequestKind : int32_t {
    BuildRequestNone = 0,
    BuildRequestAll = 2,
    BuildRequestEvent = 3,
    BuildRequestEvents = 4,
};

struct BuildRequest {
    int32_t kind = BuildRequestNone;
    int32_t eventIdx = -1;
    std::vector<int32_t> eventIndices;
};

struct BuildJobState {
    std::atomic<int32_t> eventsBuilt{0};
    std::atomic<int32_t> eventsToBuild{0};
    std::atomic<int32_t> clipsMade{0};
    bool followUp = false;                // the scheduler's second flag, cleared at wind-up
    bool redisplayAllAfter = false;       // flag every event for redisplay after wind-up
    std::function<void()> postBuildNotes; // posted once the work has been wound up
};

BuildJobState& GetBuildJob();
