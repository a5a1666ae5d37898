/*
 * Lets libsndfile write a sound file into a growing byte string. The opened handle calls back into
 * the functions below, which reach the MemorySoundFile through the user pointer and share its
 * single position. Close the handle before giving the bytes back, since closing can still write
 * the header.
 */
#include "core/MemorySoundFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

MemorySoundFile& MemoryOf(void* user) { return *static_cast<MemorySoundFile*>(user); }

sf_count_t MemoryLength(void* user) { return sf_count_t(MemoryOf(user).bytes.size()); }

sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
    MemorySoundFile& m = MemoryOf(user);
    const int64_t base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? int64_t(m.bytes.size()) : 0;
    // A target before the start fails and leaves the position alone; one past the end is accepted.
    if (base + offset < 0) return -1;
    m.position = base + offset;
    return m.position;
}

sf_count_t MemoryRead(void* data, sf_count_t count, void* user) {
    MemorySoundFile& m = MemoryOf(user);
    // A position past the end makes the difference negative, which clamps to 0 bytes read.
    const int64_t n = std::clamp<int64_t>(int64_t(m.bytes.size()) - m.position, 0, count);
    if (n > 0) std::memcpy(data, m.bytes.data() + m.position, size_t(n));
    m.position += n;
    return n;
}

sf_count_t MemoryWrite(const void* data, sf_count_t count, void* user) {
    MemorySoundFile& m = MemoryOf(user);
    if (count <= 0) return 0;
    if (m.position == int64_t(m.bytes.size())) {
        // The usual case, written in order: nothing zeroed first.
        m.bytes.append(static_cast<const char*>(data), size_t(count));
    } else {
        // With 100 bytes and position 90, writing 20 grows the string to 110 and overwrites the
        // last 10; a gap left by seeking becomes zeros.
        if (m.position + count > int64_t(m.bytes.size())) m.bytes.resize(size_t(m.position + count), '\0');
        std::memcpy(m.bytes.data() + m.position, data, size_t(count));
    }
    m.position += count;
    return count;
}

sf_count_t MemoryTell(void* user) { return MemoryOf(user).position; }

thread_local std::string tSpareBytes;

}  // namespace

void GiveBackMemorySoundFile(MemorySoundFile& memory) {
    memory.position = 0;
    // Only the larger buffer survives as the spare; swapping with a temporary releases capacity,
    // which clear() would keep.
    if (memory.bytes.capacity() > kKeptMemoryFileBytes || memory.bytes.capacity() <= tSpareBytes.capacity()) {
        std::string().swap(memory.bytes);
        return;
    }
    memory.bytes.clear();
    tSpareBytes.swap(memory.bytes);
    // After the swap this holds the old, smaller spare, freed here.
    std::string().swap(memory.bytes);
}

SNDFILE* OpenMemorySoundFileForWrite(MemorySoundFile& memory, SF_INFO& info, size_t expectedBytes) {
    static SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    if (expectedBytes > 0 && memory.bytes.empty()) {
        memory.bytes.swap(tSpareBytes);
        memory.bytes.clear();
        memory.bytes.reserve(expectedBytes);
    }
    return sf_open_virtual(&io, SFM_WRITE, &info, &memory);
}
