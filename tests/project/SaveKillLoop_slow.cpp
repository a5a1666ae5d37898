// Saves and auto-saves killed with SIGKILL at random moments, round after
// round: the project and every backup must still open, the newest backup is
// the one a crash offers, and no backup is ever lost.
#include "core/FileUtil.h"
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/ProjectFile.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"

#include "ProcessHelpers.h"
#include "UserFolderEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <time.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 200;
constexpr int kEventsPerDocument = 50;
constexpr int kMaxKillDelayMicroseconds = 150000;

// The save number a document carries in its description; -1 when the file
// does not open as a project.
long SaveNumber(const std::string& path) {
    ProjectModel model;
    ProjectReadResult r = ReadProjectFile(path, model);
    if (!r.ok || r.projectDescription.rfind("save ", 0) != 0) return -1;
    return std::stol(r.projectDescription.substr(5));
}

}  // namespace

class SaveKillLoop : public UserFolderEnv {};

TEST_F(SaveKillLoop, KilledSavesLoseNothing) {
    const std::string project = root_ + "/Reel/Reel.qxproj";
    fs::create_directories(root_ + "/Reel");
    ProjectModel model;
    model.events.resize(kEventsPerDocument);
    std::string description;
    ProjectSaveInputs in;
    in.model = &model;
    in.projectDescription = &description;
    description = "save 0";
    ASSERT_TRUE(WriteProjectFile(project, in));
    GetAutoSaveHooks().writeProject = [&](const std::string& target, std::string* text) {
        return WriteProjectFile(target, in, text);
    };

    std::mt19937 random(12345);
    int backupsBefore = 0;
    for (int round = 0; round < kRounds; ++round) {
        pid_t writer = fork();
        if (writer == 0) {
            // Every document this round writes is numbered after all earlier rounds'.
            for (long n = (round + 1) * 100000L;; ++n) {
                description = "save " + std::to_string(n);
                if (n % 3 == 0)
                    WriteProjectFile(project, in);
                else
                    AutoSave(project);
            }
        }
        ASSERT_GT(writer, 0);
        timespec pause{0, static_cast<long>(random() % kMaxKillDelayMicroseconds) * 1000};
        nanosleep(&pause, nullptr);
        StopChild(writer);

        ASSERT_GE(SaveNumber(project), 0) << "round " << round;
        long newer = -1;
        int backups = 0;
        for (int n = 1; n <= kBackupCount + 1; ++n) {
            std::string backup = BackupPath(project, n);
            if (!fs::exists(backup)) continue;
            long number = SaveNumber(backup);
            ASSERT_GE(number, 0) << backup << " round " << round;
            // Numbers run from the newest down.
            if (newer >= 0) { EXPECT_LT(number, newer) << backup << " round " << round; }
            newer = number;
            ++backups;
        }
        std::string offered = NewestBackupPath(project);
        if (backups > 0) {
            long newest = SaveNumber(offered);
            for (int n = 1; n <= kBackupCount + 1; ++n)
                if (fs::exists(BackupPath(project, n))) { EXPECT_GE(newest, SaveNumber(BackupPath(project, n))); }
        }
        EXPECT_GE(backups, std::min(backupsBefore, kBackupCount)) << "round " << round;
        backupsBefore = backups;
    }
    EXPECT_GE(backupsBefore, kBackupCount);
    GetAutoSaveHooks() = AutoSaveHooks{};
    ReleaseProjectLock();
}
