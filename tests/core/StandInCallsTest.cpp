#include "core/StandInCalls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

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

// A worker (the variations export) notes its stand-in while the interface
// thread notes its own: no call is torn or lost from the bounded list.
TEST(StandInCallsTest, CallsFromSeveralThreadsAreNotedWhole) {
    StandInCalls().clear();
    std::vector<std::thread> threads;
    for (const char* name : {"frame", "worker", "export"})
        threads.emplace_back([name] {
            for (int i = 0; i < 20000; ++i) NoteStandInCall(name);
        });
    for (std::thread& t : threads) t.join();
    ASSERT_LE(StandInCalls().size(), 4096u);
    ASSERT_GE(StandInCalls().size(), 2048u);
    for (const std::string& call : StandInCalls())
        EXPECT_TRUE(call == "frame" || call == "worker" || call == "export") << call;
    StandInCalls().clear();
}
