#include <gtest/gtest.h>

#include <string>

#include "platform/Spawn.h"

TEST(SpawnTest, ArgumentsReachTheProgramUninterpreted) {
    std::string out;
    int status = -1;
    ASSERT_TRUE(RunProgram({"printf", "%s|%s", "a; touch x $(id)", "'b c'"}, &out, &status));
    EXPECT_EQ(out, "a; touch x $(id)|'b c'");
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(RunProgram({"sh", "-c", "exit 3"}, nullptr, &status));
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(RunProgram({"no-such-program-tessaloom"}, &out));
    EXPECT_FALSE(RunProgram({}));
    EXPECT_FALSE(StartProgram({"no-such-program-tessaloom"}));
}

TEST(SpawnTest, ShellOpenGoesThroughTheHook) {
    std::string opened;
    GetShellOpenHook() = [&opened](const std::string& target) { opened = target; };
    ShellOpen("/films/Reel 1.mov");
    EXPECT_EQ(opened, "/films/Reel 1.mov");
    GetShellOpenHook() = nullptr;
}
