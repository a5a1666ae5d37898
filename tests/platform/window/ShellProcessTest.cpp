// The real program under a virtual display: one borderless window starts
// with a fresh session log, a second start hands its project path over and
// exits 0 at once, a start without a path opens a window of its own, and
// SIGTERM ends a session in order.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/window/WindowTestSupport.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = TL_TESSALOOM_BIN;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit status within the time, or -1 (the process is then still running).
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ShellProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tl-shell-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        for (const char* sub : {"data", "run", "config", "home", "work"}) fs::create_directories(root_ / sub);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        for (const char* v : {"LOCALAPPDATA", "APPDATA", "USERPROFILE"}) unsetenv(v);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        logs_ = root_ / "data" / "Tessaloom" / "Logs";
    }
    void TearDown() override {
        for (pid_t pid : running_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    pid_t StartWindow(const std::vector<std::string>& args = {}) {
        pid_t pid = Start(args);
        if (pid > 0) running_.push_back(pid);
        return pid;
    }

    int Stop(pid_t pid) {
        kill(pid, SIGTERM);
        int code = WaitExit(pid, std::chrono::seconds(10));
        if (code != -1) running_.erase(std::find(running_.begin(), running_.end(), pid));
        return code;
    }

    fs::path root_, logs_;
    std::vector<pid_t> running_;
};

TEST_F(ShellProcessTest, SecondStartHandsItsPathOverAndExits) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display";
    pid_t first = StartWindow();
    ASSERT_GT(first, 0);
    fs::path socket = root_ / "run" / "tessaloom" / "instance.sock";
    ASSERT_TRUE(WaitFor([&] { return fs::exists(socket); }, std::chrono::seconds(20)));
    std::string log = ReadAll(logs_ / "session.log");
    EXPECT_EQ(log.rfind("[Session] Tessaloom ", 0), 0u) << log;

    fs::path project = root_ / "work" / "Reel 2.qxproj";
    for (const std::string& arg : {project.string(), std::string("Reel 2.qxproj")}) {
        pid_t second = Start({arg});
        auto start = Clock::now();
        EXPECT_EQ(WaitExit(second, std::chrono::seconds(5)), 0) << arg;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << arg;
    }
    // The first window's log, untouched by the second start.
    auto handOffs = [&] {
        std::string text = ReadAll(logs_ / "session.log");
        size_t first = text.find("handed over");
        return first != std::string::npos && text.find("handed over", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(handOffs,
                        std::chrono::seconds(5)));
    log = ReadAll(logs_ / "session.log");
    EXPECT_NE(log.find("[Session] another start handed over " + project.string() + "\n"), std::string::npos) << log;
    // A relative path is made absolute by the start that was given it.
    std::string relative = (fs::current_path() / "Reel 2.qxproj").string();
    EXPECT_NE(log.find("[Session] another start handed over " + relative + "\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(logs_ / "session.prev.log"));

    // Options are no path: that start opens a window of its own.
    pid_t other = StartWindow({"-x", "/open"});
    EXPECT_EQ(WaitExit(other, std::chrono::milliseconds(1500)), -1);
    EXPECT_EQ(Stop(other), 0);
    EXPECT_EQ(Stop(first), 0);
}

}  // namespace
