#include "project/Version.h"

#include <cstdint>

namespace {

// Reads one component; non-digits are folded in as the original did, but the
// value saturates instead of overflowing.
uint64_t ReadComponent(const char*& p) {
    uint64_t value = 0;
    constexpr uint64_t kCap = UINT64_MAX / 16;
    while (*p && *p != '.') {
        int64_t digit = static_cast<int64_t>(static_cast<unsigned char>(*p)) - '0';
        if (value < kCap) {
            int64_t next = static_cast<int64_t>(value * 10) + digit;
            value = next < 0 ? 0 : static_cast<uint64_t>(next);
        }
        ++p;
    }
    if (*p == '.') ++p;
    return value;
}

}  // namespace

int CompareVersionStrings(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;;) {
        if (!*a && !*b) return 0;
        uint64_t va = ReadComponent(a);
        uint64_t vb = ReadComponent(b);
        if (va < vb) return -1;
        if (va > vb) return 1;
    }
}
