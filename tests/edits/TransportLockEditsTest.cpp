/*
 * Checks the lock button's two halves: choosing the action from the state of the events, then
 * applying it. Unlocking all marks the events it unlocked through relockPending, and locking again
 * locks just the marked ones and clears their marks. LockActionFor must run first, because its
 * answer is what ApplyLockAction is given and because it also drops stale marks.
 */
#include "edits/TransportLockEdits.h"

#include <gtest/gtest.h>

#include "tests/edits/EditFixture.h"

namespace {
class TransportLockEdits : public EditFixture {
protected:
    std::vector<bool> Locks() const {
        std::vector<bool> locks;
        for (const SyncEvent& e : ctx_->model.events) locks.push_back(e.locked);
        return locks;
    }
};

TEST_F(TransportLockEdits, UnlockAllMarksThenLockAgainRestoresOnlyTheMarked) {
    struct Case {
        // One entry for each event, so the four lists in a case must have the same length.
        std::vector<bool> locked, marked;
        LockAction action;
        std::vector<bool> wantLocked, wantMarked;
    } cases[] = {
        {{true, false, true}, {false, false, false}, LockAction::UnlockAll, {false, false, false}, {true, false, true}},
        {{false, false, false}, {true, false, true}, LockAction::LockAgain, {true, false, true}, {false, false, false}},
        // A lock set by hand since the unlock: its mark goes, the others still wait.
        {{false, true, false}, {true, true, false}, LockAction::UnlockAll, {false, false, false}, {false, true, false}},
        {{false, false}, {false, false}, LockAction::None, {false, false}, {false, false}},
    };
    for (const Case& c : cases) {
        Fresh();
        // All events sit at 1 s, since only their number matters here.
        AddEvents(std::vector<float>(c.locked.size(), 1.0f));
        for (size_t i = 0; i < c.locked.size(); ++i) {
            model().events[i].locked = c.locked[i];
            model().events[i].relockPending = c.marked[i];
        }
        // This call also edits the events: in the third case event 1 is both locked and marked and
        // loses its mark. The unlock then marks only event 1, so the older mark on event 0 is gone
        // as well.
        const LockAction action = LockActionFor(model().events);
        ASSERT_EQ(action, c.action);
        for (size_t i = 0; i < c.locked.size(); ++i) {
            if (c.locked[i]) {
                EXPECT_FALSE(model().events[i].relockPending) << "a locked event keeps no mark";
            }
        }
        const std::vector<bool> before = Locks();
        const EditResult result = ApplyLockAction(ctx(), action);
        const bool acts = c.action != LockAction::None;
        EXPECT_EQ(result.changed, acts);
        EXPECT_EQ(UndoDepth(), acts ? 1u : 0u);
        EXPECT_EQ(Locks(), c.wantLocked);
        for (size_t i = 0; i < c.wantMarked.size(); ++i) EXPECT_EQ(model().events[i].relockPending, c.wantMarked[i]) << i;
        // With nothing to do no step was taken, so there is nothing to undo.
        if (!acts) continue;
        UndoLastStep(ctx());
        EXPECT_EQ(Locks(), before);
    }
}
}  // namespace
