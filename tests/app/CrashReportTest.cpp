// Crash reports and the session log, each in a child process that really
// faults or really redirects its output.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CrashReport.h"
#include "app/SessionLog.h"
#include "platform/Spawn.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The order of the entries is unspecified, so use the result for its size, or its first element
// only when there is just one.
std::vector<fs::path> Reports(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

// Runs body in a child whose output goes to a session log in logs; its exit status.
template <typename Body>
int InChild(const fs::path& logs, Body body) {
    // Text still buffered at the fork would exist in both processes, and the child would write the
    // copy into its log.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // 90 marks a child that could not take the session log, which keeps it apart from a crash
        // exit and from success.
        if (!SessionLogIn(logs.string())) _exit(90);
        body();
        fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the test program. It
        // also skips stdio's own flush, hence the fflush before it.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A real SIGSEGV at address 0 in every build: the sanitizer build's null-store
// check would otherwise end the child first, with its own exit code.
__attribute__((no_sanitize("undefined"))) void Fault() {
    // volatile keeps the compiler from dropping the store, which has no visible result.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

std::atomic<bool> gSaved{false};
// Reports a successful save, for which the first test expects a sentence in the crash message.
bool FakeSave() {
    gSaved = true;
    return true;
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, not a string
        // literal.
        std::string tmpl = (fs::temp_directory_path() / "tl-crash-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        fs::create_directories(root_ / "Logs");
        fs::create_directories(root_ / "Crashes");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(CrashReportTest, FaultingChildWritesOneReportOneLineAndExitsThree) {
    fs::path crashes = root_ / "Crashes";
    fs::path message = root_ / "message.txt";
    int status = InChild(root_ / "Logs", [&] {
        CrashHooks hooks;
        hooks.autoSave = &FakeSave;
        // The lambda captures nothing, so the path of the message file reaches it through the
        // environment variable set below.
        hooks.showMessage = [](const char* text) {
            std::ofstream(getenv("TL_CRASH_MESSAGE")) << text;
        };
        setenv("TL_CRASH_MESSAGE", message.c_str(), 1);
        InstallCrashHandlers(crashes.string(), hooks);
        printf("[Test] before the fault\n");
        Fault();
    });
    // The handler must end the child with an ordinary exit. A child killed by the signal itself
    // would fail here, before its exit code is looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
    std::vector<fs::path> reports = Reports(crashes);
    ASSERT_EQ(reports.size(), 1u);
    std::string name = reports[0].filename().string();
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(name.rfind("Tessaloom-", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    std::string report = ReadAll(reports[0]);
    EXPECT_NE(report.find("cause: fatal signal\nsignal: 11 (SIGSEGV)\naddress: 0x0\n"), std::string::npos);
    EXPECT_NE(report.find("backtrace:\n"), std::string::npos);
    std::string log = ReadAll(root_ / "Logs" / kSessionLogName);
    EXPECT_EQ(Count(log, "[Crash] "), 1);
    EXPECT_NE(log.find("[Crash] fatal signal SIGSEGV at 0x0\n"), std::string::npos);
    std::string shown = ReadAll(message);
    EXPECT_NE(shown.find("Your unsaved work was written to its auto-save"), std::string::npos);
    EXPECT_NE(shown.find(reports[0].string()), std::string::npos);
}

TEST_F(CrashReportTest, TwoFaultingThreadsGiveOneReport) {
    fs::path crashes = root_ / "Crashes";
    int status = InChild(root_ / "Logs", [&] {
        InstallCrashHandlers(crashes.string(), CrashHooks{});
        // The barrier releases both threads together, so their faults come as close in time as
        // possible and compete for the one report.
        pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, nullptr, 2);
        std::thread other([&] {
            pthread_barrier_wait(&barrier);
            Fault();
        });
        pthread_barrier_wait(&barrier);
        Fault();
        other.join();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
    EXPECT_EQ(Reports(crashes).size(), 1u);
    EXPECT_EQ(Count(ReadAll(root_ / "Logs" / kSessionLogName), "[Crash] "), 1);
}

TEST_F(CrashReportTest, UncaughtExceptionIsReportedAsTerminate) {
    fs::path crashes = root_ / "Crashes";
    int status = InChild(root_ / "Logs", [&] {
        InstallCrashHandlers(crashes.string(), CrashHooks{});
        // An exception that leaves a thread's function calls std::terminate. Thrown directly in
        // the body, it could be caught by GoogleTest frames, which the forked child still has on
        // its stack.
        std::thread([] { throw 1; }).join();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
    EXPECT_NE(ReadAll(root_ / "Logs" / kSessionLogName).find("[Crash] std::terminate (uncaught C++ exception)\n"),
              std::string::npos);
}

TEST_F(CrashReportTest, WithoutACrashFolderNothingIsWrittenAndNothingClaimed) {
    int status = InChild(root_ / "Logs", [&] {
        // An empty folder means no report file, but the log line and the exit code are still
        // expected.
        InstallCrashHandlers("", CrashHooks{});
        abort();
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCrashExitCode);
    EXPECT_TRUE(Reports(root_ / "Crashes").empty());
    EXPECT_NE(ReadAll(root_ / "Logs" / kSessionLogName).find("[Crash] abort (uncaught exception or fatal error)\n"),
              std::string::npos);
    // With no save and no report path, the message must mention neither.
    EXPECT_EQ(CrashMessageText(false, ""), "Tessaloom has stopped because of an internal error.\n\n");
}

TEST(CrashReportNameTest, NamedByLocalTimeAndProcess) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March and the date reads 20270307.
    t.tm_year = 2027 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    EXPECT_EQ(CrashReportName(t, 4242), "Tessaloom-20270307-090503-4242.txt");
}

TEST_F(CrashReportTest, SecondStartKeepsTheFirstLogAsPrevious) {
    fs::path logs = root_ / "Logs";
    // The raw wait status is 0 only for a normal exit with code 0, so this also proves that the
    // log was opened.
    ASSERT_EQ(InChild(logs, [] { printf("[Test] first run\n"); }), 0);
    ASSERT_EQ(InChild(logs, [] { fprintf(stderr, "[Test] second run\n"); printf("[Test] after\n"); }), 0);
    std::string current = ReadAll(logs / kSessionLogName);
    std::string previous = ReadAll(logs / kPreviousSessionLogName);
    EXPECT_EQ(current.rfind("[Session] Tessaloom ", 0), 0u);
    EXPECT_EQ(previous.rfind("[Session] Tessaloom ", 0), 0u);
    EXPECT_NE(previous.find("[Test] first run\n"), std::string::npos);
    // Both streams end up in the log, neither over the other.
    EXPECT_NE(current.find("[Test] second run\n"), std::string::npos);
    EXPECT_NE(current.find("[Test] after\n"), std::string::npos);
}

TEST_F(CrashReportTest, LogOfARunningSessionIsLeftAlone) {
    fs::path logs = root_ / "Logs";
    // The pipe tells the parent when the first child has finished opening its log. Without it the
    // second start could come first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t running = fork();
    if (running == 0) {
        SessionLogIn(logs.string());
        char byte = 1;
        (void)!write(ready[1], &byte, 1);
        // Keeps the process, and with it the log, in use until the parent kills it.
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    std::string before = ReadAll(logs / kSessionLogName);
    // A wait status holds the exit code in its second byte, so 90 << 8 is the exit with 90 from
    // InChild.
    EXPECT_EQ(InChild(logs, [] {}), 90 << 8);   // the second start keeps its own output
    EXPECT_EQ(ReadAll(logs / kSessionLogName), before);
    EXPECT_FALSE(fs::exists(logs / kPreviousSessionLogName));
    kill(running, SIGKILL);
    // Reaps the killed child so that no zombie is left behind.
    waitpid(running, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(CrashReportTest, AProgramStartedFromTheSessionLeavesTheNextStartItsLog) {
    fs::path logs = root_ / "Logs";
    // The shell writes its own process id and then becomes sleep through exec. The id stays the
    // same, so the kill at the end hits the sleeping program.
    const fs::path pidFile = root_ / "started.pid";
    // The started program outlives the session, as a browser opened by xdg-open does.
    const std::string script = "echo $$ > '" + pidFile.string() + "'; exec sleep 20";
    EXPECT_EQ(InChild(logs, [&] { StartProgram({"sh", "-c", script}); }), 0);
    // The session may end before the shell has written its id, so this polls for up to 400 times 5
    // ms, or 2 seconds.
    for (int i = 0; i < 400 && ReadAll(pidFile).empty(); ++i) usleep(5000);
    const std::string started = ReadAll(pidFile);
    ASSERT_FALSE(started.empty());
    // The started program is still running here. If it had inherited a hold on the log, this start
    // would end with 90 instead of 0.
    EXPECT_EQ(InChild(logs, [] { std::printf("[Test] next start\n"); }), 0);
    EXPECT_NE(ReadAll(logs / kSessionLogName).find("[Test] next start\n"), std::string::npos);
    // stoi stops at the newline that echo wrote after the number.
    kill(std::stoi(started), SIGKILL);
}

}  // namespace
