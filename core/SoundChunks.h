#pragma once
// The one walk over the chunks of a sound file: the reader vets a file with
// it before the decoder sees it, the track-name reader finds iXML with it,
// and the exports find and mend chunks of the WAV files they wrote. One size
// rule per container, the pad byte after an odd-sized RIFF chunk, sizes from
// an RF64 "ds64" chunk, and one limit on the number of chunks.
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/FileCopy.h"

// No real file holds this many top-level chunks; a walk that finds them is
// reading sound data as headers.
constexpr int kMaxSoundChunks = 65536;

// One top-level chunk: its id, where its data starts and how long it is.
struct SoundChunk {
    char id[4];
    uint64_t dataOffset = 0;
    uint64_t size = 0;
};

enum class ChunkWalk { NotChunked, Whole, Damaged };

// Walks the top-level chunks of a RIFF/RF64/RIFX WAVE (RIFX with big-endian
// sizes), AIFF/AIFC/8SVX, Wave64 (ids are the first four bytes of the chunk
// GUID) or CAF file. visit returns false to stop early (the walk then counts
// as whole). Damaged: a chunk other than the sound data runs past the end,
// the walk does not advance, there are implausibly many chunks, or the file
// is shorter than its container's header. The metadata blocks of a FLAC
// stream are walked too (without visit): Damaged when one runs past the end
// or is of the invalid type. AU is Whole when its header fits and its sample
// offset lies in the file, PAF when its 2048-byte header fits; else Damaged.
// NotChunked: another format.
ChunkWalk WalkSoundChunks(const Platform::FileHandle& file, int64_t fileSize,
                          const std::function<bool(const SoundChunk&)>& visit = {});
// The same where head holds the file's first bytes, read already: the walk
// reads from it what lies within it.
ChunkWalk WalkSoundChunks(const Platform::FileHandle& file, int64_t fileSize, std::string_view head,
                          const std::function<bool(const SoundChunk&)>& visit = {});

// The same walk over a little-endian RIFF or RF64 WAVE file only, the forms
// the exports write: chunks in file order, duplicates included, a "data"
// chunk whose size reads 0xFFFFFFFF sized by the "ds64" before it.
// NotChunked for any other file, RIFX included.
ChunkWalk WalkWavChunks(const Platform::FileHandle& file, int64_t fileSize,
                        const std::function<bool(const SoundChunk&)>& visit);
// The same walk over a WAV file still in memory.
ChunkWalk WalkWavChunks(std::string_view bytes, const std::function<bool(const SoundChunk&)>& visit);
