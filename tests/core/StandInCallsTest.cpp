#include "core/StandInCalls.h"

#include <gtest/gtest.h>

#include <string>

// A program left running calls stand-ins every frame: the list must stay
// bounded and still end with the newest calls.
TEST(StandInCallsTest, LongRunsKeepTheNewestCallsWithinABound) {
    StandInCalls().clear();
    for (int i = 0; i < 100000; ++i) NoteStandInCall(i % 2 ? "odd" : "even");
    NoteStandInCall("last");
    EXPECT_LE(StandInCalls().size(), 4096u);
    EXPECT_GE(StandInCalls().size(), 2048u);
    EXPECT_EQ(StandInCalls().back(), "last");
    EXPECT_EQ(StandInCalls()[StandInCalls().size() - 2], "odd");
    StandInCalls().clear();
}
