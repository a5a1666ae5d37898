#pragma once
// Silent seats: on a combined multichannel session track every clip brings a
// file for each of the track's channels, so the channels no file of a clip
// covers get a silent file; and the one log line that reports the track
// layout of a session export.
#include <string>

struct SessionExportState;

inline constexpr const char* kSilentSeatDescription = "Tessaloom silent seat";

// Adds the silent files and their clips and logs the tracklay line. False
// when a silent file could not be written: the export ends.
bool AddSilentSeats(SessionExportState& s);

// The name a clip's essence file lends its silent seats: without ".wav" and
// without a short channel suffix such as ".L" or ".Ls".
std::string SilentSeatBaseName(const std::string& essenceName);
