#pragma once
// Per-project state of the timeline. Thin for now: the hover and anchor
// pairs that name events by index.
#include <cstdint>

struct TimelineIndexFlag {
    int32_t index = -1;
    bool flag = false;
};

struct TimelineState {
    TimelineIndexFlag hover;
    TimelineIndexFlag anchor;
};

TimelineState& GetTimelineState();
