#pragma once
// The bytes of a data stream left where they lie in a file being read:
// essence inside an AAF file may be far larger than memory should hold, so
// it is read a piece at a time from the file itself.
#include <cstddef>
#include <cstdint>

struct AafStreamSource {
    virtual ~AafStreamSource() = default;
    virtual uint64_t Size() const = 0;
    // Up to count bytes from offset into out; *got is how many (0 at or past
    // the end). False when the file could not be read.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t count, size_t* got) = 0;
};
