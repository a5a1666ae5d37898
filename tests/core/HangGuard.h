#pragma once
// Sound-file shapes that hang decoders, and a way to run a read that might
// hang without stopping the test run.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace hangguard {

inline std::string U32LE(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
}

inline std::string U32BE(uint32_t v) {
    return {char(v >> 24 & 0xFF), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

// 28 bytes on which libsndfile's own open never returns: a RIFF header, then a
// "LIST" chunk whose size runs far past the end around a few bytes of "cart".
inline std::string SpinningWav() {
    return "RIFF" + U32LE(0x3B) + "WAVE" + "LIST" + U32LE(0x264D09B3) + "cart" + U32LE(0xFFFFFFF7);
}

// The same hang in big-endian form: 28 bytes of "RIFX" whose "LIST" chunk
// runs past the end; libsndfile spins on it without reading or seeking.
inline std::string SpinningRifx() {
    return std::string("RIFX\x00\x00\x13\xde" "WAVELIST\x00\x00\x00\x32\xf0\xff\x00\x00\xff\xff\xff\xf8", 28);
}

// Runs read in a child process killed after the given seconds: 1 when it
// returned true, 0 when false, -1 when it hung or crashed.
inline int RunWithinSeconds(const std::function<bool()>& read, int seconds) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(read() ? 1 : 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hangguard
