/*
 * Packs a value with its type id into bytes and unpacks it again. Decoding tries the layout with a
 * byte-order byte first, then the older one without it. Big-endian values are turned around by the
 * layout found for their type, and the caller's output is written only once the checks have
 * passed.
 */
#include "aaf/sdk/AafStoredValue.h"

#include "aaf/sdk/AafDict.h"

#include <algorithm>

namespace {

constexpr size_t kAafTypeIdBytes = 16;

// Turns a big-endian value of a known layout around in place.
bool AafValueToLittleEndian(const AafAuid& type, std::vector<uint8_t>& v) {
  const AafTypeInfo* t = FindAafTypeInfo(type);
  if (!t) return false;
  const auto flip = [&v](size_t at, size_t n) { std::reverse(v.begin() + at, v.begin() + at + n); };
  switch (t->kind) {
  case AafTypeKind::Boolean:
  case AafTypeKind::Integer:
    if (v.size() != t->size) return false;
    flip(0, v.size());
    return true;
  case AafTypeKind::Rational:
    // The two 4-byte halves are turned separately: 25/1 stored as 00 00 00 19 00 00 00 01 becomes
    // 19 00 00 00 01 00 00 00. Reversing all eight bytes would swap numerator and denominator.
    if (v.size() != 8) return false;
    flip(0, 4);
    flip(4, 4);
    return true;
  case AafTypeKind::Auid:
    if (v.size() != 16) return false;
    // Only the first three fields are numbers; the last eight bytes keep their order either way.
    flip(0, 4);
    flip(4, 2);
    flip(6, 2);
    return true;
  default: return false;
  }
}

AafAuid AafBigEndianAuid(const uint8_t* b) {
  AafAuid id;
  id.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  id.data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
  id.data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
  std::copy(b + 8, b + 16, id.data4.begin());
  return id;
}

} // namespace

std::vector<uint8_t> EncodeAafStoredValue(const AafAuid& type, const uint8_t* value, size_t size) {
  const std::array<uint8_t, 16> t = AafAuidBytes(type);
  std::vector<uint8_t> out;
  out.reserve(1 + t.size() + size);
  out.push_back(kAafStoredLittleEndian);
  out.insert(out.end(), t.begin(), t.end());
  // An empty value still stores 17 bytes, the order byte and the type id.
  if (size > 0) out.insert(out.end(), value, value + size);
  return out;
}

bool DecodeAafStoredValue(const uint8_t* stored, size_t size, AafStoredValue* out) {
  if (!stored || size == 0) return false;
  const uint8_t order = stored[0];
  if ((order == kAafStoredLittleEndian || order == kAafStoredBigEndian) && size >= 1 + kAafTypeIdBytes) {
    const uint8_t* type = stored + 1;
    AafStoredValue v;
    v.type = order == kAafStoredLittleEndian ? AafAuidFromBytes(type) : AafBigEndianAuid(type);
    v.value.assign(type + kAafTypeIdBytes, stored + size);
    if (order == kAafStoredBigEndian && !AafValueToLittleEndian(v.type, v.value)) return false;
    *out = std::move(v);
    return true;
  }
  // Files this program wrote before: the type id straight away, a type it
  // knows, and a value of that type's size.
  if (size < kAafTypeIdBytes) return false;
  const AafAuid type = AafAuidFromBytes(stored);
  const AafTypeInfo* t = FindAafTypeInfo(type);
  // A type size of 0 accepts any length; otherwise 20 stored bytes fit only a 4-byte type, since
  // 16 are the id.
  if (!t || (t->size != 0 && t->size != size - kAafTypeIdBytes)) return false;
  out->type = type;
  out->value.assign(stored + kAafTypeIdBytes, stored + size);
  return true;
}
