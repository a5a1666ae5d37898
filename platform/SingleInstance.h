#pragma once
// One window per user: a second start hands its project path to the running
// instance over a Unix-domain socket in a private folder and exits. The
// message is "QXFL", the UTF-8 path and a NUL; the receiver answers one byte.
#include <functional>
#include <string>

namespace SingleInstance {

inline constexpr const char kMagic[4] = {'Q', 'X', 'F', 'L'};
inline constexpr size_t kMaxPathBytes = 4096;
// The sender gives up after this long and starts a window of its own.
inline constexpr int kHandOffTimeoutMs = 2000;

// $XDG_RUNTIME_DIR/tessaloom, else /tmp/tessaloom-<uid>: made 0700, and
// refused (empty) when it exists with other permissions or another owner.
std::string SocketFolder();
std::string SocketPathIn(const std::string& folder);

enum class HandOffResult {
    Delivered,    // the running instance took the path
    NoInstance,   // nobody listens
    Failed,       // somebody listens but did not answer in time
};

// The message for path: the magic, the path and a NUL.
std::string HandOffMessage(const std::string& path);
// Reads one message from fd, at most the magic, kMaxPathBytes and the NUL,
// waiting no longer than timeoutMs in all: the path up to the first NUL, or
// false for another start, no NUL within the cap, or a peer that closes or
// goes quiet first.
bool ReadHandOffMessage(int fd, int timeoutMs, std::string* path);

HandOffResult HandOffPath(const std::string& socketPath, const std::string& path, int timeoutMs = kHandOffTimeoutMs);

// Listens on socketPath on a thread of its own and calls onPath there for each
// path handed over by a process of the same user. False when another live
// instance already listens or the socket cannot be made.
bool StartServer(const std::string& socketPath, std::function<void(const std::string&)> onPath, std::string* error,
                 int readTimeoutMs = kHandOffTimeoutMs);
// Stops the thread and removes the socket.
void StopServer();

}  // namespace SingleInstance
