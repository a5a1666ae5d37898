#pragma once
// The undo step of a drag on the timeline.

// Taken at the press of a drag of events, a Clip layer's fade or edge, or a
// scene's edge: the drag's frames then edit with UndoStep::Continue, so the
// drag undoes as one step, even one that could move nothing.
void TakeDragUndoStep();
