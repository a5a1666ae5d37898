#pragma once
// Indirect values (a parameter's constant, a control point's value, a tagged
// value) as files keep them: a byte-order byte ('L' little-endian, 'B'
// big-endian), the value's 16-byte type id in that order, then the value.
// The writer stores them little-endian; the reader takes either order and also
// the older layout of this program's own files (type id then value, no
// byte-order byte).
#include "aaf/sdk/AafModel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kAafStoredLittleEndian = 0x4C;  // 'L'
constexpr uint8_t kAafStoredBigEndian = 0x42;     // 'B'

struct AafStoredValue {
  AafAuid type;
  std::vector<uint8_t> value;  // little-endian, as the graph keeps values
};

std::vector<uint8_t> EncodeAafStoredValue(const AafAuid& type, const uint8_t* value, size_t size);
// False when the bytes are no stored value, or a big-endian value of a type
// whose layout is not known well enough to turn around.
bool DecodeAafStoredValue(const uint8_t* stored, size_t size, AafStoredValue* out);
inline bool DecodeAafStoredValue(const std::vector<uint8_t>& stored, AafStoredValue* out) {
  return DecodeAafStoredValue(stored.data(), stored.size(), out);
}
