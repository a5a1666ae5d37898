/*
 * Tests the project lock, the installation id and the recovery path against real files and real
 * processes. Lock files are short key=value texts: some tests write one by hand and compare the
 * verdict of CheckProjectLock, others let the program write the file and read it back. The
 * installation id ties these together, since it goes into a lock and decides whether a process id
 * found there can be judged on this machine. Id, recovery path and held lock are remembered per
 * process, so the fixture resets them around each test.
 */
#include "project/ProjectLock.h"
#include "project/RecoveryPath.h"
#include "project/UserFolders.h"

#include "UserFolderEnv.h"
#include "ProcessHelpers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

class ProjectLockTest : public UserFolderEnv {
protected:
    // The base class runs first because project_ is built from root_.
    void SetUp() override {
        UserFolderEnv::SetUp();
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        project_ = root_ + "/Reel 1.qxproj";
    }
    // The held lock belongs to the process, not to the fixture, so it is released here before the
    // base class undoes its environment.
    void TearDown() override {
        ReleaseProjectLock();
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        UserFolderEnv::TearDown();
    }
    void WriteLock(const std::string& text) { WriteFile(LockFilePath(project_), text); }
    std::string project_;
};

TEST_F(ProjectLockTest, VerdictsForEachKindOfHolder) {
    std::string me = InstallId();
    pid_t child = StartSleepingChild();
    ASSERT_GT(child, 0);
    pid_t ended = EndedProcessId();
    struct Case {
        std::string text;
        int verdict;
    };
    // The install line is weighed before the process id: a live child under a foreign id is open
    // elsewhere, not here. Without a usable install value, host is compared with COMPUTERNAME
    // instead, so this process's own pid with OTHER-BAY still counts as elsewhere. With neither
    // line, even a running pid is stale. Line ends may be CRLF.
    const Case cases[] = {
        {"pid=" + std::to_string(getpid()) + "\ninstall=" + me + "\n", kLockFree},
        {"pid=" + std::to_string(ended) + "\ninstall=" + me + "\n", kLockStale},
        {"pid=" + std::to_string(child) + "\ninstall=" + me + "\n", kLockOpenHere},
        {"pid=" + std::to_string(child) + "\r\ninstall=" + me + "\r\n", kLockOpenHere},
        {"pid=" + std::to_string(child) + "\ninstall=0123456789abcdef\n", kLockOpenElsewhere},
        {"pid=" + std::to_string(getpid()) + "\n", kLockStale},
        {"pid=\n", kLockStale},
        {"pid=abc\ninstall=" + me + "\n", kLockStale},
        {"pid=" + std::to_string(getpid()) + "\nhost=EDIT-BAY-2\n", kLockFree},
        {"pid=" + std::to_string(getpid()) + "\nhost=OTHER-BAY\n", kLockOpenElsewhere},
        {"pid=" + std::to_string(getpid()) + "\ninstall=\nhost=EDIT-BAY-2\n", kLockFree},
    };
    Set("COMPUTERNAME", "EDIT-BAY-2");
    for (const Case& c : cases) {
        WriteLock(c.text);
        EXPECT_EQ(CheckProjectLock(project_), c.verdict) << c.text;
    }
    // The child has to outlive the whole loop, as its rows expect a running process; waitpid then
    // reaps it so no zombie remains.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    fs::remove(LockFilePath(project_));
    EXPECT_EQ(CheckProjectLock(project_), kLockFree);
}

TEST_F(ProjectLockTest, InstallIdIsMadeOnceAndKept) {
    std::string id = InstallId();
    std::string file = AppDataFolder() + "/install_id";
    EXPECT_EQ(ReadFile(file), id + "\n");
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Dropping the remembered id forces the next call back to the file, so an equal result shows
    // that the id was really saved.
    detail::ForgetInstallIdForTests();
    EXPECT_EQ(InstallId(), id);

    // Near misses of the 16 lower-case hex digits: upper case, 15 digits, 17 digits, and a
    // trailing space. Each must be replaced by a new id, in the file too.
    const char* const bad[] = {"0123456789ABCDEF\n", "0123456789abcde\n", "0123456789abcdef0\n",
                               "0123456789abcdef \n"};
    for (const char* text : bad) {
        WriteFile(file, text);
        detail::ForgetInstallIdForTests();
        std::string fresh = InstallId();
        EXPECT_NE(fresh + "\n", std::string(text));
        EXPECT_EQ(fresh.size(), 16u);
        EXPECT_EQ(ReadFile(file), fresh + "\n") << text;
    }
}

// Two programs started together on a fresh installation: both released at
// once, each makes or reads the id, and they must agree, round after round.
TEST_F(ProjectLockTest, TwoProcessesStartingTogetherAgreeOnOneId) {
    const std::string file = AppDataFolder() + "/install_id";
    for (int round = 0; round < 20; ++round) {
        // Each round needs a missing file and a parent that has not called InstallId itself;
        // otherwise the forked children would inherit the remembered id and nothing would race.
        fs::remove(file);
        int start[2], ids[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(ids), 0);
        pid_t children[2];
        for (pid_t& pid : children) {
            pid = fork();
            if (pid == 0) {
                char go;
                // Both children block here until the parent writes two bytes, one for each.
                if (read(start[0], &go, 1) != 1) _exit(1);
                std::string id = InstallId();
                // _exit keeps the child from running the test program's exit handlers. The short
                // write to the pipe is atomic, so two ids cannot interleave.
                _exit(write(ids[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 1);
            }
            ASSERT_GT(pid, 0);
        }
        ASSERT_EQ(write(start[1], "gg", 2), 2);
        std::string seen[2];
        // Ids arrive in the order the children finish, which is harmless because they are only
        // compared with each other.
        for (std::string& id : seen) {
            char buffer[kInstallIdLength];
            ASSERT_EQ(read(ids[0], buffer, sizeof buffer), static_cast<ssize_t>(sizeof buffer));
            id.assign(buffer, sizeof buffer);
        }
        for (pid_t pid : children) waitpid(pid, nullptr, 0);
        for (int fd : {start[0], start[1], ids[0], ids[1]}) close(fd);
        EXPECT_EQ(seen[0], seen[1]) << round;
        EXPECT_EQ(ReadFile(file), seen[0] + "\n") << round;
    }
}

TEST_F(ProjectLockTest, NoAppDataFolderMakesAnIdThatIsNotSaved) {
    // Lists everything under root_ and the top level of the working directory, where a file with a
    // badly formed path might land. Sorting is needed because directory iteration has no fixed
    // order.
    auto everything = [&] {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(root_)) paths.push_back(e.path().string());
        for (const auto& e : fs::directory_iterator(fs::current_path())) paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const std::vector<std::string> before = everything();
    Unset("APPDATA");
    Unset("USERPROFILE");
    Unset("HOME");
    std::string id = InstallId();
    EXPECT_EQ(id.size(), 16u);
    // With no file to read back, the same id can only come from memory.
    EXPECT_EQ(InstallId(), id);
    EXPECT_EQ(everything(), before);
}

TEST_F(ProjectLockTest, HeldLockFollowsSaveAsAndIsReleased) {
    WriteProjectLock(project_);
    std::string expected = "pid=" + std::to_string(getpid()) + "\ninstall=" + InstallId() + "\n";
    EXPECT_EQ(ReadFile(LockFilePath(project_)), expected);
    EXPECT_EQ(HeldLockPath(), LockFilePath(project_));
    WriteProjectLock(project_);  // same path: rewritten in place
    EXPECT_EQ(ReadFile(LockFilePath(project_)), expected);

    std::string renamed = root_ + "/Reel 2.qxproj";
    // Locking a second path drops the first lock, so a process holds one project lock at a time.
    WriteProjectLock(renamed);
    EXPECT_FALSE(fs::exists(LockFilePath(project_)));
    EXPECT_TRUE(fs::exists(LockFilePath(renamed)));
    EXPECT_EQ(CheckProjectLock(renamed), kLockFree);

    ReleaseProjectLock();
    EXPECT_FALSE(fs::exists(LockFilePath(renamed)));
    EXPECT_EQ(HeldLockPath(), "");
    ReleaseProjectLock();  // nothing held: nothing happens

    // A lock that cannot be written still becomes the held lock.
    std::string unwritable = root_ + "/no/such/folder/x.qxproj";
    // This path is still held when the test ends, so TearDown also covers releasing it.
    WriteProjectLock(unwritable);
    EXPECT_EQ(HeldLockPath(), LockFilePath(unwritable));
}

TEST_F(ProjectLockTest, RecoveryLockSitsBesideTheRecoveryFile) {
    std::string recovery = RecoveryPath();
    EXPECT_EQ(recovery, AppDataFolder() + "/Recovery/Untitled.recovery.qxproj");
    WriteRecoveryLock();
    EXPECT_EQ(CheckProjectLock(recovery), kLockFree);
    EXPECT_EQ(HeldLockPath(), "");  // not the held lock
}

TEST_F(ProjectLockTest, RecoveryPathOfASecondWindowCarriesItsProcessId) {
    pid_t child = StartSleepingChild();
    ASSERT_GT(child, 0);
    std::string folder = AppDataFolder() + "/Recovery";
    fs::create_directories(folder);
    // The lock must exist before RecoveryPath is first called, since the answer is remembered. A
    // running holder from the same installation makes the usual name taken, so a process with id
    // 4321 would get Untitled-4321.recovery.qxproj.
    WriteFile(folder + "/Untitled.recovery.qxproj.lock",
             "pid=" + std::to_string(child) + "\ninstall=" + InstallId() + "\n");
    EXPECT_EQ(RecoveryPath(), folder + "/Untitled-" + std::to_string(getpid()) + ".recovery.qxproj");
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A lock name taken by something that is not a file (here a FIFO planted in
// a shared folder) never holds up the open that checks it.
TEST_F(ProjectLockTest, LockThatIsNoFileIsNoLock) {
    const std::string lock = LockFilePath(project_);
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    // A plain read-only open of a FIFO blocks until a writer appears, so the check runs on another
    // thread and the test can time out.
    auto verdict = std::async(std::launch::async, [this] { return CheckProjectLock(project_); });
    if (verdict.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Release the waiting open so the test can end.
        int fd = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "the lock check waited for a writer";
    }
    EXPECT_EQ(verdict.get(), kLockFree);
}
