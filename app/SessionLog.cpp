#include "app/SessionLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>

#include "project/UserFolders.h"
#include "project/Version.h"

namespace {

int gStartingStderr = -1;  // kept from before the log took standard error over

}  // namespace

bool SessionLog() { return SessionLogIn(LocalAppDataFolder("Logs")); }

bool SessionLogIn(const std::string& folder) {
    if (folder.empty()) return false;
    std::string log = folder + "/" + kSessionLogName;
    std::string previous = folder + "/" + kPreviousSessionLogName;
    // A window still running keeps its log locked: a second start leaves it alone.
    int current = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (current >= 0) {
        bool held = flock(current, LOCK_EX | LOCK_NB) != 0;
        close(current);
        if (held) return false;
    }
    std::rename(log.c_str(), previous.c_str());   // a missing log is no error
    // Both streams append to one file, so neither writes over the other's lines.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The lock lives on a descriptor of its own that no started program
    // inherits: on standard output it would outlast this process in every
    // program started from here, and the next start would find it held.
    static int lockFd = -1;
    if (lockFd >= 0) close(lockFd);
    lockFd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd >= 0) flock(lockFd, LOCK_EX | LOCK_NB);
    std::fflush(stdout);
    std::fflush(stderr);
    if (gStartingStderr < 0) gStartingStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    bool ok = dup2(fd, STDOUT_FILENO) >= 0;
    if (ok) {
        setvbuf(stdout, nullptr, _IOFBF, kSessionLogBufferBytes);
        if (dup2(fd, STDERR_FILENO) >= 0) setvbuf(stderr, nullptr, _IONBF, 0);
    }
    close(fd);
    if (!ok) return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::printf("[Session] Tessaloom %s started %04d-%02d-%02d %02d:%02d:%02d\n", kRunningVersion,
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::fflush(stdout);
    return true;
}

void TellStartingTerminal(const char* tag, const std::string& line) {
    std::printf("%s %s\n", tag, line.c_str());
    std::fflush(stdout);
    if (gStartingStderr < 0) return;
    const std::string text = "tessaloom: " + line + "\n";
    if (write(gStartingStderr, text.data(), text.size()) < 0) return;
}
