/*
 * Waits, up to a time limit, for a Jack server's socket to appear in a watched folder. The
 * constructor works out two accepted socket names and sets an inotify watch; waitForStart polls
 * that watch together with an eventfd that stop() signals. Only sockets made after construction
 * are noticed, so a server already running is not reported. A stop is final: neither the flag nor
 * the eventfd is reset here.
 */
#include "audio_device/JackServerWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace rt::audio {

namespace {

// Room for a burst of events; names in the server folder are short.
constexpr size_t kEventBytes = 4096;

// Rounds up, so 0.3 ms left gives 1 rather than a poll that returns at once. A passed deadline
// gives 0, since poll takes a negative time-out as no limit.
int MillisecondsLeft(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string JackDefaultServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

// Server "default" under user id 1000 gives "jack_default_1000_0".
std::string JackServerSocketName(const std::string& server) {
    return "jack_" + server + "_" + std::to_string(getuid()) + "_0";
}

JackServerWatch::JackServerWatch(const std::string& folder)
    : socketName(JackServerSocketName(JackDefaultServerName())),
      sharedSocketName("jack_" + JackDefaultServerName() + "_0") {
    stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    folderFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (folderFd < 0) return;
    // A socket is bound under its name, or moved there.
    if (stopFd < 0 || ::inotify_add_watch(folderFd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(folderFd);
        folderFd = -1;
    }
}

JackServerWatch::~JackServerWatch() {
    if (folderFd >= 0) ::close(folderFd);
    if (stopFd >= 0) ::close(stopFd);
}

void JackServerWatch::stop() {
    // Set before the write, so a wait woken by the eventfd already finds it.
    ended.store(true);
    const uint64_t one = 1;
    if (stopFd >= 0 && ::write(stopFd, &one, sizeof one) < 0) {
        // Already signalled to its limit: the wait ends either way.
    }
}

// Reads on after a match until the queue is empty, so leftover events don't wake the next wait.
bool JackServerWatch::SocketMade() {
    alignas(inotify_event) char buffer[kEventBytes];
    bool made = false;
    for (;;) {
        const ssize_t got = ::read(folderFd, buffer, sizeof buffer);
        if (got <= 0) return made;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) {
                const std::string name = event->name;
                made = made || name == socketName || name == sharedSocketName;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

bool JackServerWatch::waitForStart(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!stopped()) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {folderFd, POLLIN, 0}};
        // Without a folder watch only the stop can end the wait early.
        const int count = folderFd >= 0 ? 2 : (stopFd >= 0 ? 1 : 0);
        const int ready = ::poll(fds, static_cast<nfds_t>(count), MillisecondsLeft(until));
        if (ready == 0) return false;
        if (stopped()) return false;
        // Other files come and go in the folder: only the socket counts.
        if (ready > 0 && count == 2 && (fds[1].revents & POLLIN) && SocketMade()) return true;
        if (MillisecondsLeft(until) == 0) return false;
    }
    return false;
}

}  // namespace rt::audio
