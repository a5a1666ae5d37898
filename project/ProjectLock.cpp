#include "project/ProjectLock.h"

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "platform/FileCopy.h"
#include "project/RecoveryPath.h"
#include "project/UserFolders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <signal.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kLockLineBuffer = 512;

// One mutex for the held lock path and the id cache: the interface thread and
// the auto-save thread both write locks, and must agree on one id.
std::mutex gLockMutex;
std::string gHeldLockPath;
std::string gInstallId;

bool IsValidInstallId(const std::string& id) {
    if (id.size() != kInstallIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string InstallIdLocked() {
    if (!gInstallId.empty()) return gInstallId;
    std::string folder = AppDataFolder();
    std::string file = folder.empty() ? std::string() : folder + "/" + kInstallIdFileName;
    if (!file.empty()) {
        if (Platform::FileHandle f; Platform::OpenRegularFile(file.c_str(), &f, nullptr)) {
            char line[64] = {};
            const int64_t got = Platform::ReadFileAt(f, line, sizeof line - 1, 0);
            std::string id(line, got > 0 ? size_t(got) : 0);
            id = id.substr(0, id.find('\n'));
            if (!id.empty() && id.back() == '\r') id.pop_back();
            if (IsValidInstallId(id)) gInstallId = id;
        }
    }
    if (gInstallId.empty()) {
        gInstallId = RandomHex16();
        if (!file.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            WriteFileAtomically(file, gInstallId + "\n");
        }
    }
    return gInstallId;
}

std::string LockText(const std::string& installId) {
    char pidLine[32];
    std::snprintf(pidLine, sizeof pidLine, "pid=%d\n", static_cast<int>(getpid()));
    return std::string(pidLine) + "install=" + installId + "\n";
}

// Only a regular file is read, and without waiting: a FIFO planted under a
// lock name in a shared folder would otherwise hold the open forever.
FILE* OpenLockFile(const std::string& path) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return nullptr;
    FILE* f = ::fdopen(file.fd, "rb");
    if (f) file.fd = -1;  // the stream owns it now
    return f;
}

bool ProcessIsRunning(long pid) {
    if (pid <= 0 || pid > INT_MAX) return false;
    if (kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

}  // namespace

std::string LockFilePath(const std::string& path) { return path + ".lock"; }

int CheckProjectLock(const std::string& path) {
    FILE* f = OpenLockFile(LockFilePath(path));
    if (!f) return kLockFree;
    long pid = 0;
    std::string install, host;
    char buffer[kLockLineBuffer];
    while (std::fgets(buffer, sizeof buffer, f)) {
        size_t n = std::strlen(buffer);
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
        if (n >= 4 && std::strncmp(buffer, "pid=", 4) == 0) {
            pid = std::strtol(buffer + 4, nullptr, 10);
        } else if (n >= 8 && std::strncmp(buffer, "install=", 8) == 0) {
            install.assign(buffer + 8, n - 8);
        } else if (n >= 5 && std::strncmp(buffer, "host=", 5) == 0) {
            host.assign(buffer + 5, n - 5);
        }
    }
    std::fclose(f);

    bool same = false;
    if (!install.empty()) {
        same = install == InstallId();
    } else if (!host.empty()) {
        same = host == ComputerName();
    } else {
        return kLockStale;  // names neither an installation nor a host
    }
    if (!same) return kLockOpenElsewhere;
    if (pid == static_cast<long>(getpid())) return kLockFree;
    if (ProcessIsRunning(pid)) return kLockOpenHere;
    return kLockStale;
}

void WriteProjectLock(const std::string& projectPath) {
    std::string lock = LockFilePath(projectPath);
    std::lock_guard<std::mutex> guard(gLockMutex);
    if (!gHeldLockPath.empty() && gHeldLockPath != lock) {
        std::error_code ec;
        std::filesystem::remove(gHeldLockPath, ec);
    }
    // Failures stay silent: the lock is advisory.
    WriteFileAtomically(lock, LockText(InstallIdLocked()));
    gHeldLockPath = lock;
}

void WriteRecoveryLock() {
    std::string recovery = RecoveryPath();
    if (recovery.empty()) return;
    WriteFileAtomically(LockFilePath(recovery), LockText(InstallId()));
}

void ReleaseProjectLock() {
    std::lock_guard<std::mutex> guard(gLockMutex);
    if (gHeldLockPath.empty()) return;
    std::error_code ec;
    std::filesystem::remove(gHeldLockPath, ec);
    gHeldLockPath.clear();
}

std::string HeldLockPath() {
    std::lock_guard<std::mutex> guard(gLockMutex);
    return gHeldLockPath;
}

std::string InstallId() {
    std::lock_guard<std::mutex> guard(gLockMutex);
    return InstallIdLocked();
}

namespace detail {
void ForgetInstallIdForTests() {
    std::lock_guard<std::mutex> guard(gLockMutex);
    gInstallId.clear();
}
}  // namespace detail
