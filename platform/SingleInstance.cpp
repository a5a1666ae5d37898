/*
 * Lets one process listen on a Unix-domain socket so that later starts can hand it a path. A
 * sender connects, writes the message and waits for one byte; Serve, on gThread, takes one
 * connection at a time, checks the peer's user, reads the message, runs the callback and then
 * acknowledges. The listening socket, stop pipe and socket path are globals without a lock:
 * StartServer fills them before the thread starts and StopServer resets them after joining it, so
 * both calls belong on one controlling thread.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace SingleInstance {
namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr char kAck = 1;

std::thread gThread;
int gListen = -1;
int gStopPipe[2] = {-1, -1};
std::string gSocketPath;

// The path must leave room for its NUL: with the 108 bytes Linux gives sun_path, 107 bytes fit and
// 108 are refused. An empty path, which SocketPathIn returns for a refused folder, fails too.
bool MakeAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Milliseconds left until deadline, at least 0.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Recomputes the time left on each round, so signals that interrupt poll cannot stretch the wait
// past the deadline. A hang-up or error on fd also counts as ready; the recv or send that follows
// reports it.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, Remaining(deadline));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void Serve(std::function<void(const std::string&)> onPath, int readTimeoutMs) {
    for (;;) {
        pollfd fds[2] = {{gListen, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the listening socket, so a stop request wins over a connection that
        // arrives at the same moment.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(gListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string path;
        if (PeerIsSameUser(fd) && ReadHandOffMessage(fd, readTimeoutMs, &path)) {
            // The callback runs on this thread before the acknowledgement, so its running time
            // counts against the sender's timeout and holds up later connections.
            onPath(path);
            send(fd, &kAck, 1, MSG_NOSIGNAL);
        }
        close(fd);
    }
}

}  // namespace

std::string SocketFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? std::string(runtime) + "/tessaloom"
                                             : "/tmp/tessaloom-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st{};
    // lstat does not follow links, so a symbolic link under this name fails the directory test
    // even when it points to a folder of this user.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    // A single group or other bit is enough to refuse: 0750 & 077 is 050, while 0700 gives 0.
    if ((st.st_mode & 077) != 0) return {};
    return folder;
}

bool ReadHandOffMessage(int fd, int timeoutMs, std::string* path) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<char> buf;
    const size_t cap = sizeof kMagic + kMaxPathBytes + 1;
    char chunk[512];
    while (buf.size() < cap) {
        if (!WaitFor(fd, POLLIN, deadline)) return false;
        ssize_t n = recv(fd, chunk, std::min(sizeof chunk, cap - buf.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.insert(buf.end(), chunk, chunk + n);
        if (buf.size() >= sizeof kMagic && std::memcmp(buf.data(), kMagic, sizeof kMagic) != 0) return false;
        // With fewer bytes than the magic, the search starts at the end of buf instead of beyond
        // it. For "QXFL/a" and a NUL, seven bytes, it starts at index 4, finds the NUL at 6 and
        // yields "/a".
        auto nul = std::find(buf.begin() + std::min(buf.size(), sizeof kMagic), buf.end(), '\0');
        if (buf.size() > sizeof kMagic && nul != buf.end()) {
            path->assign(buf.begin() + sizeof kMagic, nul);
            return true;
        }
    }
    return false;
}

std::string HandOffMessage(const std::string& path) {
    std::string message(kMagic, sizeof kMagic);
    message += path;
    message += '\0';
    return message;
}

std::string SocketPathIn(const std::string& folder) { return folder.empty() ? std::string() : folder + "/" + kSocketName; }

HandOffResult HandOffPath(const std::string& socketPath, const std::string& path, int timeoutMs) {
    sockaddr_un addr;
    if (!MakeAddress(socketPath, &addr) || path.size() > kMaxPathBytes) return HandOffResult::NoInstance;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOffResult::NoInstance;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return HandOffResult::NoInstance;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string message = HandOffMessage(path);
    size_t sent = 0;
    // From here on only poll waits, so a full socket buffer cannot hold send past the deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (sent < message.size()) {
        if (!WaitFor(fd, POLLOUT, deadline)) break;
        ssize_t n = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    char ack = 0;
    bool delivered = sent == message.size() && WaitFor(fd, POLLIN, deadline) && recv(fd, &ack, 1, 0) == 1 && ack == kAck;
    close(fd);
    return delivered ? HandOffResult::Delivered : HandOffResult::Failed;
}

bool StartServer(const std::string& socketPath, std::function<void(const std::string&)> onPath, std::string* error,
                 int readTimeoutMs) {
    // Reads errno before close can overwrite it. Where no system call has just failed, the caller
    // sets errno first.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        if (gListen >= 0) close(gListen);
        gListen = -1;
        return false;
    };
    sockaddr_un addr;
    if (gThread.joinable()) return false;
    if (!MakeAddress(socketPath, &addr)) {
        errno = ENAMETOOLONG;
        return fail("no socket path");
    }
    gListen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (gListen < 0) return fail("socket");
    if (bind(gListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) return fail("bind");
        // Left behind by an instance that ended without removing it, or live.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A successful connection proves a listener. Otherwise the name is taken as a leftover and
        // unlinked, because bind refuses a path that already exists.
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (live) {
            errno = EADDRINUSE;
            return fail("another instance listens");
        }
        unlink(socketPath.c_str());
        if (bind(gListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    }
    if (listen(gListen, 8) != 0) return fail("listen");
    if (pipe2(gStopPipe, O_CLOEXEC) != 0) return fail("pipe");
    gSocketPath = socketPath;
    gThread = std::thread(Serve, std::move(onPath), readTimeoutMs);
    return true;
}

// The byte wakes Serve from its unlimited poll, and the descriptors are closed only after the join
// because the thread uses them until then. Must not be called from the callback: a thread cannot
// join itself.
void StopServer() {
    if (!gThread.joinable()) return;
    char byte = 0;
    (void)!write(gStopPipe[1], &byte, 1);
    gThread.join();
    close(gStopPipe[0]);
    close(gStopPipe[1]);
    gStopPipe[0] = gStopPipe[1] = -1;
    close(gListen);
    gListen = -1;
    unlink(gSocketPath.c_str());
    gSocketPath.clear();
}

}  // namespace SingleInstance
