#include "tests/engine/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace alloccount {
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
}  // namespace alloccount

void* operator new(std::size_t n) {
    if (alloccount::counting.load(std::memory_order_relaxed)) alloccount::allocations.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
