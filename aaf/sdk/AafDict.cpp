/*
 * Describes the AAF object model in three fixed tables (classes, properties and types) and answers
 * questions about them, then uses the same ids to build and search object graphs. Property lookups
 * go through the baseline table first, then through the extensions the graph carries, and rely on
 * the class parent chain so that a subclass finds what its ancestors declare. Type rows decide how
 * a property is stored and where a weak reference points. NewAafFileGraph lays down the header,
 * content storage, dictionary and identification of a new file; the finders at the end walk from
 * the root to those parts.
 */
#include "aaf/sdk/AafDict.h"

#include <algorithm>

// One row per class: its id, its name, the id of its parent and a flag. AafClassIsA climbs the
// parent column, so each chain of parents must end at a row that is its own parent, as
// InterchangeObject is, or at an id with no row. A chain that looped back through two or more rows
// would make that climb endless.
const std::vector<AafClassInfo>& AafBaselineClasses() {
  // Built on the first call and shared from then on; the language makes that first construction
  // safe between threads. The table never changes afterwards, so pointers that FindAafClassInfo
  // hands out into it stay good until the program shuts down.
  static const std::vector<AafClassInfo> classes = {
      {AUID_AAFInterchangeObject, "InterchangeObject", AUID_AAFInterchangeObject, false},
      {AUID_AAFComponent, "Component", AUID_AAFInterchangeObject, false},
      {AUID_AAFSegment, "Segment", AUID_AAFComponent, false},
      {AUID_AAFEvent, "Event", AUID_AAFSegment, false},
      {AUID_AAFCommentMarker, "CommentMarker", AUID_AAFEvent, true},
      {AUID_AAFDescriptiveMarker, "DescriptiveMarker", AUID_AAFCommentMarker, true},
      {AUID_AAFFiller, "Filler", AUID_AAFSegment, true},
      {AUID_AAFOperationGroup, "OperationGroup", AUID_AAFSegment, true},
      {AUID_AAFSequence, "Sequence", AUID_AAFSegment, true},
      {AUID_AAFSelector, "Selector", AUID_AAFSegment, true},
      {AUID_AAFSourceReference, "SourceReference", AUID_AAFSegment, false},
      {AUID_AAFSourceClip, "SourceClip", AUID_AAFSourceReference, true},
      {AUID_AAFTimecode, "Timecode", AUID_AAFSegment, true},
      {AUID_AAFTransition, "Transition", AUID_AAFComponent, true},
      {AUID_AAFContentStorage, "ContentStorage", AUID_AAFInterchangeObject, true},
      {AUID_AAFControlPoint, "ControlPoint", AUID_AAFInterchangeObject, true},
      {AUID_AAFDefinitionObject, "DefinitionObject", AUID_AAFInterchangeObject, false},
      {AUID_AAFDataDefinition, "DataDefinition", AUID_AAFDefinitionObject, true},
      {AUID_AAFOperationDefinition, "OperationDefinition", AUID_AAFDefinitionObject, true},
      {AUID_AAFParameterDefinition, "ParameterDefinition", AUID_AAFDefinitionObject, true},
      {AUID_AAFContainerDefinition, "ContainerDefinition", AUID_AAFDefinitionObject, true},
      {AUID_AAFInterpolationDefinition, "InterpolationDefinition", AUID_AAFDefinitionObject, true},
      {AUID_AAFDictionary, "Dictionary", AUID_AAFInterchangeObject, true},
      {AUID_AAFEssenceDescriptor, "EssenceDescriptor", AUID_AAFInterchangeObject, false},
      {AUID_AAFFileDescriptor, "FileDescriptor", AUID_AAFEssenceDescriptor, false},
      {AUID_AAFWAVEDescriptor, "WAVEDescriptor", AUID_AAFFileDescriptor, true},
      {AUID_AAFAIFCDescriptor, "AIFCDescriptor", AUID_AAFFileDescriptor, true},
      {AUID_AAFSoundDescriptor, "SoundDescriptor", AUID_AAFFileDescriptor, true},
      {AUID_AAFPCMDescriptor, "PCMDescriptor", AUID_AAFSoundDescriptor, true},
      {AUID_AAFEssenceData, "EssenceData", AUID_AAFInterchangeObject, true},
      {AUID_AAFHeader, "Header", AUID_AAFInterchangeObject, true},
      {AUID_AAFIdentification, "Identification", AUID_AAFInterchangeObject, true},
      {AUID_AAFLocator, "Locator", AUID_AAFInterchangeObject, false},
      {AUID_AAFNetworkLocator, "NetworkLocator", AUID_AAFLocator, true},
      {AUID_AAFMob, "Mob", AUID_AAFInterchangeObject, false},
      {AUID_AAFCompositionMob, "CompositionMob", AUID_AAFMob, true},
      {AUID_AAFMasterMob, "MasterMob", AUID_AAFMob, true},
      {AUID_AAFSourceMob, "SourceMob", AUID_AAFMob, true},
      {AUID_AAFMobSlot, "MobSlot", AUID_AAFInterchangeObject, false},
      {AUID_AAFEventMobSlot, "EventMobSlot", AUID_AAFMobSlot, true},
      {AUID_AAFTimelineMobSlot, "TimelineMobSlot", AUID_AAFMobSlot, true},
      {AUID_AAFParameter, "Parameter", AUID_AAFInterchangeObject, false},
      {AUID_AAFConstantValue, "ConstantValue", AUID_AAFParameter, true},
      {AUID_AAFVaryingValue, "VaryingValue", AUID_AAFParameter, true},
      {AUID_AAFTaggedValue, "TaggedValue", AUID_AAFInterchangeObject, true},
  };
  return classes;
}

// A property is listed once, under the class that declares it, and subclasses reach it through
// AafClassIsA. Length, for example, has a single Component row that serves SourceClip, Sequence
// and Filler alike. Names such as Value, Summary and EditRate repeat between classes, which is
// harmless because lookups go by pid or by id, never by name.
const std::vector<AafPropertyInfo>& AafBaselineProperties() {
  // Fills the id column of every baseline row: these properties are known by their pid alone.
  // FindAafPropertyInfoById therefore finds nothing here and gets its answers from the graph's
  // extensions.
  static const AafAuid none{};
  static const std::vector<AafPropertyInfo> properties = {
      {AUID_AAFComponent, kPidComponentDataDefinition, "DataDefinition", kAAFTypeID_DataDefinitionWeakReference, false, none},
      {AUID_AAFComponent, kPidComponentLength, "Length", kAAFTypeID_LengthType, true, none},
      {AUID_AAFEvent, kPidEventPosition, "Position", kAAFTypeID_PositionType, false, none},
      {AUID_AAFEvent, kPidEventComment, "Comment", kAAFTypeID_String, true, none},
      {AUID_AAFDescriptiveMarker, kPidDescriptiveMarkerDescribedSlots, "DescribedSlots", kAAFTypeID_UInt32Set, true, none},
      {AUID_AAFOperationGroup, kPidOperationGroupOperation, "Operation", kAAFTypeID_OperationDefinitionWeakReference, false, none},
      {AUID_AAFOperationGroup, kPidOperationGroupInputSegments, "InputSegments", kAAFTypeID_SegmentStrongReferenceVector, true, none},
      {AUID_AAFOperationGroup, kPidOperationGroupParameters, "Parameters", kAAFTypeID_ParameterStrongReferenceVector, true, none},
      {AUID_AAFSequence, kPidSequenceComponents, "Components", kAAFTypeID_ComponentStrongReferenceVector, false, none},
      {AUID_AAFSourceReference, kPidSourceReferenceSourceId, "SourceID", kAAFTypeID_MobIDType, true, none},
      {AUID_AAFSourceReference, kPidSourceReferenceSlotId, "SourceMobSlotID", kAAFTypeID_UInt32, false, none},
      {AUID_AAFSourceClip, kPidSourceClipStartTime, "StartTime", kAAFTypeID_PositionType, true, none},
      {AUID_AAFTimecode, kPidTimecodeStart, "Start", kAAFTypeID_PositionType, false, none},
      {AUID_AAFTimecode, kPidTimecodeFps, "FPS", kAAFTypeID_UInt16, false, none},
      {AUID_AAFTimecode, kPidTimecodeDrop, "Drop", kAAFTypeID_Boolean, false, none},
      {AUID_AAFTransition, kPidTransitionOperationGroup, "OperationGroup", kAAFTypeID_OperationGroupStrongReference, false, none},
      {AUID_AAFTransition, kPidTransitionCutPoint, "CutPoint", kAAFTypeID_PositionType, false, none},
      {AUID_AAFContentStorage, kPidContentStorageMobs, "Mobs", kAAFTypeID_MobStrongReferenceSet, false, none},
      {AUID_AAFContentStorage, kPidContentStorageEssenceData, "EssenceData", kAAFTypeID_EssenceDataStrongReferenceSet, true, none},
      {AUID_AAFEssenceData, kPidEssenceDataMobId, "MobID", kAAFTypeID_MobIDType, false, none},
      {AUID_AAFEssenceData, kPidEssenceDataData, "Data", kAAFTypeID_Stream, false, none},
      {AUID_AAFControlPoint, kPidControlPointValue, "Value", kAAFTypeID_Indirect, false, none},
      {AUID_AAFControlPoint, kPidControlPointTime, "Time", kAAFTypeID_Rational, false, none},
      {AUID_AAFDefinitionObject, kPidDefinitionIdentification, "Identification", kAAFTypeID_AUID, false, none},
      {AUID_AAFDefinitionObject, kPidDefinitionName, "Name", kAAFTypeID_String, false, none},
      {AUID_AAFDefinitionObject, kPidDefinitionDescription, "Description", kAAFTypeID_String, true, none},
      {AUID_AAFOperationDefinition, kPidOperationDefDataDefinition, "DataDefinition", kAAFTypeID_DataDefinitionWeakReference, false, none},
      {AUID_AAFOperationDefinition, kPidOperationDefIsTimeWarp, "IsTimeWarp", kAAFTypeID_Boolean, true, none},
      {AUID_AAFOperationDefinition, kPidOperationDefNumberInputs, "NumberInputs", kAAFTypeID_Int32, false, none},
      {AUID_AAFOperationDefinition, kPidOperationDefBypass, "Bypass", kAAFTypeID_UInt32, true, none},
      {AUID_AAFOperationDefinition, kPidOperationDefParametersDefined, "ParametersDefined", kAAFTypeID_ParameterDefinitionWeakReferenceSet, true, none},
      {AUID_AAFParameterDefinition, kPidParameterDefType, "Type", kAAFTypeID_TypeDefinitionWeakReference, false, none},
      {AUID_AAFDictionary, kPidDictionaryOperationDefinitions, "OperationDefinitions", kAAFTypeID_OperationDefinitionStrongReferenceSet, true, none},
      {AUID_AAFDictionary, kPidDictionaryParameterDefinitions, "ParameterDefinitions", kAAFTypeID_ParameterDefinitionStrongReferenceSet, true, none},
      {AUID_AAFDictionary, kPidDictionaryDataDefinitions, "DataDefinitions", kAAFTypeID_DataDefinitionStrongReferenceSet, true, none},
      {AUID_AAFDictionary, kPidDictionaryInterpolationDefinitions, "InterpolationDefinitions", kAAFTypeID_InterpolationDefinitionStrongReferenceSet, true, none},
      {AUID_AAFEssenceDescriptor, kPidEssenceDescriptorLocator, "Locator", kAAFTypeID_LocatorStrongReferenceVector, true, none},
      {AUID_AAFFileDescriptor, kPidFileDescriptorSampleRate, "SampleRate", kAAFTypeID_Rational, false, none},
      {AUID_AAFFileDescriptor, kPidFileDescriptorLength, "Length", kAAFTypeID_LengthType, false, none},
      {AUID_AAFWAVEDescriptor, kPidWaveDescriptorSummary, "Summary", kAAFTypeID_DataValue, false, none},
      {AUID_AAFAIFCDescriptor, kPidAifcDescriptorSummary, "Summary", kAAFTypeID_DataValue, false, none},
      {AUID_AAFSoundDescriptor, kPidSoundDescriptorQuantizationBits, "QuantizationBits", kAAFTypeID_UInt32, false, none},
      {AUID_AAFSoundDescriptor, kPidSoundDescriptorAudioSamplingRate, "AudioSamplingRate", kAAFTypeID_Rational, false, none},
      {AUID_AAFSoundDescriptor, kPidSoundDescriptorChannels, "Channels", kAAFTypeID_UInt32, false, none},
      {AUID_AAFHeader, kPidHeaderByteOrder, "ByteOrder", kAAFTypeID_Int16, false, none},
      {AUID_AAFHeader, kPidHeaderLastModified, "LastModified", kAAFTypeID_TimeStamp, false, none},
      {AUID_AAFHeader, kPidHeaderContent, "Content", kAAFTypeID_ContentStorageStrongReference, false, none},
      {AUID_AAFHeader, kPidHeaderDictionary, "Dictionary", kAAFTypeID_DictionaryStrongReference, false, none},
      {AUID_AAFHeader, kPidHeaderVersion, "Version", kAAFTypeID_VersionType, false, none},
      {AUID_AAFHeader, kPidHeaderIdentificationList, "IdentificationList", kAAFTypeID_IdentificationStrongReferenceVector, false, none},
      {AUID_AAFHeader, kPidHeaderObjectModelVersion, "ObjectModelVersion", kAAFTypeID_UInt32, true, none},
      {AUID_AAFHeader, kPidHeaderOperationalPattern, "OperationalPattern", kAAFTypeID_AUID, true, none},
      {AUID_AAFIdentification, kPidIdentificationCompanyName, "CompanyName", kAAFTypeID_String, false, none},
      {AUID_AAFIdentification, kPidIdentificationProductName, "ProductName", kAAFTypeID_String, false, none},
      {AUID_AAFIdentification, kPidIdentificationProductVersion, "ProductVersion", kAAFTypeID_ProductVersion, true, none},
      {AUID_AAFIdentification, kPidIdentificationProductVersionString, "ProductVersionString", kAAFTypeID_String, false, none},
      {AUID_AAFIdentification, kPidIdentificationProductId, "ProductID", kAAFTypeID_AUID, false, none},
      {AUID_AAFIdentification, kPidIdentificationDate, "Date", kAAFTypeID_TimeStamp, false, none},
      {AUID_AAFIdentification, kPidIdentificationToolkitVersion, "ToolkitVersion", kAAFTypeID_ProductVersion, true, none},
      {AUID_AAFIdentification, kPidIdentificationPlatform, "Platform", kAAFTypeID_String, true, none},
      {AUID_AAFIdentification, kPidIdentificationGenerationAuid, "GenerationAUID", kAAFTypeID_AUID, false, none},
      {AUID_AAFNetworkLocator, kPidNetworkLocatorUrl, "URLString", kAAFTypeID_String, false, none},
      {AUID_AAFMob, kPidMobId, "MobID", kAAFTypeID_MobIDType, false, none},
      {AUID_AAFMob, kPidMobName, "Name", kAAFTypeID_String, true, none},
      {AUID_AAFMob, kPidMobSlots, "Slots", kAAFTypeID_MobSlotStrongReferenceVector, false, none},
      {AUID_AAFMob, kPidMobLastModified, "LastModified", kAAFTypeID_TimeStamp, false, none},
      {AUID_AAFMob, kPidMobCreationTime, "CreationTime", kAAFTypeID_TimeStamp, false, none},
      {AUID_AAFMob, kPidMobUsageCode, "UsageCode", kAAFTypeID_UsageType, true, none},
      {AUID_AAFSourceMob, kPidSourceMobEssenceDescription, "EssenceDescription", kAAFTypeID_EssenceDescriptorStrongReference, false, none},
      {AUID_AAFMobSlot, kPidMobSlotSlotId, "SlotID", kAAFTypeID_UInt32, false, none},
      {AUID_AAFMobSlot, kPidMobSlotName, "SlotName", kAAFTypeID_String, true, none},
      {AUID_AAFMobSlot, kPidMobSlotSegment, "Segment", kAAFTypeID_SegmentStrongReference, false, none},
      {AUID_AAFEventMobSlot, kPidEventMobSlotEditRate, "EditRate", kAAFTypeID_Rational, false, none},
      {AUID_AAFTimelineMobSlot, kPidTimelineMobSlotEditRate, "EditRate", kAAFTypeID_Rational, false, none},
      {AUID_AAFTimelineMobSlot, kPidTimelineMobSlotOrigin, "Origin", kAAFTypeID_PositionType, false, none},
      {AUID_AAFParameter, kPidParameterDefinition, "Definition", kAAFTypeID_AUID, false, none},
      {AUID_AAFConstantValue, kPidConstantValueValue, "Value", kAAFTypeID_Indirect, false, none},
      {AUID_AAFVaryingValue, kPidVaryingValueInterpolation, "Interpolation", kAAFTypeID_InterpolationDefinitionWeakReference, false, none},
      {AUID_AAFVaryingValue, kPidVaryingValuePointList, "PointList", kAAFTypeID_ControlPointStrongReferenceVector, false, none},
      {AUID_AAFTaggedValue, kPidTaggedValueName, "Name", kAAFTypeID_String, false, none},
      {AUID_AAFTaggedValue, kPidTaggedValueValue, "Value", kAAFTypeID_Indirect, false, none},
  };
  return properties;
}

// Each row gives a type's kind, its size in bytes (0 where the kind has no fixed size), whether it
// is signed, and for references the class they point to. The kind drives AafStoredFormOfType and
// the target class drives AafWeakTarget, so a new reference type needs both to be right. Only the
// tagged value vector also names another type in its last field.
const std::vector<AafTypeInfo>& AafBaselineTypes() {
  using K = AafTypeKind;
  static const AafAuid none{};
  // The record sizes agree with what NewAafFileGraph writes: ProductVersion is 9 bytes (four
  // 2-byte numbers and a release type), VersionType is 2 and TimeStamp is 8.
  static const std::vector<AafTypeInfo> types = {
      {kAAFTypeID_UInt8, "UInt8", K::Integer, 1, false, none, none},
      {kAAFTypeID_UInt16, "UInt16", K::Integer, 2, false, none, none},
      {kAAFTypeID_UInt32, "UInt32", K::Integer, 4, false, none, none},
      {kAAFTypeID_UInt64, "UInt64", K::Integer, 8, false, none, none},
      {kAAFTypeID_Int8, "Int8", K::Integer, 1, true, none, none},
      {kAAFTypeID_Int16, "Int16", K::Integer, 2, true, none, none},
      {kAAFTypeID_Int32, "Int32", K::Integer, 4, true, none, none},
      {kAAFTypeID_Int64, "Int64", K::Integer, 8, true, none, none},
      {kAAFTypeID_PositionType, "PositionType", K::Integer, 8, true, none, none},
      {kAAFTypeID_LengthType, "LengthType", K::Integer, 8, true, none, none},
      {kAAFTypeID_AUID, "AUID", K::Auid, 16, false, none, none},
      {kAAFTypeID_MobIDType, "MobIDType", K::MobId, 32, false, none, none},
      {kAAFTypeID_Boolean, "Boolean", K::Boolean, 1, false, none, none},
      {kAAFTypeID_String, "String", K::String, 0, false, none, none},
      {kAAFTypeID_UsageType, "UsageType", K::Auid, 16, false, none, none},
      {kAAFTypeID_UInt32Set, "UInt32Set", K::Bytes, 0, false, none, none},
      {kAAFTypeID_Rational, "Rational", K::Rational, 8, false, none, none},
      {kAAFTypeID_ProductVersion, "ProductVersion", K::Record, 9, false, none, none},
      {kAAFTypeID_VersionType, "VersionType", K::Record, 2, false, none, none},
      {kAAFTypeID_TimeStamp, "TimeStamp", K::Record, 8, false, none, none},
      {kAAFTypeID_DataValue, "DataValue", K::Bytes, 0, false, none, none},
      {kAAFTypeID_Indirect, "Indirect", K::Indirect, 0, false, none, none},
      {kAAFTypeID_Stream, "Stream", K::Stream, 0, false, none, none},
      {kAAFTypeID_ContentStorageStrongReference, "ContentStorageStrongReference", K::StrongRef, 0, false, AUID_AAFContentStorage, none},
      {kAAFTypeID_DictionaryStrongReference, "DictionaryStrongReference", K::StrongRef, 0, false, AUID_AAFDictionary, none},
      {kAAFTypeID_EssenceDescriptorStrongReference, "EssenceDescriptorStrongReference", K::StrongRef, 0, false, AUID_AAFEssenceDescriptor, none},
      {kAAFTypeID_OperationGroupStrongReference, "OperationGroupStrongReference", K::StrongRef, 0, false, AUID_AAFOperationGroup, none},
      {kAAFTypeID_SegmentStrongReference, "SegmentStrongReference", K::StrongRef, 0, false, AUID_AAFSegment, none},
      {kAAFTypeID_TaggedValueStrongReference, "TaggedValueStrongReference", K::StrongRef, 0, false, AUID_AAFTaggedValue, none},
      {kAAFTypeID_MobStrongReferenceSet, "MobStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFMob, none},
      {kAAFTypeID_OperationDefinitionStrongReferenceSet, "OperationDefinitionStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFOperationDefinition, none},
      {kAAFTypeID_ParameterDefinitionStrongReferenceSet, "ParameterDefinitionStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFParameterDefinition, none},
      {kAAFTypeID_DataDefinitionStrongReferenceSet, "DataDefinitionStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFDataDefinition, none},
      {kAAFTypeID_InterpolationDefinitionStrongReferenceSet, "InterpolationDefinitionStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFInterpolationDefinition, none},
      {kAAFTypeID_EssenceDataStrongReferenceSet, "EssenceDataStrongReferenceSet", K::StrongRefSet, 0, false, AUID_AAFEssenceData, none},
      {kAAFTypeID_ComponentStrongReferenceVector, "ComponentStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFComponent, none},
      {kAAFTypeID_ControlPointStrongReferenceVector, "ControlPointStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFControlPoint, none},
      {kAAFTypeID_IdentificationStrongReferenceVector, "IdentificationStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFIdentification, none},
      {kAAFTypeID_LocatorStrongReferenceVector, "LocatorStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFLocator, none},
      {kAAFTypeID_MobSlotStrongReferenceVector, "MobSlotStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFMobSlot, none},
      {kAAFTypeID_SegmentStrongReferenceVector, "SegmentStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFSegment, none},
      {kAAFTypeID_ParameterStrongReferenceVector, "ParameterStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFParameter, none},
      {kAAFTypeID_TaggedValueStrongReferenceVector, "TaggedValueStrongReferenceVector", K::StrongRefVector, 0, false, AUID_AAFTaggedValue, kAAFTypeID_TaggedValueStrongReference},
      {kAAFTypeID_DataDefinitionWeakReference, "DataDefinitionWeakReference", K::WeakRef, 0, false, AUID_AAFDataDefinition, none},
      {kAAFTypeID_OperationDefinitionWeakReference, "OperationDefinitionWeakReference", K::WeakRef, 0, false, AUID_AAFOperationDefinition, none},
      {kAAFTypeID_InterpolationDefinitionWeakReference, "InterpolationDefinitionWeakReference", K::WeakRef, 0, false, AUID_AAFInterpolationDefinition, none},
      {kAAFTypeID_TypeDefinitionWeakReference, "TypeDefinitionWeakReference", K::WeakRef, 0, false, detail::AafSmpteId(0x0D010101, 0x0203, 0, 2, 6, 1, 1), none},
      {kAAFTypeID_ParameterDefinitionWeakReferenceSet, "ParameterDefinitionWeakReferenceSet", K::WeakRefSet, 0, false, AUID_AAFParameterDefinition, none},
  };
  return types;
}

// A linear scan that returns a pointer into the static table, or null for an id with no baseline
// row. Extensions of a graph add properties, not classes, so they make no difference here.
const AafClassInfo* FindAafClassInfo(const AafAuid& id) {
  for (const AafClassInfo& c : AafBaselineClasses())
    if (c.id == id) return &c;
  return nullptr;
}

// Null means the type has no baseline row. AafStoredFormOfType treats that as plain data, while
// AafWeakTarget treats it as no weak reference.
const AafTypeInfo* FindAafTypeInfo(const AafAuid& id) {
  for (const AafTypeInfo& t : AafBaselineTypes())
    if (t.id == id) return &t;
  return nullptr;
}

// Climbs from classId towards the top, comparing before looking up. SourceClip against Component
// goes SourceClip, SourceReference, Segment, Component and gives true. SourceClip against Mob
// climbs on to InterchangeObject and gives false.
bool AafClassIsA(const AafAuid& classId, const AafAuid& base) {
  AafAuid at = classId;
  for (;;) {
    // Tested before the table is consulted, so a class without a baseline row still counts as
    // itself, and properties that an extension declares on exactly that class can be found.
    if (at == base) return true;
    const AafClassInfo* info = FindAafClassInfo(at);
    // The two ways to run out of ancestors: a class with no row, or the top class, which names
    // itself as parent. Without the second test the loop would stay on InterchangeObject for ever.
    if (!info || info->parent == at) return false;
    at = info->parent;
  }
}

namespace {
// Shared search behind the two public lookups, which differ only in the match they pass: one
// compares pids, the other ids. The match is tried first because it is one comparison, while the
// class test scans the class table once for each ancestor. out is written only when true is
// returned.
template <typename Match>
bool FindAafPropertyInfoWhere(const AafGraph& graph, const AafAuid& classId, Match match, AafPropertyInfo& out) {
  for (const AafPropertyInfo& p : AafBaselineProperties())
    if (match(p.pid, p.id) && AafClassIsA(classId, p.classId)) {
      // Baseline rows win: an extension that reuses a baseline pid on the same class or an
      // ancestor is never reached by a pid lookup.
      out = p;
      return true;
    }
  // The same test over the graph's own properties, so the answer for a class and pid can differ
  // from one graph to another. Here the id column is real, which is what lets a lookup by id
  // succeed.
  for (const AafPropertyExtension& e : graph.extensions)
    if (match(e.pid, e.id) && AafClassIsA(classId, e.classId)) {
      // The extension is recast as a baseline-style row so that callers handle both alike. Its
      // flag is always set to true, the value that rows such as Component's Length carry.
      out = AafPropertyInfo{e.classId, e.pid, e.name.c_str(), e.type, true, e.id};
      return true;
    }
  return false;
}
} // namespace

// A pid counts only together with a class that is, or descends from, the declaring one. A pid
// declared on Mob is found for MasterMob but not for MobSlot, whose parent is InterchangeObject.
bool FindAafPropertyInfo(const AafGraph& graph, const AafAuid& classId, uint16_t pid, AafPropertyInfo& out) {
  return FindAafPropertyInfoWhere(
      graph, classId, [pid](uint16_t p, const AafAuid&) { return p == pid; }, out);
}

// Finds an extension property by its id where its pid is not known; as with pids, the property
// must belong to classId or one of its ancestors.
bool FindAafPropertyInfoById(const AafGraph& graph, const AafAuid& classId, const AafAuid& id, AafPropertyInfo& out) {
  // Every baseline row has the empty id, so without this test an empty id would match the first
  // baseline row that fits the class and return an unrelated property.
  if (id == AafAuid{}) return false;
  return FindAafPropertyInfoWhere(
      graph, classId, [&id](uint16_t, const AafAuid& p) { return p == id; }, out);
}

// Picks the storage form from the kind of the type: MobStrongReferenceSet gives StrongRefSet, and
// Stream gives DataStream. Integers, strings, records, AUIDs and indirect values share the plain
// Data form.
AafStoredForm AafStoredFormOfType(const AafAuid& type) {
  const AafTypeInfo* t = FindAafTypeInfo(type);
  // A type known only to some extension has no row here, so its value is kept as uninterpreted
  // bytes rather than being refused.
  if (!t) return AafStoredForm::Data;
  switch (t->kind) {
  case AafTypeKind::StrongRef: return AafStoredForm::StrongRef;
  case AafTypeKind::StrongRefVector: return AafStoredForm::StrongRefVector;
  case AafTypeKind::StrongRefSet: return AafStoredForm::StrongRefSet;
  case AafTypeKind::WeakRef: return AafStoredForm::WeakRef;
  case AafTypeKind::WeakRefSet: return AafStoredForm::WeakRefSet;
  case AafTypeKind::Stream: return AafStoredForm::DataStream;
  default: return AafStoredForm::Data;
  }
}

// Tells where the objects a weak reference may point to are kept: path is the chain of pids to
// follow from the root, and keyPid is the property that identifies one object in the set at its
// end. DataDefinitionWeakReference gives the header's Dictionary, then the dictionary's
// DataDefinitions, keyed by Identification. The outputs count only when the result is true.
bool AafWeakTarget(const AafAuid& type, std::vector<uint16_t>& path, uint16_t& keyPid) {
  const AafTypeInfo* t = FindAafTypeInfo(type);
  if (!t || (t->kind != AafTypeKind::WeakRef && t->kind != AafTypeKind::WeakRefSet)) return false;
  // The same key serves all four sets, since each holds subclasses of DefinitionObject, which
  // declares Identification. It is assigned before the target is known, so it can change even when
  // false is returned.
  keyPid = kPidDefinitionIdentification;
  // Zero stands for no matching dictionary set. A new kind of weakly referenced definition needs a
  // branch here as well as its type row.
  uint16_t set = 0;
  if (t->target == AUID_AAFDataDefinition) set = kPidDictionaryDataDefinitions;
  else if (t->target == AUID_AAFOperationDefinition) set = kPidDictionaryOperationDefinitions;
  else if (t->target == AUID_AAFParameterDefinition) set = kPidDictionaryParameterDefinitions;
  else if (t->target == AUID_AAFInterpolationDefinition) set = kPidDictionaryInterpolationDefinitions;
  // TypeDefinitionWeakReference ends here: it is a weak reference, but its target is none of the
  // four classes with a dictionary set above.
  if (set == 0) return false;
  path = {kPidHeaderDictionary, set};
  return true;
}

// Counts down from the first dynamic pid to the first one that no extension uses. With the first
// and the one below it taken, the answer is two below the first; with only the second taken, it is
// the first, so gaps are filled. Nothing is reserved: a caller that needs two pids must add the
// first extension to the graph before asking again, or it gets the same number twice.
uint16_t NextAafDynamicPid(const AafGraph& graph) {
  uint16_t pid = kAafFirstDynamicPid;
  // The whole list is searched again for each candidate, so extensions may stand in any order. The
  // lambda is made anew on every pass and so captures the lowered pid.
  while (std::any_of(graph.extensions.begin(), graph.extensions.end(),
                     [pid](const AafPropertyExtension& e) { return e.pid == pid; }))
    --pid;
  return pid;
}

namespace {
// Creates a data definition and hangs it in the dictionary's set. The identification goes in
// before the link because it is the key the set is declared with, and also the value
// FindAafDefinition compares.
void AddAafDataDefinition(AafGraph& g, AafObjectRef dict, const AafAuid& id, const char16_t* name) {
  AafObjectRef def = AddAafObject(g, AUID_AAFDataDefinition);
  SetAafAuidValue(g.objects[def], kPidDefinitionIdentification, id);
  SetAafString(g.objects[def], kPidDefinitionName, name);
  AppendAafStrongRef(g, dict, kPidDictionaryDataDefinitions, AafStoredForm::StrongRefSet,
                     kAAFTypeID_DataDefinitionStrongReferenceSet, def, kPidDefinitionIdentification);
}

// Packs a version into the 9 bytes of the ProductVersion type, each number low byte first whatever
// the machine's own order. Version 1, 2, 0, 0 with release type 3 becomes 01 00 02 00 00 00 00 00
// 03.
std::vector<uint8_t> AafProductVersionBytes(const std::array<uint16_t, 4>& version, uint8_t releaseType) {
  std::vector<uint8_t> out;
  for (uint16_t v : version) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  out.push_back(releaseType);
  return out;
}
} // namespace

// Replaces g with the skeleton of a new file: a header as root that owns a content storage, a
// dictionary and one identification. Mobs, essence and further definitions are for the caller to
// add. now must already be in the 8-byte TimeStamp layout, since it is stored unchanged.
void NewAafFileGraph(AafGraph& g, const AafProductInfo& product, const std::array<uint8_t, 8>& now) {
  // Both bytes are the same letter, so the mark reads alike in either byte order.
  constexpr int16_t kLittleEndianByteOrder = 0x4949; // "II"
  constexpr uint32_t kObjectModelVersion = 1;
  // Everything g held goes, extensions included, so extensions must be added after this call, and
  // object refs taken earlier no longer mean anything.
  g = AafGraph{};
  // One stamp serves both the header's LastModified and the identification's Date, so the two
  // agree exactly in a new file.
  std::vector<uint8_t> stamp(now.begin(), now.end());
  AafObjectRef header = AddAafObject(g, AUID_AAFHeader);
  // AafDictionaryOf and AafContentStorageOf start from this ref, so they can find nothing until it
  // is set.
  g.root = header;
  SetAafInt(g.objects[header], kPidHeaderByteOrder, kAAFTypeID_Int16, kLittleEndianByteOrder, 2);
  SetAafData(g.objects[header], kPidHeaderLastModified, kAAFTypeID_TimeStamp, stamp);
  SetAafData(g.objects[header], kPidHeaderVersion, kAAFTypeID_VersionType, {1, 1});
  SetAafInt(g.objects[header], kPidHeaderObjectModelVersion, kAAFTypeID_UInt32, kObjectModelVersion, 4);
  SetAafAuidValue(g.objects[header], kPidHeaderOperationalPattern, kAAFOPDef_EditProtocol);
  AafObjectRef content = AddAafObject(g, AUID_AAFContentStorage);
  SetAafStrongRef(g, header, kPidHeaderContent, kAAFTypeID_ContentStorageStrongReference, content);
  // Readers of the edit protocol count the essence set as required: it is
  // there, empty, when all the media is linked.
  SetAafPropertyForm(g.objects[content], kPidContentStorageEssenceData, AafStoredForm::StrongRefSet,
                     kAAFTypeID_EssenceDataStrongReferenceSet)
      .keyPid = kPidEssenceDataMobId;
  AafObjectRef dict = AddAafObject(g, AUID_AAFDictionary);
  // This link is the first step of every path AafWeakTarget returns; without it weak references to
  // definitions could not be followed from the root.
  SetAafStrongRef(g, header, kPidHeaderDictionary, kAAFTypeID_DictionaryStrongReference, dict);
  // Components refer to their data definition weakly, so the definition must be in the dictionary
  // for the reference to lead anywhere. These four are there from the start; any other kind has to
  // be added before it is used.
  AddAafDataDefinition(g, dict, kAAFDataDef_Picture, u"Picture");
  AddAafDataDefinition(g, dict, kAAFDataDef_Sound, u"Sound");
  AddAafDataDefinition(g, dict, kAAFDataDef_Timecode, u"Timecode");
  AddAafDataDefinition(g, dict, kAafDataDef_SmpteEdgecode, u"Edgecode");
  AafObjectRef ident = AddAafObject(g, AUID_AAFIdentification);
  // No object is added to the graph after this point, so the reference stays good while the fields
  // are filled in. A later AddAafObject call should not be placed between here and its last use.
  AafObject& id = g.objects[ident];
  SetAafString(id, kPidIdentificationCompanyName, product.companyName);
  SetAafString(id, kPidIdentificationProductName, product.productName);
  SetAafData(id, kPidIdentificationProductVersion, kAAFTypeID_ProductVersion,
             AafProductVersionBytes({product.versionMajor, product.versionMinor, product.versionTertiary,
                                     product.versionPatchLevel},
                                    product.versionReleaseType));
  // Stored as given, not made from the four numbers above, so the caller must keep the text and
  // the numbers in step.
  SetAafString(id, kPidIdentificationProductVersionString, product.productVersionString);
  SetAafAuidValue(id, kPidIdentificationProductId, product.productId);
  SetAafData(id, kPidIdentificationDate, kAAFTypeID_TimeStamp, stamp);
  // An empty platform falls back to the toolkit's own platform text, so a caller may leave it
  // unset.
  SetAafString(id, kPidIdentificationPlatform, product.platform.empty() ? kAafToolkitPlatform : product.platform);
  // The version of this toolkit, in the same 9-byte layout as the product's version but
  // independent of it.
  SetAafData(id, kPidIdentificationToolkitVersion, kAAFTypeID_ProductVersion,
             AafProductVersionBytes({kAafToolkitVersion[0], kAafToolkitVersion[1], kAafToolkitVersion[2],
                                     kAafToolkitVersion[3]},
                                    kAafToolkitReleased));
  AafMobId generation = MakeAafMobId(); // its material number is unique in the process
  // A mob id is 32 bytes; skipping the first 16 leaves exactly the 16 an AUID takes. That second
  // half is the part holding the material number, so each new graph made in the process gets its
  // own generation id.
  SetAafAuidValue(id, kPidIdentificationGenerationAuid, AafAuidFromBytes(generation.bytes.data() + 16));
  // A vector keeps its order and, unlike the dictionary sets, is given no key property. Until this
  // link is made the identification belongs to nothing.
  AppendAafStrongRef(g, header, kPidHeaderIdentificationList, AafStoredForm::StrongRefVector,
                     kAAFTypeID_IdentificationStrongReferenceVector, ident);
}

namespace {
// Follows one strong reference from the root. A missing root, a missing property, another stored
// form or any count but one gives kAafNoObject, so callers have a single failure value to test.
AafObjectRef AafChildOfRoot(const AafGraph& g, uint16_t pid) {
  // An empty graph has no objects, so whatever root holds is out of range and is caught before it
  // is used as an index.
  if (g.root >= g.objects.size()) return kAafNoObject;
  const AafProperty* p = FindAafProperty(g.objects[g.root], pid);
  return p && p->form == AafStoredForm::StrongRef && p->objects.size() == 1 ? p->objects[0] : kAafNoObject;
}
} // namespace

AafObjectRef AafDictionaryOf(const AafGraph& g) { return AafChildOfRoot(g, kPidHeaderDictionary); }
AafObjectRef AafContentStorageOf(const AafGraph& g) { return AafChildOfRoot(g, kPidHeaderContent); }

// Finds a definition by id in one of the dictionary's sets, named by its pid; for instance the
// Sound definition through kPidDictionaryDataDefinitions. A graph without a dictionary, a
// dictionary without that set and an id not in it all give kAafNoObject. The scan is linear and
// the first match wins.
AafObjectRef FindAafDefinition(const AafGraph& g, uint16_t setPid, const AafAuid& id) {
  AafObjectRef dict = AafDictionaryOf(g);
  if (dict == kAafNoObject) return kAafNoObject;
  const AafProperty* set = FindAafProperty(g.objects[dict], setPid);
  if (!set) return kAafNoObject;
  for (AafObjectRef def : set->objects) {
    AafAuid defId;
    // A definition whose identification is absent or cannot be read is passed over, and the search
    // goes on; defId is compared only after it has been filled in.
    if (GetAafAuidValue(g.objects[def], kPidDefinitionIdentification, defId) && defId == id) return def;
  }
  return kAafNoObject;
}
