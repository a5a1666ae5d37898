#pragma once
// The reverb return of a session export: the mix's reverb over the export
// range as "Reverb.L.wav" and "Reverb.R.wav" on tracks after the last used,
// one combined two-channel "Reverb" track when channels are combined.
#include <cstdint>

struct SessionExportState;

inline constexpr const char* kReverbReturnLeftName = "Reverb.L.wav";
inline constexpr const char* kReverbReturnRightName = "Reverb.R.wav";

// Renders and writes the return block by block, so a long session never holds
// the return or its sends in memory, and appends its clips. A return that
// does not render, or a file not written, is left out; the export goes on.
// A return rendered silent although the sound feeding the reverb is not is
// a fault: neither file is written and the run's notes name them.
// False, with "cancelled" as the run's failure reason, when the export was
// cancelled during the render.
bool AddReverbReturns(SessionExportState& s);
