// The test process's own folders: settings land in its private home, never
// in the account's, and folders left by killed test processes are cleared.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/common/TestProcess.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;

namespace {

// An empty prefix matches nothing. A text shorter than the prefix is compared as it is and comes
// out unequal, without an exception.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// The pid of a child that has exited and been reaped.
pid_t EndedPid() {
    const pid_t child = fork();
    // _exit skips the exit handlers and the flushing of buffers inherited from the test process,
    // which would otherwise run a second time in the child.
    if (child == 0) _exit(0);
    int status = 0;
    // Until it is reaped, an ended child stays as a zombie and its pid still counts as existing.
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(TestProcessTest, SettingsGoToTheProcessOwnHomeAndTheAccountsStayUntouched) {
    const std::string home = testprocess::PrivateHome();
    ASSERT_FALSE(home.empty());
    // The pid in the name is what lets a later clean-up tell whether the folder's owner has ended.
    EXPECT_EQ(fs::path(home).filename().string(), testprocess::kHomePrefix + std::to_string(getpid()));
    EXPECT_EQ(std::getenv("HOME"), home);
    EXPECT_NE(testprocess::RealHome(), home);
    for (const std::string& folder : {AppDataFolder(), PrefsFolder(), LocalAppDataFolder(""), DocumentsFolder()}) {
        EXPECT_TRUE(StartsWith(folder, home + "/")) << folder;
        EXPECT_FALSE(StartsWith(folder, testprocess::RealConfigHome() + "/")) << folder;
        EXPECT_FALSE(StartsWith(folder, testprocess::RealDataHome() + "/")) << folder;
    }

    // A save lands in the private folder; the account's own prefs file, when
    // there is one, never receives it.
    const std::string marker = "/nowhere/marker-" + std::to_string(getpid()) + ".qxp";
    // The session is shared by the whole process, so it is copied here and put back right after
    // the save, which keeps the marker out of other tests.
    ProjectSession saved = GetProjectSession();
    GetProjectSession().recentProjects = {marker};
    SavePrefs();
    GetProjectSession() = saved;
    EXPECT_NE(libtest::ReadFile(PrefsFilePath()).find(marker), std::string::npos);
    const fs::path realPrefs = fs::path(testprocess::RealConfigHome()) / kProductFolderName / kPrefsFileName;
    // An account without a prefs file has nothing to compare, so the check is skipped.
    if (!testprocess::RealConfigHome().empty() && fs::exists(realPrefs)) {
        EXPECT_EQ(libtest::ReadFile(realPrefs.string()).find(marker), std::string::npos);
    }
    // The error_code form keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove(PrefsFilePath(), ec);
}

TEST(TestProcessTest, FoldersOfEndedProcessesAreClearedAndOthersStay) {
    libtest::TempDir temp;
    const std::string prefix = testprocess::kVideoClipsPrefix;
    const fs::path ended = temp.path / (prefix + std::to_string(EndedPid()));
    // The parent is another process that is still running, so its folder must survive just as this
    // process's own does.
    const fs::path parent = temp.path / (prefix + std::to_string(getppid()));
    const fs::path own = temp.path / (prefix + std::to_string(getpid()));
    // "notes" is not a pid, so the folder cannot be tied to an ended process and stays.
    const fs::path named = temp.path / (prefix + "notes");
    // Its owner has ended too, but the first call is given the other prefix and must leave it; the
    // second call removes it.
    const fs::path otherPrefix = temp.path / (testprocess::kHomePrefix + std::to_string(EndedPid()));
    // The inner folder means removal has to be recursive.
    for (const fs::path& p : {ended, parent, own, named, otherPrefix}) fs::create_directories(p / "inner");
    std::ofstream(ended / "inner" / "clip.mp4") << "x";

    testprocess::RemoveFoldersOfEndedProcesses(temp.path, prefix);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_TRUE(fs::exists(parent));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(named));
    EXPECT_TRUE(fs::exists(otherPrefix));
    testprocess::RemoveFoldersOfEndedProcesses(temp.path, testprocess::kHomePrefix);
    EXPECT_FALSE(fs::exists(otherPrefix));
}
