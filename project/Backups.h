#pragma once
// Numbered backups of a project beside it ("Backups", number 1 the newest),
// and the file times recovery compares.
#include <ctime>
#include <string>
#include <string_view>

#include "core/FileUtil.h"

inline constexpr int kBackupCount = 10;
inline constexpr const char* kBackupFolderName = "Backups";
inline constexpr const char* kRecoveredCopySuffix = "-recovered.qxproj";
// Room left after a backup's name when its stem is cut; kept as it is so that
// stored backups keep their names.
inline constexpr size_t kTempSuffixBytes = 4;

std::string BackupFolder(const std::string& projectPath);
// "<stem>.backup<n>.qxproj" in the backup folder. A stem too long for the
// file system is cut at a character boundary (the same cut for every number),
// so the number, the extension and a writer's ".tmp" always fit.
std::string BackupPath(const std::string& projectPath, int n);
// Frees number 1: moves the backups from number 1 up to the first free
// number (at most count + 1) one number up; deletes nothing.
void RotateBackups(const std::string& projectPath, int count);
// Writes bytes as backup 1: first into a committed temporary file, and only
// then rotates and moves it into place, so a failed write leaves every backup
// where it was; the one pushed past count is deleted last.
bool WriteNewestBackup(const std::string& projectPath, std::string_view bytes);
// The lowest-numbered backup there is, which is the newest (a save killed
// between rotating and moving leaves number 1 missing); empty when none.
std::string NewestBackupPath(const std::string& projectPath);
bool NewerBackupExists(const std::string& projectPath);
// The crash-recovery copy of a backup: its stem plus "-recovered.qxproj", beside it.
std::string RecoveredBackupCopyPath(const std::string& backupPath);

// Last-write time in calendar seconds; false when it cannot be read.
bool FileWriteTime(const std::string& path, std::time_t* when);
// Local time of day "%H:%M" of the last write; empty when unreadable.
std::string FileWriteClockText(const std::string& path);
// The last write in local time through a strftime format; empty when unreadable.
std::string FileWriteTimeText(const std::string& path, const char* format);
