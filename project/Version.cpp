#include "project/Version.h"

#include <cstdint>

namespace {

// Reads one component up to the next '.', skipping that dot. Its value is the
// run of leading digits, saturating rather than wrapping; the first other
// character ends the value and the rest of the component is passed over.
uint64_t ReadComponent(const char*& p) {
    uint64_t value = 0;
    bool digits = true;
    for (; *p && *p != '.'; ++p) {
        if (!digits) continue;
        if (*p < '0' || *p > '9') {
            digits = false;
            continue;
        }
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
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
