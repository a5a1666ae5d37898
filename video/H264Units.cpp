#include "video/H264Units.h"

#include <cstring>

namespace {

constexpr uint8_t kAvcConfigurationVersion = 1;
constexpr size_t kAvcConfigurationMinSize = 7;
constexpr size_t kAvcLengthSizeByte = 4;
constexpr size_t kStartCodeSize = 3;

// Unit types that may stand in a packet nothing is decoded from.
constexpr int kSliceType = 1;              // a slice of a picture other than an IDR one
constexpr int kLastPartitionType = 4;      // data partitions A to C follow it
constexpr int kAccessUnitDelimiterType = 9;
constexpr int kFillerType = 12;

enum class UnitVerdict { Slice, Harmless, Kept };

// What a unit's header byte says. A forbidden bit set is not a unit this
// reading understands: kept.
UnitVerdict Judge(uint8_t header) {
    if (header & 0x80) return UnitVerdict::Kept;
    const int refIdc = (header >> 5) & 3;
    const int type = header & 0x1F;
    if (type >= kSliceType && type <= kLastPartitionType) return refIdc == 0 ? UnitVerdict::Slice : UnitVerdict::Kept;
    if (type == kAccessUnitDelimiterType || type == kFillerType) return UnitVerdict::Harmless;
    return UnitVerdict::Kept;
}

bool UnreferencedWithStartCodes(const uint8_t* data, size_t size) {
    size_t at = FindStartCode(data, size, 0);
    // Only zero bytes may come before the first start code.
    if (at == size) return false;
    for (size_t i = 0; i < at; ++i)
        if (data[i] != 0) return false;
    bool slice = false;
    while (at < size) {
        const size_t unit = at + kStartCodeSize;
        if (unit >= size) return false;
        const size_t next = FindStartCode(data, size, unit);
        if (next == unit) return false;
        const UnitVerdict verdict = Judge(data[unit]);
        if (verdict == UnitVerdict::Kept) return false;
        slice = slice || verdict == UnitVerdict::Slice;
        at = next;
    }
    return slice;
}

bool UnreferencedWithLengths(const uint8_t* data, size_t size, int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) return false;
    const auto bytes = static_cast<size_t>(lengthSize);
    bool slice = false;
    size_t at = 0;
    while (at < size) {
        if (size - at < bytes) return false;
        size_t length = 0;
        for (size_t i = 0; i < bytes; ++i) length = (length << 8) | data[at + i];
        at += bytes;
        if (length == 0 || length > size - at) return false;
        const UnitVerdict verdict = Judge(data[at]);
        if (verdict == UnitVerdict::Kept) return false;
        slice = slice || verdict == UnitVerdict::Slice;
        at += length;
    }
    return slice;
}

}  // namespace

H264Layout H264LayoutOf(const uint8_t* extradata, size_t size) {
    H264Layout layout;
    // The decoder's own rule: an avcC record starts with its version, anything else is read for start codes.
    if (size > 0 && extradata && extradata[0] == kAvcConfigurationVersion) {
        if (size < kAvcConfigurationMinSize) return layout;
        layout.framing = H264Framing::Lengths;
        layout.lengthSize = (extradata[kAvcLengthSizeByte] & 3) + 1;
        return layout;
    }
    layout.framing = H264Framing::StartCodes;
    return layout;
}

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
    // The 01 is rare in coded data: search for it and look back two bytes.
    size_t at = from + 2;
    while (at < size) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(data + at, 1, size - at));
        if (!one) break;
        at = static_cast<size_t>(one - data);
        if (data[at - 1] == 0 && data[at - 2] == 0) return at - 2;
        ++at;
    }
    return size;
}

bool H264PacketIsUnreferenced(const H264Layout& layout, const uint8_t* data, size_t size) {
    if (!data || size == 0) return false;
    switch (layout.framing) {
    case H264Framing::StartCodes:
        return UnreferencedWithStartCodes(data, size);
    case H264Framing::Lengths:
        return UnreferencedWithLengths(data, size, layout.lengthSize);
    case H264Framing::Unknown:
        break;
    }
    return false;
}
