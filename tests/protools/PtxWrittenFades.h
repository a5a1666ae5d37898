#pragma once
// The fade records a written Pro Tools session holds, read from its bytes for
// tests: each record's kind and its two numbers.
#include <cstdint>
#include <ostream>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxPlacements.h"

namespace PtxTest {

inline std::vector<const Ptx::Block*> TopBlocksOfType(const Ptx::File& f, uint16_t type) {
    std::vector<const Ptx::Block*> out;
    for (const Ptx::Block& b : f.blocks)
        if (b.contentType == type) out.push_back(&b);
    return out;
}

}  // namespace PtxTest

// A fade record's kind and its two numbers: after the widths byte (length's
// high, anchor's low) and two more, the anchor, then the length.
struct WrittenFade {
    uint8_t kind = 0;
    uint64_t length = 0;
    uint64_t anchor = 0;
    bool operator==(const WrittenFade&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const WrittenFade& w) {
    return os << "{" << int(w.kind) << ", " << w.length << ", " << w.anchor << "}";
}

// Every fade record of the session's last fade list, in order.
inline std::vector<WrittenFade> FadesOf(const Ptx::File& f) {
    std::vector<WrittenFade> out;
    const std::vector<const Ptx::Block*> lists = PtxTest::TopBlocksOfType(f, Ptx::kFadeListType);
    if (lists.empty()) return out;
    for (const Ptx::Block& r : lists.back()->children) {
        const uint8_t widths = f.image[r.offset + 14];
        const int lw = widths >> 4, aw = widths & 0xF;
        const uint32_t at = r.offset + 17;
        WrittenFade fade;
        for (int i = 0; i < aw; ++i) fade.anchor |= uint64_t(f.image[at + i]) << (8 * i);
        for (int i = 0; i < lw; ++i) fade.length |= uint64_t(f.image[at + aw + i]) << (8 * i);
        fade.kind = f.image[at + lw + aw];
        out.push_back(fade);
    }
    return out;
}
