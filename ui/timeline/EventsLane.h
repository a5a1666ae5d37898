#pragma once
// The events lane's rules that do not need a frame: row packing and the
// marquee's selection (the move and end drags are edits of edits/EventMoves).
#include <vector>

#include "core/SyncEvent.h"

struct ProjectModel;
struct UIState;

struct EventRows {
    std::vector<int> rowOf;  // by event index
    int count = 0;
};
// Each event (walked in order) goes into the first row whose last end, less
// 0.0001 s, is at or before its start; a new row when none fits.
EventRows PackEventRows(const std::vector<SyncEvent>& events, const std::vector<int>& order);

// A marquee released over [t0, t1] (seconds, either order) that spanned more
// than 5 px selects every event overlapping it (grown to linked groups unless
// keepAlone); a narrower one clears the selection.
void EndEventsMarquee(UIState& ui, const std::vector<SyncEvent>& events, float t0, float t1, bool wide,
                      bool keepAlone);
