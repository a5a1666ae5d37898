#include "platform/MessageBox.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <vector>

extern char** environ;

namespace {

bool RunAndWait(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // 127: the program was not found by the child.
    return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

}  // namespace

MessageBoxHook& GetMessageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

bool ShowMessageBox(const std::string& title, const std::string& text, MessageBoxKind kind) {
    if (MessageBoxHook& hook = GetMessageBoxHook()) {
        hook(title, text, kind);
        return true;
    }
    bool error = kind == MessageBoxKind::Error;
    if (RunAndWait({"zenity", error ? "--error" : "--warning", "--no-markup", "--title", title, "--text", text}))
        return true;
    return RunAndWait({"kdialog", "--title", title, error ? "--error" : "--sorry", text});
}
