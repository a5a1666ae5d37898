#pragma once
// Names of the threads an open output wakes once per audio period, so that
// process listings (and the idle bench) tell the device's clock apart from
// the program's own work: the ALSA stream thread, and the thread libjack
// runs the process callback on.
namespace rt::audio {

inline constexpr const char* kAlsaStreamThreadName = "alsa-stream";
inline constexpr const char* kJackProcessThreadName = "jack-process";

}  // namespace rt::audio
