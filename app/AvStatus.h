#pragma once
// The A/V status text of the audio diagnostics log: rates, buffer, latency,
// API and converter balance of the output, how far the picture leads the
// sound being heard, device underruns and the interface's frame statistics.
#include <string>

struct AudioMixerState;

std::string FormatAvStatus(const AudioMixerState& engine);
