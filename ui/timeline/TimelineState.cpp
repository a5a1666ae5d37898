/*
 * Holds the one timeline state, built on first use and shared by callers.
 */
#include "ui/timeline/TimelineState.h"

TimelineState& GetTimelineState() {
    static TimelineState state;
    return state;
}
