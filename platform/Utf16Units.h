#pragma once
// Length limits carried over from UTF-16 interfaces count UTF-16 units.
#include <cstddef>
#include <string_view>

// UTF-16 units of a UTF-8 text: characters beyond the basic plane take two.
inline size_t Utf16Units(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}
