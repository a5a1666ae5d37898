#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const AafBaselineType* BaselineType(const char* name) {
  for (const AafBaselineType& t : AafBaselineTypeTable())
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

TEST(AafBaselineTest, HoldsEveryRowOfThePublishedTables) {
  EXPECT_EQ(AafBaselineClassTable().size(), 115u);
  EXPECT_EQ(AafBaselinePropertyTable().size(), 380u);
  EXPECT_EQ(AafBaselineTypeTable().size(), 162u);
  const AafBaselineClass& root = AafBaselineClassTable()[0];
  EXPECT_STREQ(root.name, "InterchangeObject");
  EXPECT_EQ(root.id, AUID_AAFInterchangeObject);
  EXPECT_EQ(root.parent, AafAuid{});
}

TEST(AafBaselineTest, TypesCarryTheirDetails) {
  const AafBaselineType* int16 = BaselineType("aafInt16");
  ASSERT_NE(int16, nullptr);
  EXPECT_EQ(int16->kind, AafBaselineKind::Integer);
  EXPECT_EQ(int16->size, 2);
  EXPECT_TRUE(int16->isSigned);

  const AafBaselineType* boolean = BaselineType("Boolean");
  ASSERT_NE(boolean, nullptr);
  EXPECT_EQ(boolean->kind, AafBaselineKind::Enumeration);
  EXPECT_EQ(boolean->element, kAAFTypeID_UInt8);
  ASSERT_EQ(boolean->members.size(), 2u);
  EXPECT_STREQ(boolean->members[1].name, "True");
  EXPECT_EQ(boolean->members[1].value, 1);

  const AafBaselineType* rational = BaselineType("Rational");
  ASSERT_NE(rational, nullptr);
  ASSERT_EQ(rational->members.size(), 2u);
  EXPECT_STREQ(rational->members[0].name, "Numerator");
  EXPECT_EQ(rational->members[1].id, kAAFTypeID_Int32);

  const AafBaselineType* weak = BaselineType("DataDefinitionWeakReference");
  ASSERT_NE(weak, nullptr);
  EXPECT_EQ(weak->kind, AafBaselineKind::WeakReference);
  EXPECT_EQ(weak->element, AUID_AAFDataDefinition);
  EXPECT_EQ(weak->members.size(), 3u);  // Root::Header, Header::Dictionary, Dictionary::DataDefinitions

  const AafBaselineType* array = BaselineType("aafUInt8Array8");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->kind, AafBaselineKind::FixedArray);
  EXPECT_EQ(array->count, 8u);
}

TEST(AafBaselineTest, PropertiesCarryLocalIdsOrNone) {
  int dynamic = 0;
  bool sawMobId = false;
  for (const AafBaselineProperty& p : AafBaselinePropertyTable()) {
    if (p.localId == 0) ++dynamic;
    if (p.classId == AUID_AAFMob && std::string(p.name) == "MobID") {
      sawMobId = true;
      EXPECT_EQ(p.localId, kPidMobId);
      EXPECT_EQ(p.type, kAAFTypeID_MobIDType);
      EXPECT_TRUE(p.uniqueIdentifier);
      EXPECT_FALSE(p.optional);
    }
  }
  EXPECT_TRUE(sawMobId);
  EXPECT_EQ(dynamic, 68);
}

} // namespace
