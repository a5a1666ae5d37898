#pragma once
// Counts heap allocations while switched on: the audio thread's renders must
// make none. Linked into the engine tests and the benches that count.
#include <atomic>
#include <cstdint>

namespace alloccount {
extern std::atomic<bool> counting;
extern std::atomic<int64_t> allocations;
}  // namespace alloccount
