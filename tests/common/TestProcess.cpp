/*
 * Gives the process a throwaway home folder and removes those that ended processes left behind.
 * UsePrivateHome first records the environment it finds in one shared record, then points HOME and
 * the XDG variables into the new folder; the four getters only read that record, so they return
 * empty strings until it has run. The record also holds the pid of the process that made the
 * folder, which the exit handler compares before it deletes anything.
 */
#include "tests/common/TestProcess.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace testprocess {

namespace {

struct Folders {
    std::string realHome, realConfig, realData, privateHome;
    pid_t owner = 0;
};

// Never destroyed: the exit handler reads it after static destructors ran.
Folders& State() {
    static Folders& folders = *new Folders;
    return folders;
}

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An XDG variable as the program reads it: relative values count as unset.
std::string XdgOr(const char* name, const std::string& home, const char* underHome) {
    const std::string value = EnvOrEmpty(name);
    if (!value.empty() && value[0] == '/') return value;
    return home.empty() ? std::string() : home + "/" + underHome;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A process of another account
// fails with EPERM, so only ESRCH counts as ended.
bool ProcessEnded(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

void RemoveFoldersOfEndedProcesses(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits are at most 999999999, which fits a 32-bit pid; a name ending in "12ab"
        // holds no pid and its folder stays.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid() || !ProcessEnded(pid)) continue;
        std::error_code removeError;
        std::filesystem::remove_all(entry.path(), removeError);
    }
}

void UsePrivateHome() {
    Folders& s = State();
    // A second call must stop here, or the private home would be recorded as the real one.
    if (!s.privateHome.empty()) return;
    s.realHome = EnvOrEmpty("HOME");
    s.realConfig = XdgOr("XDG_CONFIG_HOME", s.realHome, ".config");
    s.realData = XdgOr("XDG_DATA_HOME", s.realHome, ".local/share");
    s.owner = ::getpid();
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / (kHomePrefix + std::to_string(s.owner));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);  // a folder of an earlier process with this pid
    // Creating "run" makes the home above it as well; both are then closed to other accounts, as
    // XDG asks of a runtime folder.
    std::filesystem::create_directories(home / "run", ec);
    ::chmod(home.c_str(), 0700);
    ::chmod((home / "run").c_str(), 0700);
    s.privateHome = home.string();
    setenv("HOME", s.privateHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    for (const char* windows : {"APPDATA", "USERPROFILE", "LOCALAPPDATA"}) unsetenv(windows);
    std::atexit([] {
        // A forked child that exits normally must not take its parent's folder.
        const Folders& f = State();
        if (::getpid() != f.owner) return;
        std::error_code removeError;
        std::filesystem::remove_all(f.privateHome, removeError);
    });
}

const std::string& RealHome() { return State().realHome; }
const std::string& RealConfigHome() { return State().realConfig; }
const std::string& RealDataHome() { return State().realData; }
const std::string& PrivateHome() { return State().privateHome; }

}  // namespace testprocess
