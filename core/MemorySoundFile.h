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
// memory must outlive the handle.
SNDFILE* OpenMemorySoundFileForWrite(MemorySoundFile& memory, SF_INFO& info);
