#pragma once
// Tells when the Jack server this process's clients reach starts: a starting
// server makes its socket in the server folder, and the watch sleeps on that
// folder (inotify) until something is made there, so waiting for a server
// that is away costs no wake-ups of its own.
#include <atomic>
#include <string>

namespace rt::audio {

// The folder jackd makes its sockets in.
inline constexpr const char* kJackServerFolder = "/dev/shm";

// The server a client open reaches: $JACK_DEFAULT_SERVER, else "default".
std::string JackDefaultServerName();
// The file name of a server's socket for this user, as jackd makes it.
std::string JackServerSocketName(const std::string& server);

class JackServerWatch {
public:
    // Watches `folder` for the default server's socket.
    explicit JackServerWatch(const std::string& folder = kJackServerFolder);
    ~JackServerWatch();
    JackServerWatch(const JackServerWatch&) = delete;
    JackServerWatch& operator=(const JackServerWatch&) = delete;

    // False when the folder cannot be watched: a wait then only times out.
    bool watching() const { return folderFd >= 0; }
    // Waits at most timeoutMs for the server's socket to be made; true when
    // it was. False on the timeout, and at once once stopped.
    bool waitForStart(int timeoutMs);
    // Ends a wait under way and every later one; any thread.
    void stop();
    bool stopped() const { return ended.load(); }

private:
    bool SocketMade();  // reads the waiting events

    int folderFd = -1;  // inotify
    int stopFd = -1;    // eventfd
    std::string socketName;
    std::string sharedSocketName;  // a server started for every user
    std::atomic<bool> ended{false};
};

}  // namespace rt::audio
