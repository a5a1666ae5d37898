// The single-instance hand-off as a later start sends it, read from a real
// socket: the input is what arrives. The reader gives the bytes between the
// magic and the first NUL when both come within the cap, and nothing else;
// a path a start sends comes back whole.
#include "fuzz/FuzzHarness.h"
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// What the reader must make of bytes that arrive and then end.
bool Expected(const std::string& bytes, std::string* path) {
    constexpr size_t kMagicBytes = sizeof SingleInstance::kMagic;
    const size_t cap = kMagicBytes + SingleInstance::kMaxPathBytes + 1;
    const std::string seen = bytes.substr(0, cap);
    if (seen.size() <= kMagicBytes || std::memcmp(seen.data(), SingleInstance::kMagic, kMagicBytes) != 0) return false;
    const size_t nul = seen.find('\0', kMagicBytes);
    if (nul == std::string::npos) return false;
    *path = seen.substr(kMagicBytes, nul - kMagicBytes);
    return true;
}

// Sends bytes through a socket pair and reads them as the instance server does.
bool ReadThroughSocket(const std::string& bytes, std::string* path) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // More than the reader ever takes would only fill the socket.
    const size_t cap = sizeof SingleInstance::kMagic + SingleInstance::kMaxPathBytes + 1;
    const std::string sent = bytes.substr(0, cap + 1);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < sent.size()) {
        const ssize_t n = ::send(pair[0], sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::shutdown(pair[0], SHUT_WR);
    const bool read = SingleInstance::ReadHandOffMessage(pair[1], 1000, path);
    ::close(pair[0]);
    ::close(pair[1]);
    return read;
}

} // namespace

TL_FUZZ_HARNESS(instance_handoff) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string expected, got;
    const bool wanted = Expected(bytes, &expected);
    const bool read = ReadThroughSocket(bytes, &got);
    FuzzRequire(read == wanted, "a message is taken exactly when it is whole within the cap");
    if (read) FuzzRequire(got == expected, "the path is the bytes between the magic and the first NUL");

    // The input as a path a start hands over: it comes back whole.
    const std::string path = bytes.substr(0, std::min(bytes.find('\0'), SingleInstance::kMaxPathBytes));
    FuzzRequire(ReadThroughSocket(SingleInstance::HandOffMessage(path), &got) && got == path,
                "a sent path arrives unchanged");
    return 0;
}
