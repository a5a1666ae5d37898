#pragma once
// A jackd of a test's own: the dummy driver under a name of this process's
// own, so parallel runs never meet; started and stopped by its pid.
#include <jack/jack.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace jacktest {

inline constexpr uint32_t kServerRate = 48000;
inline constexpr uint32_t kServerPeriod = 256;

inline void UseServer(const std::string& name) { setenv("JACK_DEFAULT_SERVER", name.c_str(), 1); }

inline jack_client_t* OpenTestClient(const char* name) {
    jack_status_t status{};
    return jack_client_open(name, JackNoStartServer, &status);
}

// Skipped by the caller when jackd is not installed (start() is false).
class JackServer {
public:
    JackServer() : name("tessaloom-test-" + std::to_string(getpid())) {}
    ~JackServer() { stop(); }

    bool start() {
        if (access(TL_JACKD, X_OK) != 0) return false;
        const std::string rate = std::to_string(sampleRate);
        const std::string frames = std::to_string(period);
        std::vector<std::string> args = {TL_JACKD, "-r", "-n", name, "-d", "dummy", "-r", rate, "-p", frames};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, TL_JACKD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        crashed = false;  // a server of the same name takes over a crashed one's registry slot
        UseServer(name);
        for (int i = 0; i < 100; ++i) {
            if (jack_client_t* c = OpenTestClient("ready")) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A crash of the server: no goodbye reaches its clients.
    void kill9() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        crashed = true;
    }

    // A wedged server: it takes connections and answers none.
    void pause() { kill(pid, SIGSTOP); }
    void resume() { kill(pid, SIGCONT); }

    // A crashed server keeps its slot in jack's registry of servers, which
    // holds eight, until a server of its name starts: one is started and
    // stopped cleanly, so the test leaves the registry as it found it and
    // touches no other server's files.
    void stop() {
        if (pid <= 0) {
            if (crashed && start()) stop();
            crashed = false;
            return;
        }
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);  // a paused server ends only once it runs again
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        removeSemaphores();
    }

    // The semaphores the server made for its clients, which it leaves behind
    // when it ends with clients still open; the name of each holds the
    // server's, so only this server's go.
    std::string semaphorePrefix() const { return "jack_sem." + std::to_string(getuid()) + "_" + name + "_"; }
    void removeSemaphores() const {
        DIR* dir = opendir("/dev/shm");
        if (dir == nullptr) return;
        const std::string prefix = semaphorePrefix();
        while (const dirent* entry = readdir(dir)) {
            const std::string file = entry->d_name;
            if (file.compare(0, prefix.size(), prefix) == 0) unlink(("/dev/shm/" + file).c_str());
        }
        closedir(dir);
    }

    std::string name;
    uint32_t period = kServerPeriod;  // of the next start
    uint32_t sampleRate = kServerRate;
    pid_t pid = -1;
    bool crashed = false;
};

}  // namespace jacktest
