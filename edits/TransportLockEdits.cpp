/*
 * Works out what the lock button would do and carries it out, with relockPending on each event as
 * the memory between unlocking and locking again.
 */
#include "edits/TransportLockEdits.h"

#include "core/ProjectModel.h"
#include "edits/ProjectContext.h"

LockAction LockActionFor(std::vector<SyncEvent>& events) {
    bool anyLocked = false, anyMark = false;
    for (SyncEvent& e : events) {
        if (e.locked) e.relockPending = false;
        anyLocked = anyLocked || e.locked;
        anyMark = anyMark || e.relockPending;
    }
    // A lock outranks waiting marks: one locked event beside three marked ones still gives
    // UnlockAll.
    if (anyLocked) return LockAction::UnlockAll;
    return anyMark ? LockAction::LockAgain : LockAction::None;
}

EditResult ApplyLockAction(ProjectContext& ctx, LockAction action, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (action == LockAction::None) return {};
    if (!BeginEdit(ctx, undo)) return {};
    for (SyncEvent& e : model.events) {
        if (action == LockAction::UnlockAll) {
            // Overwrites older marks too, so an event already unlocked is not locked again later.
            e.relockPending = e.locked;
            e.locked = false;
        } else if (e.relockPending) {
            e.locked = true;
            e.relockPending = false;
        }
    }
    return ChangedResult();
}
