#pragma once
// Numbered backups of a project beside it ("Backups", number 1 the newest),
// and the file times recovery compares.
#include <ctime>
#include <string>

inline constexpr int kBackupCount = 10;
inline constexpr const char* kBackupFolderName = "Backups";
inline constexpr const char* kRecoveredCopySuffix = "-recovered.qxproj";
// The longest file name the file system takes, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;
// Writers put ".tmp" after a target's name while they write it.
inline constexpr size_t kTempSuffixBytes = 4;

std::string BackupFolder(const std::string& projectPath);
// "<stem>.backup<n>.qxproj" in the backup folder. A stem too long for the
// file system is cut at a character boundary (the same cut for every number),
// so the number, the extension and a writer's ".tmp" always fit.
std::string BackupPath(const std::string& projectPath, int n);
// Frees number 1: deletes number count and moves every other one up.
void RotateBackups(const std::string& projectPath, int count);
// Backup 1 exists (any kind of file).
bool NewerBackupExists(const std::string& projectPath);
// The crash-recovery copy of a backup: its stem plus "-recovered.qxproj", beside it.
std::string RecoveredBackupCopyPath(const std::string& backupPath);

// Last-write time in calendar seconds; false when it cannot be read.
bool FileWriteTime(const std::string& path, std::time_t* when);
// Local time of day "%H:%M" of the last write; empty when unreadable.
std::string FileWriteClockText(const std::string& path);
