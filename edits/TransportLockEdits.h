#pragma once
// The transport bar's lock button: every lock lifted with a mark to put it
// back, or the marked events locked again.
#include <vector>

#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;
struct SyncEvent;

// "Unlock all" while events are locked, "Lock again" while events unlocked
// by it wait, else nothing. Marks on events locked again since are dropped
// first.
enum class LockAction { None, UnlockAll, LockAgain };
LockAction LockActionFor(std::vector<SyncEvent>& events);
// The action applied to the project's events; None changes nothing.
EditResult ApplyLockAction(ProjectContext& ctx, LockAction action, UndoStep undo = UndoStep::Take);
