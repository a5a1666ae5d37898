/*
 * Repeats getrandom until the whole buffer is filled, since one call may deliver fewer bytes than
 * asked or be interrupted by a signal.
 */
#include "platform/Random.h"

#include <cerrno>
#include <sys/random.h>

namespace Platform {

bool RandomBytes(void* buffer, size_t count) {
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t n = ::getrandom(p, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace Platform
