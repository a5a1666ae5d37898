#pragma once
// The build scheduler's pending request and what the running build leaves
// for the wind-up; its progress counters are part of the busy work.
// Thin for now: the build job itself comes with the build.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

struct BuildJobState {
    std::atomic<int32_t> clipsMade{0};
    bool redisplayAllAfter = false;       // flag every event for redisplay after wind-up
    std::function<void()> postBuildNotes; // posted once the work has been wound up
};

BuildJobState& GetBuildJob();
