/*
 * Replaces the global allocation operators so that a test can count allocations while a flag is
 * set. The throwing and nothrow forms share two helpers, one for plain and one for aligned
 * requests, and both count before they allocate. Every delete form ends in std::free, which
 * accepts memory from either helper.
 */
#include "tests/engine/AllocationCounter.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace alloccount {
// Off at first, so allocations made during start-up are not counted.
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
}  // namespace alloccount

// Every form of operator new and delete is replaced together: memory from one
// form must never be released by another's allocator, and each allocation,
// whatever form made it (a nothrow buffer of std::stable_sort, an aligned
// object), is counted.
namespace {

// The flag only opens or closes the count and guards no other data, so a relaxed read is enough.
// The atomic add keeps counts from several threads from being lost.
void Count() {
    if (alloccount::counting.load(std::memory_order_relaxed)) alloccount::allocations.fetch_add(1);
}

void* Allocate(std::size_t n) noexcept {
    Count();
    // malloc may return null for 0 bytes, which OrThrow would take for a failure, so at least one
    // byte is asked for.
    return std::malloc(n ? n : 1);
}

void* AllocateAligned(std::size_t n, std::align_val_t alignment) noexcept {
    Count();
    // posix_memalign needs an alignment that is a multiple of the pointer size. With 8-byte
    // pointers a request for 4 is raised to 8, while 64 stays 64.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    void* p = nullptr;
    return posix_memalign(&p, align, n ? n : 1) == 0 ? p : nullptr;
}

// Turns the helpers' null into the exception the ordinary forms must throw; the nothrow forms hand
// the null back.
void* OrThrow(void* p) {
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new[](std::size_t n) { return OrThrow(Allocate(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow(AllocateAligned(n, a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }

// Sizes and alignments are ignored in the forms below because free needs neither, and a null
// pointer does nothing.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
