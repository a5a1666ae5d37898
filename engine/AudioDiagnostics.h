#pragma once
// The opt-in playback diagnostics log: with QX_AUDIO_DIAG set, at most one
// line a second while the render counters move, joining the engine's
// counters, the output and A/V state and the page cache's.
#include <chrono>
#include <cstdint>

struct AudioMixerState;

inline constexpr const char* kAudioDiagVariable = "QX_AUDIO_DIAG";
inline constexpr const char* kAudioDiagLogName = "/Logs/Tessaloom_audio_diag.log";
inline constexpr int64_t kAudioDiagMaxBytes = 2 * 1024 * 1024;

// Called on the interface thread after every streaming-window pass.
void WriteAudioDiagnostics(AudioMixerState& engine, std::chrono::steady_clock::time_point now);

namespace detail {
// Forgets the variable's value read once per process, for tests.
void ForgetAudioDiagSwitch();
}  // namespace detail
