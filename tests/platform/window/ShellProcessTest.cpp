// The real program under a virtual display: one borderless window starts
// with a fresh session log, a second start hands its project path over and
// exits 0 at once, a start without a path opens a window of its own, and
// SIGTERM ends a session in order.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Runs the program to its end with output into a file and the environment
// less the named variables; the exit status (-1 when it outlived the time,
// and was then killed) and what it wrote.
int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& unset, const fs::path& output,
             std::string* written, std::chrono::milliseconds limit);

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

int RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& unset, const fs::path& output,
             std::string* written, std::chrono::milliseconds limit) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(unset.begin(), unset.end(), name) == unset.end()) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TL_TESSALOOM_BIN;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -2;
    int code = WaitExit(pid, limit);
    if (code == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    *written = ReadAll(output);
    return code;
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
        // It ends by itself with success; the first window's log below shows it handed over
        // rather than opened its own. How fast is not asked here: a loaded machine may be slow.
        pid_t second = Start({arg});
        EXPECT_EQ(WaitExit(second, std::chrono::seconds(30)), 0) << arg;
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

    // An option the program does not know is a usage error, never a path
    // handed over, nor a window of its own.
    std::string said;
    EXPECT_EQ(RunToEnd({"-x", "/open"}, {}, root_ / "other.txt", &said, std::chrono::seconds(10)), 2);
    EXPECT_NE(said.find("unknown option \"-x\""), std::string::npos) << said;
    EXPECT_EQ(ReadAll(logs_ / "session.log").find("handed over /open"), std::string::npos);
    EXPECT_EQ(Stop(first), 0);
}

TEST_F(ShellProcessTest, TheVersionAndAnUnknownOptionAreAnsweredWithoutAWindow) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {{{"--version"}, 0, "Tessaloom 2"},
                 {{"--help"}, 0, "Usage: tessaloom"},
                 {{"--bogus", "a.qxproj"}, 2, "tessaloom: unknown option \"--bogus\"\nUsage: tessaloom"}};
    for (const Case& c : cases) {
        std::string said;
        EXPECT_EQ(RunToEnd(c.args, {}, root_ / "answer.txt", &said, std::chrono::seconds(10)), c.code) << c.args[0];
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    }
    EXPECT_FALSE(fs::exists(root_ / "run" / "tessaloom")) << "no instance started";
}

TEST_F(ShellProcessTest, WithoutADisplayItSaysSoAndEndsWithAnError) {
    std::string said;
    const int code = RunToEnd({}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, root_ / "nodisplay.txt", &said,
                              std::chrono::seconds(20));
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("there is no display"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(root_ / "home" / "Documents" / "Tessaloom")) << "no demo content written";
}

}  // namespace
