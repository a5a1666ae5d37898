/*
 * Checks the in-memory AAF graph and the dictionary tables that describe it, without touching a
 * file. Objects refer to each other by index and record their owner, so edits of strong references
 * must keep the parent's property and the child's owner in step, also when an edit is refused.
 * Other tests pin down the stored bytes of ids, numbers and text, and how classes, properties and
 * types are looked up. The last ones cover a fresh file graph, the ordering of ids and the
 * independence of copies.
 */
#include <gtest/gtest.h>

#include <set>

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafModel.h"

TEST(AafModel, AuidTextAndStoredBytesRoundTrip) {
  EXPECT_EQ(FormatAafAuid(kAAFDataDef_Sound), "{01030202-0200-0000-060E-2B3404010101}");
  EXPECT_EQ(FormatAafAuid(kAAFFileKind_Aaf512Binary), "{42464141-000D-4D4F-060E-2B34010101FF}");
  AafAuid parsed;
  ASSERT_TRUE(ParseAafAuid("{6b46dd7a-132d-4856-ab21-8b751d8462ec}", parsed));
  EXPECT_EQ(parsed, kAAFEffectAudioChannelCombiner);
  // In order: empty, one digit short, two characters that aren't hex, no braces, and the first
  // dash one place too far right with the total length unchanged.
  for (const char* bad : {"", "{01030202-0200-0000-060E-2B340401010}", "{01030202-0200-0000-060E-2B34040101XY}",
                          "01030202-0200-0000-060E-2B3404010101", "{010302020-200-0000-060E-2B3404010101}"})
    EXPECT_FALSE(ParseAafAuid(bad, parsed)) << bad;
  std::array<uint8_t, 16> b = AafAuidBytes(kAAFParameterDef_Level);
  EXPECT_EQ(b[0], 0x20); // data1 little-endian
  EXPECT_EQ(b[3], 0xE4);
  // b[4] and b[6] are the low bytes of the two 16-bit fields, little-endian as well; b[8] starts
  // the eight trailing bytes, which are stored in order.
  EXPECT_EQ(b[4], 0x67);
  EXPECT_EQ(b[6], 0xD3);
  EXPECT_EQ(b[8], 0x8A);
  EXPECT_EQ(AafAuidFromBytes(b.data()), kAAFParameterDef_Level);
  EXPECT_FALSE(kAAFDataDef_Sound < kAAFDataDef_Picture);
  EXPECT_TRUE(kAAFDataDef_Timecode < kAAFDataDef_Sound);
}

TEST(AafModel, MobIdsAreUniqueUmids) {
  std::set<std::array<uint8_t, 32>> seen;
  for (int i = 0; i < 1000; ++i) {
    AafMobId id = MakeAafMobId();
    EXPECT_EQ(id.bytes[0], 0x06);
    EXPECT_EQ(id.bytes[1], 0x0A);
    EXPECT_EQ(id.bytes[12], 0x13);
    EXPECT_FALSE(AafMobIdIsNull(id));
    // insert reports false for a value already in the set, so a single repeat among the 1000 ids
    // fails here.
    EXPECT_TRUE(seen.insert(id.bytes).second);
  }
  EXPECT_TRUE(AafMobIdIsNull(AafMobId{}));
}

TEST(AafModel, StrongReferencesRefuseSecondOwnersAndCycles) {
  AafGraph g;
  AafObjectRef header = AddAafObject(g, AUID_AAFHeader);
  AafObjectRef seq = AddAafObject(g, AUID_AAFSequence);
  AafObjectRef clip = AddAafObject(g, AUID_AAFSourceClip);
  AafObjectRef other = AddAafObject(g, AUID_AAFSequence);
  g.root = header;
  // Only ownership matters here: the model accepts a sequence where a content storage belongs.
  ASSERT_TRUE(SetAafStrongRef(g, header, kPidHeaderContent, kAAFTypeID_ContentStorageStrongReference, seq));
  ASSERT_TRUE(AppendAafStrongRef(g, seq, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                                 kAAFTypeID_ComponentStrongReferenceVector, clip));
  EXPECT_EQ(g.objects[clip].owner, seq);
  // Attached means that the chain of owners reaches the root: clip to seq to header. The object
  // other has no owner, so it isn't.
  EXPECT_TRUE(AafIsAttached(g, clip));
  EXPECT_FALSE(AafIsAttached(g, other));
  // Already owned, a cycle, and an unknown index are refused unchanged.
  EXPECT_FALSE(AppendAafStrongRef(g, other, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                                  kAAFTypeID_ComponentStrongReferenceVector, clip));
  // The header has no owner, so that can't be the reason for refusal; only following clip to seq
  // to header reveals the cycle.
  EXPECT_FALSE(AppendAafStrongRef(g, clip, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                                  kAAFTypeID_ComponentStrongReferenceVector, header));
  EXPECT_FALSE(SetAafStrongRef(g, seq, kPidMobSlotSegment, kAAFTypeID_SegmentStrongReference, 99));
  // A refused append must not leave an empty property behind on the would-be parent.
  EXPECT_EQ(FindAafProperty(g.objects[other], kPidSequenceComponents), nullptr);
  // Replacing a single reference frees the old child.
  ASSERT_TRUE(SetAafStrongRef(g, header, kPidHeaderContent, kAAFTypeID_ContentStorageStrongReference, other));
  EXPECT_EQ(g.objects[seq].owner, kAafNoObject);
  // Clip hangs below seq, and seq no longer leads to the root, so freeing one object detaches
  // everything under it.
  EXPECT_FALSE(AafIsAttached(g, clip));
}

TEST(AafModel, ReplacingAVectorKeepsOwnersConsistent) {
  AafGraph g;
  AafObjectRef mob = AddAafObject(g, AUID_AAFCompositionMob);
  AafObjectRef a = AddAafObject(g, AUID_AAFTaggedValue);
  AafObjectRef b = AddAafObject(g, AUID_AAFTaggedValue);
  ASSERT_TRUE(ReplaceAafStrongVector(g, mob, 0xFFFF, kAAFTypeID_TaggedValueStrongReferenceVector, {a}));
  // The new vector drops a, so a must lose its owner in the same call; otherwise it could never be
  // placed elsewhere.
  ASSERT_TRUE(ReplaceAafStrongVector(g, mob, 0xFFFF, kAAFTypeID_TaggedValueStrongReferenceVector, {b}));
  EXPECT_EQ(g.objects[a].owner, kAafNoObject);
  EXPECT_EQ(g.objects[b].owner, mob);
  // By now a is free, so only its appearing twice can cause the refusal. The next call would make
  // mob its own child.
  EXPECT_FALSE(ReplaceAafStrongVector(g, mob, 0xFFFF, kAAFTypeID_TaggedValueStrongReferenceVector, {a, a}));
  EXPECT_FALSE(ReplaceAafStrongVector(g, mob, 0xFFFF, kAAFTypeID_TaggedValueStrongReferenceVector, {mob}));
  // Both refused calls must leave the list and the owner as the last good call set them.
  EXPECT_EQ(FindAafProperty(g.objects[mob], 0xFFFF)->objects, std::vector<AafObjectRef>{b});
  EXPECT_EQ(g.objects[b].owner, mob);
}

TEST(AafModel, DataValuesKeepTheirStoredForm) {
  AafGraph g;
  AafObjectRef o = AddAafObject(g, AUID_AAFTimecode);
  AafObject& obj = g.objects[o];
  // The last argument is the width in bytes; -2 has to survive the trip through eight of them.
  SetAafInt(obj, kPidTimecodeStart, kAAFTypeID_PositionType, -2, 8);
  SetAafInt(obj, kPidTimecodeFps, kAAFTypeID_UInt16, 0x1234, 2);
  int64_t v = 0;
  ASSERT_TRUE(GetAafInt(obj, kPidTimecodeStart, v));
  EXPECT_EQ(v, -2);
  ASSERT_TRUE(GetAafInt(obj, kPidTimecodeFps, v));
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(FindAafProperty(obj, kPidTimecodeFps)->data, (std::vector<uint8_t>{0x34, 0x12}));
  // Writes over the same property with a signed type. The two bytes FD FF must come back as -3,
  // not as 65533.
  SetAafInt(obj, kPidTimecodeFps, kAAFTypeID_Int16, -3, 2);
  ASSERT_TRUE(GetAafInt(obj, kPidTimecodeFps, v));
  EXPECT_EQ(v, -3);
  SetAafInt(obj, kPidTimecodeDrop, kAAFTypeID_Boolean, 1, 1);
  ASSERT_TRUE(GetAafInt(obj, kPidTimecodeDrop, v));
  EXPECT_EQ(v, 1);
  SetAafString(obj, kPidEventComment, u"A\u00e9");
  // Text is stored as little-endian UTF-16 with a two-byte terminator: 41 00, E9 00, 00 00.
  // Reading it back drops the terminator.
  EXPECT_EQ(FindAafProperty(obj, kPidEventComment)->data, (std::vector<uint8_t>{'A', 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(GetAafString(obj, kPidEventComment), u"A\u00e9");
  // Numerator first, each part four bytes little-endian: 48000 is 0xBB80, stored as 80 BB 00 00.
  EXPECT_EQ(AafRationalBytes({48000, 1}), (std::vector<uint8_t>{0x80, 0xBB, 0, 0, 1, 0, 0, 0}));
  // The property exists but holds six bytes of text, so the integer read must fail and not hand
  // out a part of them.
  EXPECT_FALSE(GetAafInt(obj, kPidEventComment, v));
  EXPECT_TRUE(RemoveAafProperty(obj, kPidEventComment));
  // The return value tells whether there was anything to remove.
  EXPECT_FALSE(RemoveAafProperty(obj, kPidEventComment));
}

TEST(AafDict, ClassesPropertiesAndTypes) {
  EXPECT_TRUE(AafClassIsA(AUID_AAFCommentMarker, AUID_AAFComponent));
  EXPECT_TRUE(AafClassIsA(AUID_AAFWAVEDescriptor, AUID_AAFEssenceDescriptor));
  EXPECT_FALSE(AafClassIsA(AUID_AAFTransition, AUID_AAFSegment));
  // An id that names no known class derives from nothing.
  EXPECT_FALSE(AafClassIsA(AafAuid{}, AUID_AAFInterchangeObject));
  AafGraph g;
  AafPropertyInfo info;
  // Length is declared by the component class and found through the source clip, so the lookup
  // climbs the parent classes.
  ASSERT_TRUE(FindAafPropertyInfo(g, AUID_AAFSourceClip, kPidComponentLength, info));
  EXPECT_STREQ(info.name, "Length");
  EXPECT_FALSE(FindAafPropertyInfo(g, AUID_AAFTransition, kPidSequenceComponents, info));
  // This property has no local id of its own until the graph registers one, so the lookup fails
  // now and succeeds after the extension is added.
  EXPECT_FALSE(FindAafPropertyInfoById(g, AUID_AAFOperationGroup, kAafPropComponentAttributeList, info));
  uint16_t pid = NextAafDynamicPid(g);
  EXPECT_EQ(pid, kAafFirstDynamicPid);
  g.extensions.push_back({AUID_AAFComponent, kAafPropComponentAttributeList, pid, "ComponentAttributeList",
                          kAAFTypeID_TaggedValueStrongReferenceVector});
  // Dynamic ids count down: with pid taken by the extension, the next one is one lower.
  EXPECT_EQ(NextAafDynamicPid(g), kAafFirstDynamicPid - 1);
  ASSERT_TRUE(FindAafPropertyInfoById(g, AUID_AAFOperationGroup, kAafPropComponentAttributeList, info));
  EXPECT_EQ(info.pid, pid);
  // The extension is declared on the component class, so an operation group inherits it but a mob,
  // which is no component, doesn't.
  EXPECT_FALSE(FindAafPropertyInfoById(g, AUID_AAFMob, kAafPropComponentAttributeList, info));
  EXPECT_EQ(AafStoredFormOfType(kAAFTypeID_TaggedValueStrongReferenceVector), AafStoredForm::StrongRefVector);
  EXPECT_EQ(AafStoredFormOfType(kAAFTypeID_MobStrongReferenceSet), AafStoredForm::StrongRefSet);
  EXPECT_EQ(AafStoredFormOfType(kAAFTypeID_Int32), AafStoredForm::Data);
  std::vector<uint16_t> path;
  uint16_t key = 0;
  ASSERT_TRUE(AafWeakTarget(kAAFTypeID_DataDefinitionWeakReference, path, key));
  // A weak reference type names the properties to follow from the header to the set of targets;
  // key is the property that identifies a target within that set.
  EXPECT_EQ(path, (std::vector<uint16_t>{kPidHeaderDictionary, kPidDictionaryDataDefinitions}));
  EXPECT_EQ(key, kPidDefinitionIdentification);
  EXPECT_FALSE(AafWeakTarget(kAAFTypeID_Int32, path, key));
  // Every property's type is known, and every declaring class.
  for (const AafPropertyInfo& p : AafBaselineProperties()) {
    EXPECT_NE(FindAafTypeInfo(p.type), nullptr) << p.name;
    EXPECT_NE(FindAafClassInfo(p.classId), nullptr) << p.name;
  }
}

TEST(AafDict, NewFileGraphHoldsHeaderDictionaryAndIdentification) {
  AafGraph g;
  AafProductInfo product;
  product.companyName = u"Tessaloom";
  product.productName = u"Tessaloom";
  product.versionMajor = 1;
  NewAafFileGraph(g, product, {0xEA, 0x07, 12, 15, 21, 0, 0, 0});
  ASSERT_NE(g.root, kAafNoObject);
  EXPECT_EQ(g.objects[g.root].classId, AUID_AAFHeader);
  AafObjectRef dict = AafDictionaryOf(g);
  ASSERT_NE(dict, kAafNoObject);
  EXPECT_NE(AafContentStorageOf(g), kAafNoObject);
  AafObjectRef sound = FindAafDefinition(g, kPidDictionaryDataDefinitions, kAAFDataDef_Sound);
  ASSERT_NE(sound, kAafNoObject);
  EXPECT_EQ(GetAafString(g.objects[sound], kPidDefinitionName), u"Sound");
  EXPECT_TRUE(AafIsAttached(g, sound));
  // The set records which property identifies its members; weak references are matched against it.
  EXPECT_EQ(FindAafProperty(g.objects[dict], kPidDictionaryDataDefinitions)->keyPid, kPidDefinitionIdentification);
  // A fresh dictionary has no definition of this operation, and a lookup that finds none gives
  // kAafNoObject.
  EXPECT_EQ(FindAafDefinition(g, kPidDictionaryOperationDefinitions, kAAFOperationDef_MonoAudioGain), kAafNoObject);
  const AafProperty* idents = FindAafProperty(g.objects[g.root], kPidHeaderIdentificationList);
  ASSERT_TRUE(idents && idents->objects.size() == 1);
  const AafObject& ident = g.objects[idents->objects[0]];
  EXPECT_EQ(GetAafString(ident, kPidIdentificationCompanyName), u"Tessaloom");
  EXPECT_EQ(FindAafProperty(ident, kPidIdentificationProductVersion)->data.size(), 9u);
  // Readers ask for the toolkit's platform and version, and for the edit protocol.
  EXPECT_EQ(GetAafString(ident, kPidIdentificationPlatform), u"Linux");
  // Nine bytes: four little-endian 16-bit numbers, here 1, 1, 0 and 0, then a single byte.
  EXPECT_EQ(FindAafProperty(ident, kPidIdentificationToolkitVersion)->data,
            (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 1}));
  AafAuid pattern;
  ASSERT_TRUE(GetAafAuidValue(g.objects[g.root], kPidHeaderOperationalPattern, pattern));
  EXPECT_EQ(FormatAafAuid(pattern), "{0D011201-0100-0000-060E-2B3404010105}");
  // Every stored property of the fresh graph is known to the tables.
  for (const AafObject& o : g.objects)
    for (const AafProperty& p : o.properties) {
      AafPropertyInfo info;
      EXPECT_TRUE(FindAafPropertyInfo(g, o.classId, p.pid, info)) << std::hex << p.pid;
      // Comparing the type too catches a property stored under a known id but with the wrong type.
      EXPECT_EQ(info.type, p.type) << info.name;
    }
}

TEST(AafModel, AuidsOrderFieldByFieldAndParseEitherCase) {
  const AafAuid a{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 4}};
  // Each case is larger than a in one field and, where fields follow, smaller in those. {1, 3, 0}
  // sorts after {1, 2, 3} only if the second field decides before the third is looked at.
  const struct {
    AafAuid larger;
  } cases[] = {{{2, 0, 0, {}}}, {{1, 3, 0, {}}}, {{1, 2, 4, {}}}, {{1, 2, 3, {0, 0, 0, 0, 0, 0, 0, 5}}}};
  for (const auto& c : cases) {
    EXPECT_TRUE(a < c.larger) << FormatAafAuid(c.larger);
    EXPECT_FALSE(c.larger < a) << FormatAafAuid(c.larger);
  }
  // Strict ordering, as std::set and std::map need: an id never sorts before itself.
  EXPECT_FALSE(a < a);
  AafAuid upper, lower;
  ASSERT_TRUE(ParseAafAuid("{6B46DD7A-132D-4856-AB21-8B751D8462EC}", upper));
  ASSERT_TRUE(ParseAafAuid("{6b46dd7a-132d-4856-ab21-8b751d8462ec}", lower));
  EXPECT_EQ(upper, kAAFEffectAudioChannelCombiner);
  EXPECT_EQ(lower, upper);
  EXPECT_FALSE(ParseAafAuid("{01030202-0200-0000-060E-2B34040101G1}", upper)); // one bad digit
  // The bad digit is now the low half of the last byte, where the line above had it in the high
  // half, so both halves must be checked.
  EXPECT_FALSE(ParseAafAuid("{01030202-0200-0000-060E-2B340401011G}", upper));
}

// A copied graph (a file read kept beside its edit) owns its weak references:
// changing one never changes the other.
TEST(AafModel, CopiedPropertiesKeepTheirOwnWeakReferences) {
  constexpr uint16_t kDefinitionIdPid = 0x1B01;
  AafObject object;
  SetAafWeakRef(object, 0x0201, kAAFTypeID_DataDefinitionWeakReference, {0x0002, 0x2605}, kDefinitionIdPid,
                std::vector<uint8_t>(16, 0xAB));
  SetAafInt(object, 0x0202, kAAFTypeID_LengthType, 48000, 8);
  const AafProperty& weak = object.properties[0];
  ASSERT_EQ(weak.Keys().size(), 1u);

  AafObject copied = object;
  AafObject assigned;
  // The target starts with two other properties, so the assignment has to discard them as well as
  // take over the weak reference.
  SetAafInt(assigned, 0x0203, kAAFTypeID_LengthType, 1, 8);
  SetAafInt(assigned, 0x0204, kAAFTypeID_LengthType, 2, 8);
  assigned = copied;
  // The original changes only after both copies are made. If keys or path were shared, the copies
  // would show 0x01 bytes and a third path entry.
  object.properties[0].Refs().keys[0].assign(16, 0x01);
  object.properties[0].Refs().targetPath.push_back(0x0003);
  for (const AafObject* o : {&copied, &assigned}) {
    ASSERT_EQ(o->properties.size(), 2u);
    const AafProperty& p = o->properties[0];
    EXPECT_EQ(p.form, AafStoredForm::WeakRef);
    EXPECT_EQ(p.keyPid, kDefinitionIdPid);
    ASSERT_EQ(p.Keys().size(), 1u);
    EXPECT_EQ(p.Keys()[0], std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(p.TargetPath(), (std::vector<uint16_t>{0x0002, 0x2605}));
    int64_t length = 0;
    EXPECT_TRUE(GetAafInt(*o, 0x0202, length));
    EXPECT_EQ(length, 48000);
    // A plain number has neither keys nor a stream, and asking for them must still work.
    EXPECT_TRUE(o->properties[1].Keys().empty());
    EXPECT_FALSE(o->properties[1].Stream());
  }
}
