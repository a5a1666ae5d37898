#pragma once
// Large buffers filled once from end to end (a decoded soundtrack) fault in
// far fewer pages when the kernel may back them with huge pages.
#include <cstddef>

// Advises the kernel that the whole pages inside [data, data + bytes) may use
// huge pages. Only a hint: nothing changes where it is not supported.
void AdviseLargePages(void* data, size_t bytes);
