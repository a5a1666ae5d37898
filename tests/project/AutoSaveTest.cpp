/*
 * Checks automatic saving and what the next start recovers, on real files in a private folder. The
 * fixture replaces the project writer with one that writes "save 1", "save 2" and so on, so a
 * file's text tells which save made it. Saves then run directly, on the background thread or
 * through the crash hook, and the tests look at backups, recovery files and locks. Other windows
 * are played by child processes or by lock files naming a live or an ended process. Session, hooks
 * and remembered names are global to the process, so they are reset around each test.
 */
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/CrashRecovery.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"
#include "project/UserFolders.h"
#include "core/FileUtil.h"
#include "platform/FileSystem.h"

#include "UserFolderEnv.h"
#include "ProcessHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The text of a lock held by the given process of this installation. It has to match the program's
// own format byte for byte, since one test compares a real lock with it.
std::string LockOf(pid_t pid) { return "pid=" + std::to_string(pid) + "\ninstall=" + InstallId() + "\n"; }

// Fails each stage of a write, so not even the temporary file can be completed.
int FullDisk(const char*, Platform::detail::WriteStage) { return ENOSPC; }
// Lets the other stages pass (0 means no fault) and fails only the flush, after the data has been
// written.
int FailingFlush(const char*, Platform::detail::WriteStage stage) {
    return stage == Platform::detail::WriteStage::kSync ? EIO : 0;
}

// Counts back from the file clock's own now, so no conversion between clocks is needed.
void SetAge(const std::string& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

}  // namespace

// Gives each test a saved project, Reel.qxproj, a fresh session and a numbered writer. Tests reach
// untitled work by passing an empty path instead of project_.
class AutoSaveTest : public UserFolderEnv {
protected:
    // The base goes first because it provides root_. The install id and recovery path are then
    // forgotten, as they could still belong to the previous test's folder.
    void SetUp() override {
        UserFolderEnv::SetUp();
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        GetProjectSession() = ProjectSession{};
        AutoSaveHooks& hooks = GetAutoSaveHooks();
        // The number goes up before anything is written, so a failed save uses one up as well.
        hooks.writeProject = [this](const std::string& target, std::string* textOut) {
            std::string text = "save " + std::to_string(++saves_);
            if (textOut) {
                *textOut = text;
                // A caller that asks for the text gets only that; the target file is not written
                // here.
                return true;
            }
            return WriteFileAtomically(target, text);
        };
        // Without this a save could be passed over as having nothing to keep.
        hooks.hasUnsavedWork = [] { return true; };
        project_ = root_ + "/Reel/Reel.qxproj";
        fs::create_directories(root_ + "/Reel");
        WriteFile(project_, "project");
    }
    // The thread is joined before the hooks are reset, because the writer uses this fixture.
    // Taking the result keeps it from showing up in the next test.
    void TearDown() override {
        JoinAutoSaveThread();
        TakeAutoSaveResult();
        GetAutoSaveHooks() = AutoSaveHooks{};
        ReleaseProjectLock();
        GetProjectSession() = ProjectSession{};
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        UserFolderEnv::TearDown();
    }
    std::string Recovery() const { return root_ + "/roaming/Tessaloom/Recovery"; }

    // The number of the latest save; a forked child counts on in its own copy.
    int saves_ = 0;
    std::string project_;
};

// Backup 1 is the newest. After eleven saves slot n holds save 12 - n: slot 1 has save 11, slot 10
// has save 2, and save 1 is gone.
TEST_F(AutoSaveTest, ElevenAutoSavesKeepTenNewestFirst) {
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(AutoSave(project_));
    for (int n = 1; n <= kBackupCount; ++n)
        EXPECT_EQ(ReadFile(BackupPath(project_, n)), "save " + std::to_string(12 - n)) << n;
    EXPECT_FALSE(fs::exists(BackupPath(project_, 11)));
    // An automatic save leaves the project file itself alone, but it does take the project's lock.
    EXPECT_EQ(ReadFile(project_), "project");
    EXPECT_EQ(HeldLockPath(), LockFilePath(project_));
    EXPECT_TRUE(NewerBackupExists(project_));
}

TEST_F(AutoSaveTest, LongStemKeepsTenDistinctBackups) {
    // 245 bytes with two-byte characters, so a cut could split one.
    std::string stem = "a";
    while (stem.size() < 245) stem += "\xC3\xA9";
    // One byte plus 122 characters of two. With ".backup10.qxproj" the name would be 261 bytes,
    // over the 255 that common Linux file systems take, so the stem must be shortened.
    ASSERT_EQ(stem.size(), 245u);
    std::string folder = root_ + "/Long";
    fs::create_directories(folder);
    std::string project = folder + "/" + stem + ".qxproj";
    WriteFile(project, "project");

    std::set<std::string> names;
    for (int n = 1; n <= kBackupCount; ++n) {
        std::string name = fs::path(BackupPath(project, n)).filename().string();
        // The temporary name used while writing is longer than the final one and has to fit too.
        EXPECT_LE(name.size() + kTempSuffixBytes, kMaxFileNameBytes);
        EXPECT_NE(name.find(".backup" + std::to_string(n) + ".qxproj"), std::string::npos);
        // 0xC3 opens a two-byte character; standing last before ".backup" it would mean the cut
        // had split one.
        EXPECT_NE(static_cast<unsigned char>(name[name.find(".backup") - 1]), 0xC3u);
        // A set drops repeats, so ten entries prove that shortening never made two backups share a
        // name.
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 10u);

    for (int i = 0; i < 10; ++i) ASSERT_TRUE(AutoSave(project));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder + "/Backups"))
        if (entry.path().extension() == ".qxproj") ++files;
    EXPECT_EQ(files, 10);
    EXPECT_EQ(ReadFile(BackupPath(project, 1)), "save 10");
}

// A result can be taken once: the first call returns it and clears it, the second finds nothing.
TEST_F(AutoSaveTest, BackgroundSaveReportsOnce) {
    ASSERT_TRUE(StartBackgroundAutoSave(project_));
    JoinAutoSaveThread();
    EXPECT_FALSE(AutoSaveInFlight());
    EXPECT_EQ(TakeAutoSaveResult(), kAutoSaveSucceeded);
    EXPECT_EQ(TakeAutoSaveResult(), kAutoSaveNothing);
    EXPECT_EQ(ReadFile(BackupPath(project_, 1)), "save 1");

    // A full disk: the save fails, the result says so once, and the backup
    // written before is still there.
    Platform::detail::SetWriteFaultHookForTests(FullDisk);
    // Starting succeeds even on a full disk; the failure appears only in the result, once the
    // thread has ended.
    ASSERT_TRUE(StartBackgroundAutoSave(project_));
    JoinAutoSaveThread();
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    EXPECT_EQ(TakeAutoSaveResult(), kAutoSaveFailed);
    EXPECT_EQ(TakeAutoSaveResult(), kAutoSaveNothing);
    EXPECT_EQ(ReadFile(BackupPath(project_, 1)), "save 1");
}

// Guards the order of work in a save: the older backups may move only once the new file is known
// to be good.
TEST_F(AutoSaveTest, FailedSavesLeaveEveryBackupWhereItWas) {
    // Fills all ten slots, so a single wrong rotation would push "save 1" out of the last one.
    for (int i = 0; i < kBackupCount; ++i) ASSERT_TRUE(AutoSave(project_));
    auto backups = [&] {
        std::vector<std::string> texts;
        for (int n = 1; n <= kBackupCount; ++n) texts.push_back(ReadFile(BackupPath(project_, n)));
        return texts;
    };
    const std::vector<std::string> before = backups();
    ASSERT_EQ(before.back(), "save 1");
    // A full disk, then a device whose flush fails.
    for (Platform::detail::WriteFaultHook fault : {FullDisk, FailingFlush}) {
        Platform::detail::SetWriteFaultHookForTests(fault);
        // Each round fails one direct and one background save, twenty per fault, enough to empty
        // every slot if a failure rotated them.
        for (int i = 0; i < kBackupCount; ++i) {
            EXPECT_FALSE(AutoSave(project_));
            ASSERT_TRUE(StartBackgroundAutoSave(project_));
            JoinAutoSaveThread();
            EXPECT_EQ(TakeAutoSaveResult(), kAutoSaveFailed);
        }
        Platform::detail::SetWriteFaultHookForTests(nullptr);
        EXPECT_EQ(backups(), before);
        EXPECT_EQ(NewestBackupPath(project_), BackupPath(project_, 1));
    }
    // Counts files of any name, so a temporary file left behind by a failed save is noticed as
    // well.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(root_ + "/Reel/Backups")) entries += entry.is_regular_file();
    EXPECT_EQ(entries, kBackupCount);
}

TEST_F(AutoSaveTest, NewestBackupIsTheLowestNumberThere) {
    EXPECT_EQ(NewestBackupPath(project_), "");
    EXPECT_FALSE(NewerBackupExists(project_));
    ASSERT_TRUE(AutoSave(project_));
    ASSERT_TRUE(AutoSave(project_));
    // A save killed after rotating, before its new file moved into place.
    RotateBackups(project_, kBackupCount);
    // Rotating moved "save 2" from slot 1 to slot 2 and left slot 1 empty, so the search must go
    // on past a gap.
    EXPECT_EQ(NewestBackupPath(project_), BackupPath(project_, 2));
    EXPECT_EQ(ReadFile(NewestBackupPath(project_)), "save 2");
    EXPECT_TRUE(NewerBackupExists(project_));
}

// An empty project path stands for work never saved; it gets one recovery file with a lock beside
// it instead of numbered backups.
TEST_F(AutoSaveTest, UntitledWorkGoesToTheRecoveryFile) {
    ASSERT_TRUE(AutoSave(""));
    std::string recovery = Recovery() + "/Untitled.recovery.qxproj";
    EXPECT_EQ(RecoveryPath(), recovery);
    EXPECT_EQ(ReadFile(recovery), "save 1");
    EXPECT_TRUE(fs::exists(LockFilePath(recovery)));

    RemoveRecoveryFiles();
    EXPECT_FALSE(fs::exists(recovery));
    EXPECT_FALSE(fs::exists(LockFilePath(recovery)));
}

// A live child holds the lock on the usual name, so this process has to fall back to a name with
// its own process id.
TEST_F(AutoSaveTest, SecondWindowTakesItsOwnRecoveryFile) {
    pid_t child = StartSleepingChild();
    ASSERT_GT(child, 0);
    fs::create_directories(Recovery());
    WriteFile(LockFilePath(Recovery() + "/Untitled.recovery.qxproj"), LockOf(child));
    std::string own = RecoveryPath();
    bool saved = AutoSave("");
    // Path and save are both done while the child lives. It is stopped before the first assertion
    // that follows, so a failure cannot leave it running.
    StopChild(child);
    EXPECT_EQ(own, Recovery() + "/Untitled-" + std::to_string(getpid()) + ".recovery.qxproj");
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadFile(own), "save 1");
    EXPECT_FALSE(fs::exists(Recovery() + "/Untitled.recovery.qxproj"));
}

// Two untitled windows started together, neither saved yet: each claims its
// own recovery name. A is then killed, B quits normally; A's work is still
// there for the next start to offer.
TEST_F(AutoSaveTest, TwoUntitledWindowsNeverShareARecoveryFile) {
    // Called before the fork so that both children inherit one install id instead of each working
    // it out.
    InstallId();
    // One pipe releases the children, one brings their chosen names back, and one tells a child to
    // quit normally.
    int start[2], names[2], quit[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(names), 0);
    ASSERT_EQ(pipe(quit), 0);
    pid_t windows[2];
    for (pid_t& pid : windows) {
        pid = fork();
        if (pid == 0) {
            char go;
            // Both children wait here for one byte each, so they choose their names at nearly the
            // same moment.
            if (read(start[0], &go, 1) != 1) _exit(1);
            std::string name = RecoveryPath();
            bool saved = AutoSave("");
            // A fixed length lets the parent read whole records, and pipe writes this small are
            // atomic, so the two names cannot mix.
            name.resize(255, ' ');
            if (!saved || write(names[1], name.data(), name.size()) != 255) _exit(1);
            if (read(quit[0], &go, 1) == 1) RemoveRecoveryFiles();
            // Leaves without running the fixture's TearDown, which the parent still has to do for
            // the shared folder.
            _exit(0);
        }
        ASSERT_GT(pid, 0);
    }
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    std::set<std::string> chosen;
    for (int i = 0; i < 2; ++i) {
        char name[255];
        ASSERT_EQ(read(names[0], name, sizeof name), 255);
        // Cuts the padding off again, up to the last character that is not a space.
        chosen.insert(std::string(name, sizeof name).substr(0, std::string(name, 255).find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(chosen.size(), 2u);
    // The first child is ended before the quit byte is written, so only the second can read it and
    // remove its files.
    StopChild(windows[0]);
    ASSERT_EQ(write(quit[1], "q", 1), 1);
    int status = 0;
    // Waits until the second window has finished removing its files, so the search below sees the
    // final state.
    waitpid(windows[1], &status, 0);
    for (int fd : {start[0], start[1], names[0], names[1], quit[0], quit[1]}) close(fd);

    // The next start offers the killed window's work.
    FindUnsavedRecovery(std::time(nullptr));
    ASSERT_FALSE(GetProjectSession().recoveryOffer.file.empty());
    // Each child began counting from 0, so the surviving file says "save 1".
    EXPECT_EQ(ReadFile(GetProjectSession().recoveryOffer.file), "save 1");
}

TEST_F(AutoSaveTest, CrashHookSavesWithoutTouchingLocks) {
    // No name was claimed yet: the crash save takes this process's own name
    // (which the next start recovers) and claims nothing.
    EXPECT_TRUE(AutoSaveOnCrash());
    std::string own = Recovery() + "/Untitled-" + std::to_string(getpid()) + ".recovery.qxproj";
    EXPECT_EQ(ReadFile(own), "save 1");
    EXPECT_FALSE(fs::exists(LockFilePath(own)));
    EXPECT_FALSE(fs::exists(LockFilePath(Recovery() + "/Untitled.recovery.qxproj")));

    // Once a name is chosen the crash save uses it, still without touching its lock.
    std::string chosen = RecoveryPath();
    // RecoveryPath has claimed the name and written its lock; the text is kept to show that the
    // crash save leaves it unchanged.
    std::string lock = ReadFile(LockFilePath(chosen));
    EXPECT_TRUE(AutoSaveOnCrash());
    EXPECT_EQ(ReadFile(chosen), "save 2");
    EXPECT_EQ(ReadFile(LockFilePath(chosen)), lock);
}

TEST_F(AutoSaveTest, LeftoverSessionBecomesAnOfferedCopy) {
    fs::create_directories(Recovery());
    std::string leftover = Recovery() + "/Untitled.recovery.qxproj";
    WriteFile(leftover, "unsaved");
    // The lock names a process that no longer runs, which marks the file as left over rather than
    // in use.
    WriteFile(LockFilePath(leftover), LockOf(EndedProcessId()));
    // Taken once and used for both the search and the expected name, since the copy's name is
    // built from the time.
    std::time_t now = std::time(nullptr);
    FindUnsavedRecovery(now);

    std::string copy = RecoveredCopyPath(Recovery(), now, "");
    EXPECT_FALSE(fs::exists(leftover));
    // The name, and its lock, are this window's now.
    EXPECT_EQ(RecoveryPath(), leftover);
    // The old lock was replaced, not merely removed: it now names this process.
    EXPECT_EQ(ReadFile(LockFilePath(leftover)), LockOf(getpid()));
    EXPECT_EQ(ReadFile(copy), "unsaved");
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, copy);
    EXPECT_TRUE(GetProjectSession().recoveryOffer.projectPath.empty());
    EXPECT_NE(fs::path(copy).filename().string().find("Untitled.recovered-"), std::string::npos);

    // Turning the offer down deletes the copy and clears the session's entry.
    DiscardRecoveryOffer();
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(GetProjectSession().recoveryOffer.file.empty());
}

TEST_F(AutoSaveTest, OrphanedSessionsOfOtherWindowsKeepTheirProcessId) {
    fs::create_directories(Recovery());
    std::string orphan = Recovery() + "/Untitled-4242.recovery.qxproj";
    WriteFile(orphan, "other window");
    WriteFile(LockFilePath(orphan), LockOf(EndedProcessId()));
    WriteFile(orphan + ".tmp", "partial");
    std::time_t now = std::time(nullptr);
    FindUnsavedRecovery(now);

    // The number from the orphan's file name is passed on into the name of its copy.
    std::string copy = RecoveredCopyPath(Recovery(), now, "4242");
    EXPECT_EQ(ReadFile(copy), "other window");
    EXPECT_FALSE(fs::exists(LockFilePath(orphan)));
    // An unfinished temporary file is neither offered nor removed.
    EXPECT_EQ(ReadFile(orphan + ".tmp"), "partial");
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, copy);
}

TEST_F(AutoSaveTest, OldRecoveredCopiesExpire) {
    fs::create_directories(Recovery());
    std::string old = Recovery() + "/Untitled.recovered-20260101-000000.qxproj";
    std::string young = Recovery() + "/Untitled.recovered-20260102-000000.qxproj";
    WriteFile(old, "old");
    WriteFile(young, "young");
    // The file's modification time decides, not the date in its name: 31 days is too old, 29 is
    // kept and offered.
    SetAge(old, std::chrono::hours(24 * 31));
    SetAge(young, std::chrono::hours(24 * 29));
    FindUnsavedRecovery(std::time(nullptr));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, young);
}

TEST_F(AutoSaveTest, CrashBackupCopySitsBesideTheBackup) {
    std::string backup = BackupPath(project_, 1);
    EXPECT_EQ(RecoveredBackupCopyPath(backup), root_ + "/Reel/Backups/Reel.backup1-recovered.qxproj");
    // Only the length is checked, as the text depends on when the test runs; a file that does not
    // exist gives an empty text.
    EXPECT_TRUE(FileWriteClockText(project_).size() == 5);
    EXPECT_EQ(FileWriteClockText(root_ + "/none"), "");
}
