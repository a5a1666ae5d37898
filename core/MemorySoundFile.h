#pragma once
// libsndfile writing into memory, so a file can be made whole and mended
// before it goes to disk in one write.
#include <sndfile.h>

#include <cstdint>
#include <string>

struct MemorySoundFile {
    std::string bytes;
    int64_t position = 0;
};

// Opens memory for writing with info's format; null when libsndfile refuses.
// memory must outlive the handle. expectedBytes, when known, is room made up
// front, in the bytes this thread's last memory file gave back: a writer of
// many clips then writes into pages it has touched already rather than
// faulting in fresh ones for each (costly on some machines).
SNDFILE* OpenMemorySoundFileForWrite(MemorySoundFile& memory, SF_INFO& info, size_t expectedBytes = 0);
// Gives memory's bytes back to this thread for its next memory file (kept
// while they are at most kKeptMemoryFileBytes); memory is left empty.
void GiveBackMemorySoundFile(MemorySoundFile& memory);
constexpr size_t kKeptMemoryFileBytes = size_t{16} << 20;
