#pragma once
// Moving events in time, their built layers and voices with them: the drag
// of the selection, the frame nudge, and the drag of an event's end.
#include <vector>

#include "core/SyncEvent.h"
#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// Where the event's sound starts: its sync point less its offset.
inline float EventStart(const SyncEvent& e) { return e.time - e.syncOffset; }

// The move's delta limited so every selected event stays within [0, length].
float LimitMoveDelta(const std::vector<SyncEvent>& events, const std::vector<int>& selected, float delta,
                     float length);

// Moves the events together by delta, limited so each stays within
// [0, length]; a move too small to see changes nothing. Layers follow and
// stale bus routings are mended.
EditResult MoveEvents(ProjectContext& ctx, const std::vector<int>& indices, float delta,
                      float length, UndoStep undo = UndoStep::Take);

// Moves each event by step on its own, held within [0, length]; a held
// event's layers move only as far as it did.
EditResult NudgeEvents(ProjectContext& ctx, const std::vector<int>& indices, float step,
                       float length, UndoStep undo = UndoStep::Take);

// Moves the event's end toward mouseTime (kept a frame after its start and
// inside the project, snapped to a frame); reachedTime is the new end. A Clip
// is trimmed within its source; any other event keeps its sync point's
// relative place. A Scatter event whose length changed is named in
// scatterOnRelease; any other event is unlocked.
EditResult DragEventEnd(ProjectContext& ctx, int idx, float mouseTime, UndoStep undo = UndoStep::Take);
