#pragma once
// Advisory lock files next to open projects, and the installation id that
// tells this installation's windows from other computers and accounts.
#include <string>

inline constexpr const char* kInstallIdFileName = "install_id";
inline constexpr size_t kInstallIdLength = 16;

// Verdicts of CheckProjectLock.
enum ProjectLockVerdict : int {
    kLockFree = 0,            // no lock, or this process's own
    kLockStale = 1,           // left behind by a window that has ended
    kLockOpenHere = 2,        // open in another running window of this installation
    kLockOpenElsewhere = 3,   // open on another computer or account
};

std::string LockFilePath(const std::string& path);
int CheckProjectLock(const std::string& path);
// Writes the project's lock and makes it the held lock (a previous held lock
// at another path is deleted first).
void WriteProjectLock(const std::string& projectPath);
void WriteRecoveryLock();
// Takes the lock of path for this process the moment a name is chosen: held
// on an open descriptor (so two windows starting together cannot both win)
// and written with this process's id. False when a running window holds it.
// A lock that cannot be made at all does not stand in the way (true).
bool ClaimLock(const std::string& path);
void ReleaseProjectLock();
std::string HeldLockPath();
// This installation's id, made once and kept in the application-data folder.
std::string InstallId();

namespace detail {
// Forgets the cached installation id so the next InstallId reads the file again.
void ForgetInstallIdForTests();
}  // namespace detail
