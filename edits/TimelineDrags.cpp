#include "edits/TimelineDrags.h"

#include "project/Undo.h"

void TakeDragUndoStep() { UndoHistory::Push(); }
