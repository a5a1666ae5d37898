#pragma once
// Processes for lock tests: one that runs until killed, and the id of one
// that has ended.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A child that waits to be killed; its pid is a running process not ours.
inline pid_t StartSleepingChild() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

inline void StopChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

inline pid_t EndedProcessId() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}
