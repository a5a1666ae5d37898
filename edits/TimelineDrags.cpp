/*
 * Starts a timeline gesture by taking its one undo step.
 */
#include "edits/TimelineDrags.h"

#include "edits/ProjectContext.h"

bool TakeDragUndoStep(ProjectContext& ctx) { return BeginEdit(ctx, UndoStep::Take); }
