#include "project/Backups.h"

#include <filesystem>
#include <system_error>

#include "core/EventOps.h"
#include "core/TextUtil.h"
#include "core/FileUtil.h"
#include "project/ProjectPaths.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDelta1601 = 11644473600;

std::string BackupSuffix(int n) { return ".backup" + std::to_string(n) + kProjectExtension; }

}  // namespace

std::string BackupFolder(const std::string& projectPath) {
    return (fs::path(projectPath).parent_path() / kBackupFolderName).string();
}

std::string BackupPath(const std::string& projectPath, int n) {
    const size_t room = kMaxFileNameBytes - kTempSuffixBytes - BackupSuffix(kBackupCount).size();
    std::string stem = CutUtf8(ProjectStem(projectPath), room);
    return (fs::path(BackupFolder(projectPath)) / (stem + BackupSuffix(n))).string();
}

void RotateBackups(const std::string& projectPath, int count) {
    if (projectPath.empty() || count < 1) return;
    std::error_code ec;
    fs::create_directories(BackupFolder(projectPath), ec);
    // Only the run of backups that starts at number 1 moves up, into the first
    // free number (count + 1 when all are there): a gap left by an interrupted
    // save is filled, and nothing is deleted before the new backup is in place.
    int gap = 1;
    while (gap <= count && fs::exists(fs::symlink_status(BackupPath(projectPath, gap), ec))) ++gap;
    for (int n = gap; n >= 2; --n) {
        std::string from = BackupPath(projectPath, n - 1);
        std::string to = BackupPath(projectPath, n);
        fs::rename(from, to, ec);
        if (ec) {
            // Across volumes a rename cannot work; copy, then drop the old one.
            std::string bytes;
            if (ReadWholeFile(from, &bytes) && WriteFileAtomically(to, bytes)) fs::remove(from, ec);
        }
    }
}

bool WriteNewestBackup(const std::string& projectPath, std::string_view bytes) {
    if (projectPath.empty()) return false;
    std::error_code ec;
    fs::create_directories(BackupFolder(projectPath), ec);
    std::string target = BackupPath(projectPath, 1);
    std::string temp;
    if (!WriteCommittedTemp(target, bytes, &temp)) return false;
    RotateBackups(projectPath, kBackupCount);
    bool ok = ReplaceFileFromTemp(temp, target);
    // The oldest goes only once the newest is in place.
    if (ok) fs::remove(BackupPath(projectPath, kBackupCount + 1), ec);
    RemoveStaleTemps(target);
    return ok;
}

std::string NewestBackupPath(const std::string& projectPath) {
    if (projectPath.empty()) return {};
    // One past the count: a save killed before deleting the oldest leaves it.
    for (int n = 1; n <= kBackupCount + 1; ++n) {
        std::string path = BackupPath(projectPath, n);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return {};
}

bool NewerBackupExists(const std::string& projectPath) { return !NewestBackupPath(projectPath).empty(); }

std::string RecoveredBackupCopyPath(const std::string& backupPath) {
    fs::path p(backupPath);
    return (p.parent_path() / (ProjectStem(backupPath) + kRecoveredCopySuffix)).string();
}

bool FileWriteTime(const std::string& path, std::time_t* when) {
    int64_t size = -1, ticks = 0;
    if (!GetFileSizeAndTime(path, &size, &ticks)) return false;
    *when = static_cast<std::time_t>(ticks / kTicksPerSecond - kEpochDelta1601);
    return true;
}

std::string FileWriteClockText(const std::string& path) { return FileWriteTimeText(path, "%H:%M"); }

std::string FileWriteTimeText(const std::string& path, const char* format) {
    std::time_t when = 0;
    if (!FileWriteTime(path, &when)) return {};
    std::tm local{};
    if (!localtime_r(&when, &local)) return {};
    char text[64];
    if (std::strftime(text, sizeof text, format, &local) == 0) return {};
    return text;
}
