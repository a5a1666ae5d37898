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
#include <map>
#include <mutex>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kLockLineBuffer = 512;

// One mutex for the held lock path and the id cache: the interface thread and
// the auto-save thread both write locks, and must agree on one id.
std::mutex gLockMutex;
std::string gHeldLockPath;
std::string gInstallId;
// Lock files claimed by this process, each with the descriptor holding it.
std::mutex gClaimMutex;
std::map<std::string, int> gClaims;

bool IsValidInstallId(const std::string& id) {
    if (id.size() != kInstallIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The id in file, or empty when it holds none that is valid.
std::string ReadInstallId(const std::string& file) {
    std::string text;
    if (file.empty() || !ReadWholeFile(file, &text)) return {};
    std::string id = text.substr(0, text.find('\n'));
    if (!id.empty() && id.back() == '\r') id.pop_back();
    return IsValidInstallId(id) ? id : std::string();
}

// Stores a fresh id unless another process stored one first; returns the id
// in the file afterwards (empty when none could be stored).
std::string StoreInstallId(const std::string& folder, const std::string& file, const std::string& fresh) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string temp;
    if (!WriteCommittedTemp(file, fresh + "\n", &temp)) return {};
    // link() appears whole or not at all, and never replaces: of two
    // processes starting together exactly one makes the id.
    if (::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) {
        ::unlink(temp.c_str());
        return {};
    }
    ::unlink(temp.c_str());
    std::string stored = ReadInstallId(file);
    if (!stored.empty()) return stored;
    // What is there is no valid id: replace it, then take whatever is stored.
    if (!WriteFileAtomically(file, fresh + "\n")) return {};
    return ReadInstallId(file);
}

std::string InstallIdLocked() {
    if (!gInstallId.empty()) return gInstallId;
    std::string folder = AppDataFolder();
    std::string file = folder.empty() ? std::string() : folder + "/" + kInstallIdFileName;
    gInstallId = ReadInstallId(file);
    if (gInstallId.empty()) {
        std::string fresh = RandomHex16();
        std::string stored = file.empty() ? std::string() : StoreInstallId(folder, file, fresh);
        gInstallId = stored.empty() ? fresh : stored;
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

bool ClaimLock(const std::string& path) {
    std::string lock = LockFilePath(path);
    std::lock_guard<std::mutex> guard(gClaimMutex);
    // A claim of our own is let go first: this process's second descriptor
    // would otherwise be refused by its first.
    auto held = gClaims.find(lock);
    if (held != gClaims.end()) {
        ::close(held->second);
        gClaims.erase(held);
    }
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return true;
    struct stat st;
    // The descriptor stays open for the life of the process: the kernel lets
    // go of it only when the process ends, however it ends.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Locked, but the file may have been replaced by its holder's refresh
    // since: its text says whether a running window still owns the name.
    int verdict = CheckProjectLock(path);
    if (verdict == kLockOpenHere || verdict == kLockOpenElsewhere) {
        ::close(fd);
        return false;
    }
    std::string text = LockText(InstallId());
    bool ok = ::ftruncate(fd, 0) == 0 &&
              ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    if (ok)
        gClaims[lock] = fd;
    else
        ::close(fd);
    return true;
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
