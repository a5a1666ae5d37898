/*
 * Rounds a buffer inward to whole pages and passes that range to madvise.
 */
#include "platform/LargePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void AdviseLargePages(void* data, size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    if (!data || page <= 0) return;
    const auto p = reinterpret_cast<uintptr_t>(data);
    // With 4096-byte pages, 10000 bytes at address 5000 give 8192 to 12288.
    const uintptr_t first = (p + static_cast<uintptr_t>(page) - 1) & ~(static_cast<uintptr_t>(page) - 1);
    const uintptr_t end = (p + bytes) & ~(static_cast<uintptr_t>(page) - 1);
    if (end <= first) return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
