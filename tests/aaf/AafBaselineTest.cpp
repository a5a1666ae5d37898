/*
 * Checks the published AAF class, property and type tables by row count and by sample rows, then
 * holds the program's own tables against them. That comparison runs one way: a row of the
 * program's tables has to be found in the published ones, while a published row the program lacks
 * goes unreported. The tests read constant tables, so their order does not matter.
 */
#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Searches linearly by exact name and hands out a pointer into the table, or null when no row
// matches, so callers assert on it before reading fields.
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
  // The published root has an all-zero parent; the program's table names the root as its own
  // parent instead, which the comparison further down has to bridge.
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
  // Asserted, not expected: a shorter list would make the index 1 below read past the end.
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
    // Local ID 0 marks a property without a fixed one: 68 of the 380 rows, leaving 312 with their
    // own.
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

namespace {

// The hand-kept tables the call surface works from agree with the published ones.
TEST(AafBaselineTest, TheProgramsTablesAgreeWithTheBaseline) {
  for (const AafClassInfo& c : AafBaselineClasses()) {
    bool found = false;
    for (const AafBaselineClass& b : AafBaselineClassTable()) {
      if (b.id != c.id) continue;
      found = true;
      EXPECT_STREQ(b.name, c.name);
      // Turns the published zero parent into the class's own id before comparing, since that is
      // how the program's table writes a root.
      EXPECT_EQ(b.parent == AafAuid{} ? b.id : b.parent, c.parent) << c.name;
      EXPECT_EQ(b.concrete, c.concrete) << c.name;
    }
    EXPECT_TRUE(found) << c.name;
  }
  for (const AafPropertyInfo& p : AafBaselineProperties()) {
    bool found = false;
    for (const AafBaselineProperty& b : AafBaselinePropertyTable()) {
      if (b.classId != p.classId || b.localId != p.pid) continue;
      found = true;
      EXPECT_STREQ(b.name, p.name);
      EXPECT_EQ(FormatAafAuid(b.type), FormatAafAuid(p.type)) << b.className << "::" << p.name;
      EXPECT_EQ(b.optional, p.optional) << b.className << "::" << p.name;
    }
    EXPECT_TRUE(found) << p.name;
  }
  for (const AafTypeInfo& t : AafBaselineTypes()) {
    bool found = false;
    // Types are matched by id alone; a differing name would pass.
    for (const AafBaselineType& b : AafBaselineTypeTable()) found = found || b.id == t.id;
    EXPECT_TRUE(found) << t.name;
  }
}

} // namespace
