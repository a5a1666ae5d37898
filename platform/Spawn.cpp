/*
 * Starts other programs with posix_spawnp and builds desktop actions on top. Spawn makes the child
 * and WaitFor reaps it; RunProgram does both in turn, with a pipe when output is wanted, while
 * StartProgram leaves the reaping to a detached thread. ShellOpen uses StartProgram unless a hook
 * is set, and RevealInExplorer first asks the file manager over D-Bus, then falls back to
 * ShellOpen.
 */
#include "platform/Spawn.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// 127: the child could not find the program.
constexpr int kNotFoundStatus = 127;

pid_t Spawn(const std::vector<std::string>& args, int outputFd) {
    if (args.empty()) return -1;
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must stay unchanged until posix_spawnp
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Never this process's own output: a program that outlives it (a browser
    // xdg-open launched) would keep the session log open and locked.
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// -1 stands for a child ended by a signal as well as for a failed wait, so it never looks like an
// exit code.
int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args, std::string* output, int* exitStatus) {
    int fds[2] = {-1, -1};
    if (output && pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = Spawn(args, output ? fds[1] : -1);
    // The parent's copy of the write end must go before reading, or read would wait forever for
    // the end of the output.
    if (output) ::close(fds[1]);
    if (pid < 0) {
        if (output) ::close(fds[0]);
        return false;
    }
    if (output) {
        output->clear();
        char buffer[4096];
        // The output is drained before the wait: a child that fills the pipe would block in its
        // write while this process waited for it to exit.
        for (;;) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) {
                output->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(fds[0]);
    }
    int status = WaitFor(pid);
    if (exitStatus) *exitStatus = status;
    return status != kNotFoundStatus;
}

bool StartProgram(const std::vector<std::string>& args) {
    pid_t pid = Spawn(args, -1);
    if (pid < 0) return false;
    // Without a wait, the finished child would stay behind as a zombie for as long as this process
    // runs.
    std::thread([pid] { WaitFor(pid); }).detach();
    return true;
}

ShellOpenHook& GetShellOpenHook() {
    static ShellOpenHook hook;
    return hook;
}

void ShellOpen(const std::string& target) {
    if (ShellOpenHook& hook = GetShellOpenHook()) {
        hook(target);
        return;
    }
    StartProgram({"xdg-open", target});
}

std::string FileUri(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string uri = "file://";
    // The bytes are unsigned because isalnum does not accept negative values and the shift must
    // not carry a sign. A space, 0x20, becomes "%20"; the bytes C3 A9 become "%C3%A9".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

namespace {

// The desktop's file-manager service selects the item in its folder.
bool ShowItemSelected(const std::string& path) {
    std::string reply;
    int status = -1;
    // --print-reply makes dbus-send wait for the answer, so a missing service shows up as a
    // non-zero status; RunProgram alone would still return true. FileUri also encodes commas, at
    // which dbus-send would split the array.
    return RunProgram({"dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                       "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                       "org.freedesktop.FileManager1.ShowItems", "array:string:" + FileUri(path), "string:"},
                      &reply, &status) &&
           status == 0;
}

}  // namespace

void RevealInExplorer(const std::string& path) {
    std::string candidate = path;
    if (!candidate.empty() && candidate[0] != '/') candidate = std::filesystem::absolute(candidate).string();
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    struct stat info;
    if (!candidate.empty() && stat(candidate.c_str(), &info) == 0 && ShowItemSelected(candidate)) return;
    // The root itself is never opened: a path with nothing of it left opens nothing.
    while (candidate.size() > 1) {
        // For /home/u/gone/x.txt with gone missing, two cuts lead to /home/u, which is opened. An
        // existing file gives way to its folder; for /notes.txt that leaves an empty string, and
        // nothing opens.
        if (stat(candidate.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                size_t slash = candidate.rfind('/');
                candidate = slash == std::string::npos ? std::string() : candidate.substr(0, slash);
                if (candidate.size() <= 1) return;
            }
            ShellOpen(candidate);
            return;
        }
        size_t slash = candidate.rfind('/');
        candidate = slash == std::string::npos ? std::string() : candidate.substr(0, slash);
    }
}
