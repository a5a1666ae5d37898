#pragma once
// In-place edits of WAV files libsndfile has written: the channel mask of a
// WAVE_FORMAT_EXTENSIBLE header, and a rewrite that drops the "fact" chunk,
// sets the mask and recomputes the RIFF size.
#include <cstdint>
#include <string>

// Writes mask (a WAVE speaker mask) into the "fmt " chunk of a RIFF or RF64
// file whose format is extensible. False, with the file untouched, when it is
// not such a file; the 4 bytes are written in place or not at all.
bool StampWavChannelMask(const std::string& path, uint32_t mask);

// Copies a RIFF WAVE file chunk by chunk to a temporary beside it, leaving
// out "fact" and putting mask into a "fmt " of 40 bytes or more, then moves
// the copy over the file. RF64 files are refused. On false the file is as it
// was and no temporary remains.
bool RewriteWavChunks(const std::string& path, uint32_t mask);
