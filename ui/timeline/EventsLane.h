#pragma once
// The events lane's rules that do not need a frame: row packing, the end
// drag, the move's limit and the marquee's selection.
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

// Moves the event's end toward mouseTime (kept a frame after its start and
// inside the project, snapped to a frame). A Clip is trimmed within its
// source; any other event keeps its sync point's relative place. Returns the
// new end. A Scatter event whose length changed is named in
// ui.scatterRebuildEvent; any other event is unlocked.
float ApplyEventEndDrag(ProjectModel& model, UIState& ui, int idx, float mouseTime);

// The move's delta limited so every selected event stays within [0, length].
float LimitMoveDelta(const std::vector<SyncEvent>& events, const std::vector<int>& selected, float delta,
                     float length);

// A marquee released over [t0, t1] (seconds, either order) that spanned more
// than 5 px selects every event overlapping it (grown to linked groups unless
// keepAlone); a narrower one clears the selection.
void EndEventsMarquee(UIState& ui, const std::vector<SyncEvent>& events, float t0, float t1, bool wide,
                      bool keepAlone);
