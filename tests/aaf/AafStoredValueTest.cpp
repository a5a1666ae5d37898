/*
 * Checks that AAF stored values survive encoding and decoding at the byte level. The encoder's
 * output is one byte-order byte, a 16-byte type id, then the value bytes. Small helpers assemble
 * such buffers by hand, so the expected layout is spelled out here instead of being taken from the
 * encoder. One test pins the encoder's output and reads it back; the other runs a table of good
 * and malformed buffers through the decoder, which must deliver values in little-endian order
 * whatever order they were stored in.
 */
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStoredValue.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// Takes ints so that character literals and hex numbers can be mixed in one list; each is cut to
// its low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> LittleEndianId(const AafAuid& id) {
  const std::array<uint8_t, 16> b = AafAuidBytes(id);
  return {b.begin(), b.end()};
}

// The same id with its first three fields most significant byte first.
std::vector<uint8_t> BigEndianId(const AafAuid& id) {
  // Bytes 0-3, 4-5 and 6-7 are reversed as separate fields, while the last eight keep their order:
  // 00 01 01 03 becomes 03 01 01 00.
  std::vector<uint8_t> b = LittleEndianId(id);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}

TEST(AafStoredValueTest, WritesTheByteOrderTheTypeIdAndTheValue) {
  const std::vector<uint8_t> half = Bytes({1, 0, 0, 0, 2, 0, 0, 0});
  const std::vector<uint8_t> stored = EncodeAafStoredValue(kAAFTypeID_Rational, half.data(), half.size());
  EXPECT_EQ(stored, Join(Join(Bytes({0x4C}), LittleEndianId(kAAFTypeID_Rational)), half));
  // Rational {03010100-0000-0000-060E-2B3401040101}: the first field low byte first.
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 1, stored.begin() + 5), Bytes({0x00, 0x01, 0x01, 0x03}));
  AafStoredValue back;
  ASSERT_TRUE(DecodeAafStoredValue(stored, &back));
  EXPECT_EQ(back.type, kAAFTypeID_Rational);
  EXPECT_EQ(back.value, half);
  // A null pointer with size 0 is a legal empty value, leaving 1 + 16 = 17 bytes.
  EXPECT_EQ(EncodeAafStoredValue(kAAFTypeID_DataValue, nullptr, 0).size(), 17u);
}

// For refused buffers, type and value stay empty because they are not compared.
struct StoredCase {
  const char* name;
  std::vector<uint8_t> stored;
  bool ok;
  AafAuid type;
  std::vector<uint8_t> value;  // little-endian
};

TEST(AafStoredValueTest, ReadsEitherByteOrderAndTheOlderLayout) {
  // Swapping goes field by field: the big-endian Rational 0 0 0 1 0 0 0 2 must become 1 0 0 0 2 0
  // 0 0, whereas reversing all eight bytes would exchange its two halves. The older layout has no
  // byte-order byte and starts directly with a little-endian type id. A String is accepted as
  // little-endian but refused as big-endian.
  const std::vector<StoredCase> cases = {
      {"little-endian Int32", Join(Join(Bytes({'L'}), LittleEndianId(kAAFTypeID_Int32)), Bytes({4, 3, 2, 1})), true,
       kAAFTypeID_Int32, Bytes({4, 3, 2, 1})},
      {"big-endian Int32", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_Int32)), Bytes({1, 2, 3, 4})), true,
       kAAFTypeID_Int32, Bytes({4, 3, 2, 1})},
      {"big-endian Rational", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_Rational)), Bytes({0, 0, 0, 1, 0, 0, 0, 2})),
       true, kAAFTypeID_Rational, Bytes({1, 0, 0, 0, 2, 0, 0, 0})},
      {"big-endian UInt16", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_UInt16)), Bytes({0x12, 0x34})), true,
       kAAFTypeID_UInt16, Bytes({0x34, 0x12})},
      {"older layout", Join(LittleEndianId(kAAFTypeID_Rational), Bytes({1, 0, 0, 0, 2, 0, 0, 0})), true,
       kAAFTypeID_Rational, Bytes({1, 0, 0, 0, 2, 0, 0, 0})},
      {"little-endian string", Join(Join(Bytes({'L'}), LittleEndianId(kAAFTypeID_String)), Bytes({'a', 0, 0, 0})), true,
       kAAFTypeID_String, Bytes({'a', 0, 0, 0})},
      {"empty", {}, false, {}, {}},
      {"only the byte order", Bytes({'L'}), false, {}, {}},
      {"type id cut short", Join(Bytes({'L'}), Bytes({0, 1, 1, 3, 0, 0})), false, {}, {}},
      {"big-endian of an unknown layout",
       Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_String)), Bytes({0, 'a', 0, 0})), false, {}, {}},
      {"big-endian Int32 of the wrong size", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_Int32)), Bytes({1, 2})),
       false, {}, {}},
      {"type id one byte short", Join(Bytes({'L'}), std::vector<uint8_t>(15, 0)), false, {}, {}},
      {"big-endian of an unknown type", Join(Join(Bytes({'B'}), std::vector<uint8_t>(16, 0x77)), Bytes({1, 2})), false,
       {}, {}},
      {"big-endian AUID", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_AUID)), BigEndianId(kAAFTypeID_Int32)), true,
       kAAFTypeID_AUID, LittleEndianId(kAAFTypeID_Int32)},
      {"big-endian AUID cut short", Join(Join(Bytes({'B'}), BigEndianId(kAAFTypeID_AUID)), Bytes({1, 2, 3})), false,
       {}, {}},
      {"older layout of the wrong size", Join(LittleEndianId(kAAFTypeID_Rational), Bytes({1, 0, 0, 0})), false, {}, {}},
      {"older layout of an unknown type", Join(Bytes({9, 9, 9, 9}), Join(Bytes({9, 9, 9, 9, 9, 9, 9, 9}), Bytes({9, 9, 9, 9}))),
       false, {}, {}},
  };
  // Nothing to read, wherever it points.
  const uint8_t byte = 'L';
  // The byte itself is a valid order mark, so only the zero length can cause the refusal.
  AafStoredValue none;
  EXPECT_FALSE(DecodeAafStoredValue(&byte, 0, &none));
  for (const StoredCase& c : cases) {
    // A fresh result per case keeps one case's output from satisfying the next.
    AafStoredValue v;
    EXPECT_EQ(DecodeAafStoredValue(c.stored, &v), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(v.value, c.value) << c.name;
  }
}

} // namespace
