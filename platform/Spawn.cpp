#include "platform/Spawn.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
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
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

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
    if (output) ::close(fds[1]);
    if (pid < 0) {
        if (output) ::close(fds[0]);
        return false;
    }
    if (output) {
        output->clear();
        char buffer[4096];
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
