#pragma once
// The checks every row of an edit's table makes, on a state read as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edits/EditResult.h"
#include "edits/ProjectContext.h"

// The edit left `after` (or `before` when after is empty: nothing changes),
// said so in its result, took one undo step of the project when it changed
// something, and one undo brings `before` back.
template <typename ReadState>
void ExpectOneUndoableEdit(ProjectContext& ctx, const char* what, ReadState&& state, const std::vector<std::string>& before,
                           const std::vector<std::string>& after, const EditResult& result) {
    const bool changes = !after.empty();
    EXPECT_EQ(state(), changes ? after : before) << what;
    EXPECT_EQ(result.changed, changes) << what;
    EXPECT_EQ(ctx.history.undoStack.size(), changes ? 1u : 0u) << what;
    if (!changes) return;
    UndoLastStep(ctx);
    EXPECT_EQ(state(), before) << what;
}
