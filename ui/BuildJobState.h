#pragma once
// What the running build job shares with the interface: the activity line
// counts its clips.
#include <atomic>
#include <cstdint>
#include <functional>

struct BuildJobState {
    std::atomic<int32_t> clipsMade{0};
    bool redisplayAllAfter = false;       // flag every event for redisplay after wind-up
    std::function<void()> postBuildNotes; // posted once the work has been wound up
    std::atomic<bool> stoppedEarly{false};  // a cancel left events of the build unbuilt
};

BuildJobState& GetBuildJob();
