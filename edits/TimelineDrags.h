#pragma once
// The undo step of a drag on the timeline.

struct ProjectContext;

// Taken at the press of a drag of events, a Clip layer's fade or edge, or a
// scene's edge, and at the drop of a sound placed once its file is read: the
// edits that follow continue it (UndoStep::Continue), so the gesture undoes
// as one step, even one that could move nothing. False when the gate holds
// edits back: the drag then changes nothing.
bool TakeDragUndoStep(ProjectContext& ctx);
