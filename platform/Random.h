#pragma once
#include <cstddef>

namespace Platform {

// Fills the buffer from the kernel's cryptographic generator (getrandom).
bool RandomBytes(void* buffer, size_t count);

} // namespace Platform
