#pragma once
// The baseline of the AAF object model as this program knows it: class,
// property and type definitions (a fixed table); the identifiers of the
// baseline's definitions and usage codes are generated into
// AafDefinitions.generated.h.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "aaf/sdk/AafDefinitions.generated.h"
#include "aaf/sdk/AafModel.h"

namespace detail {
constexpr AafAuid AafSmpteId(uint32_t d1, uint16_t d2, uint16_t d3, uint8_t b4, uint8_t b5, uint8_t b6,
                             uint8_t b7) {
  return AafAuid{d1, d2, d3, {0x06, 0x0E, 0x2B, 0x34, b4, b5, b6, b7}};
}
constexpr AafAuid AafClassId(uint16_t n) { return AafSmpteId(0x0D010101, 0x0101, uint16_t(n << 8), 2, 6, 1, 1); }
constexpr AafAuid AafTypeId(uint32_t d1) { return AafSmpteId(d1, 0, 0, 1, 4, 1, 1); }
} // namespace detail

// Classes.
inline constexpr AafAuid AUID_AAFInterchangeObject = detail::AafClassId(0x01);
inline constexpr AafAuid AUID_AAFComponent = detail::AafClassId(0x02);
inline constexpr AafAuid AUID_AAFSegment = detail::AafClassId(0x03);
inline constexpr AafAuid AUID_AAFEvent = detail::AafClassId(0x06);
inline constexpr AafAuid AUID_AAFCommentMarker = detail::AafClassId(0x08);
inline constexpr AafAuid AUID_AAFDescriptiveMarker = detail::AafClassId(0x41);
inline constexpr AafAuid AUID_AAFFiller = detail::AafClassId(0x09);
inline constexpr AafAuid AUID_AAFSelector = detail::AafClassId(0x0E);
inline constexpr AafAuid AUID_AAFOperationGroup = detail::AafClassId(0x0A);
inline constexpr AafAuid AUID_AAFSequence = detail::AafClassId(0x0F);
inline constexpr AafAuid AUID_AAFSourceReference = detail::AafClassId(0x10);
inline constexpr AafAuid AUID_AAFSourceClip = detail::AafClassId(0x11);
inline constexpr AafAuid AUID_AAFTimecode = detail::AafClassId(0x14);
inline constexpr AafAuid AUID_AAFTransition = detail::AafClassId(0x17);
inline constexpr AafAuid AUID_AAFContentStorage = detail::AafClassId(0x18);
inline constexpr AafAuid AUID_AAFControlPoint = detail::AafClassId(0x19);
inline constexpr AafAuid AUID_AAFDefinitionObject = detail::AafClassId(0x1A);
inline constexpr AafAuid AUID_AAFDataDefinition = detail::AafClassId(0x1B);
inline constexpr AafAuid AUID_AAFOperationDefinition = detail::AafClassId(0x1C);
inline constexpr AafAuid AUID_AAFParameterDefinition = detail::AafClassId(0x1D);
inline constexpr AafAuid AUID_AAFContainerDefinition = detail::AafClassId(0x20);
inline constexpr AafAuid AUID_AAFInterpolationDefinition = detail::AafClassId(0x21);
inline constexpr AafAuid AUID_AAFDictionary = detail::AafClassId(0x22);
inline constexpr AafAuid AUID_AAFEssenceData = detail::AafClassId(0x23);
inline constexpr AafAuid AUID_AAFEssenceDescriptor = detail::AafClassId(0x24);
inline constexpr AafAuid AUID_AAFFileDescriptor = detail::AafClassId(0x25);
inline constexpr AafAuid AUID_AAFWAVEDescriptor = detail::AafClassId(0x2C);
inline constexpr AafAuid AUID_AAFAIFCDescriptor = detail::AafClassId(0x26);
inline constexpr AafAuid AUID_AAFSoundDescriptor = detail::AafClassId(0x42);
inline constexpr AafAuid AUID_AAFPCMDescriptor = detail::AafClassId(0x48);
inline constexpr AafAuid AUID_AAFHeader = detail::AafClassId(0x2F);
inline constexpr AafAuid AUID_AAFIdentification = detail::AafClassId(0x30);
inline constexpr AafAuid AUID_AAFLocator = detail::AafClassId(0x31);
inline constexpr AafAuid AUID_AAFNetworkLocator = detail::AafClassId(0x32);
inline constexpr AafAuid AUID_AAFMob = detail::AafClassId(0x34);
inline constexpr AafAuid AUID_AAFCompositionMob = detail::AafClassId(0x35);
inline constexpr AafAuid AUID_AAFMasterMob = detail::AafClassId(0x36);
inline constexpr AafAuid AUID_AAFSourceMob = detail::AafClassId(0x37);
inline constexpr AafAuid AUID_AAFMobSlot = detail::AafClassId(0x38);
inline constexpr AafAuid AUID_AAFEventMobSlot = detail::AafClassId(0x39);
inline constexpr AafAuid AUID_AAFTimelineMobSlot = detail::AafClassId(0x3B);
inline constexpr AafAuid AUID_AAFParameter = detail::AafClassId(0x3C);
inline constexpr AafAuid AUID_AAFConstantValue = detail::AafClassId(0x3D);
inline constexpr AafAuid AUID_AAFVaryingValue = detail::AafClassId(0x3E);
inline constexpr AafAuid AUID_AAFTaggedValue = detail::AafClassId(0x3F);

// Types.
inline constexpr AafAuid kAAFTypeID_UInt8 = detail::AafTypeId(0x01010100);
inline constexpr AafAuid kAAFTypeID_UInt16 = detail::AafTypeId(0x01010200);
inline constexpr AafAuid kAAFTypeID_UInt32 = detail::AafTypeId(0x01010300);
inline constexpr AafAuid kAAFTypeID_UInt64 = detail::AafTypeId(0x01010400);
inline constexpr AafAuid kAAFTypeID_Int8 = detail::AafTypeId(0x01010500);
inline constexpr AafAuid kAAFTypeID_Int16 = detail::AafTypeId(0x01010600);
inline constexpr AafAuid kAAFTypeID_Int32 = detail::AafTypeId(0x01010700);
inline constexpr AafAuid kAAFTypeID_Int64 = detail::AafTypeId(0x01010800);
inline constexpr AafAuid kAAFTypeID_PositionType = detail::AafTypeId(0x01012001);
inline constexpr AafAuid kAAFTypeID_LengthType = detail::AafTypeId(0x01012002);
inline constexpr AafAuid kAAFTypeID_AUID = detail::AafTypeId(0x01030100);
inline constexpr AafAuid kAAFTypeID_MobIDType = detail::AafTypeId(0x01030200);
inline constexpr AafAuid kAAFTypeID_Boolean = detail::AafTypeId(0x01040100);
inline constexpr AafAuid kAAFTypeID_String = detail::AafTypeId(0x01100200);
inline constexpr AafAuid kAAFTypeID_UsageType = detail::AafTypeId(0x02020104);
inline constexpr AafAuid kAAFTypeID_UInt32Set = detail::AafTypeId(0x04030200);
inline constexpr AafAuid kAAFTypeID_Rational = detail::AafTypeId(0x03010100);
inline constexpr AafAuid kAAFTypeID_ProductVersion = detail::AafTypeId(0x03010200);
inline constexpr AafAuid kAAFTypeID_VersionType = detail::AafTypeId(0x03010300);
inline constexpr AafAuid kAAFTypeID_TimeStamp = detail::AafTypeId(0x03010700);
inline constexpr AafAuid kAAFTypeID_DataValue = detail::AafTypeId(0x04100100);
inline constexpr AafAuid kAAFTypeID_Indirect = detail::AafTypeId(0x04100300);
inline constexpr AafAuid kAAFTypeID_Stream = detail::AafTypeId(0x04100200);
// Reference types: strong (0502), strong set (0505), strong vector (0506),
// weak (0501), weak set (0503); the third byte numbers them within their kind.
inline constexpr AafAuid kAAFTypeID_ContentStorageStrongReference = detail::AafTypeId(0x05020100);
inline constexpr AafAuid kAAFTypeID_DictionaryStrongReference = detail::AafTypeId(0x05020200);
inline constexpr AafAuid kAAFTypeID_EssenceDescriptorStrongReference = detail::AafTypeId(0x05020300);
inline constexpr AafAuid kAAFTypeID_OperationGroupStrongReference = detail::AafTypeId(0x05020500);
inline constexpr AafAuid kAAFTypeID_SegmentStrongReference = detail::AafTypeId(0x05020600);
inline constexpr AafAuid kAAFTypeID_TaggedValueStrongReference = detail::AafTypeId(0x05021A00);
inline constexpr AafAuid kAAFTypeID_MobStrongReferenceSet = detail::AafTypeId(0x05050700);
inline constexpr AafAuid kAAFTypeID_OperationDefinitionStrongReferenceSet = detail::AafTypeId(0x05050800);
inline constexpr AafAuid kAAFTypeID_ParameterDefinitionStrongReferenceSet = detail::AafTypeId(0x05050900);
inline constexpr AafAuid kAAFTypeID_DataDefinitionStrongReferenceSet = detail::AafTypeId(0x05050400);
inline constexpr AafAuid kAAFTypeID_InterpolationDefinitionStrongReferenceSet = detail::AafTypeId(0x05050600);
inline constexpr AafAuid kAAFTypeID_EssenceDataStrongReferenceSet = detail::AafTypeId(0x05050500);
inline constexpr AafAuid kAAFTypeID_ComponentStrongReferenceVector = detail::AafTypeId(0x05060100);
inline constexpr AafAuid kAAFTypeID_ControlPointStrongReferenceVector = detail::AafTypeId(0x05060200);
inline constexpr AafAuid kAAFTypeID_IdentificationStrongReferenceVector = detail::AafTypeId(0x05060300);
inline constexpr AafAuid kAAFTypeID_LocatorStrongReferenceVector = detail::AafTypeId(0x05060400);
inline constexpr AafAuid kAAFTypeID_MobSlotStrongReferenceVector = detail::AafTypeId(0x05060500);
inline constexpr AafAuid kAAFTypeID_SegmentStrongReferenceVector = detail::AafTypeId(0x05060600);
inline constexpr AafAuid kAAFTypeID_ParameterStrongReferenceVector = detail::AafTypeId(0x05060A00);
inline constexpr AafAuid kAAFTypeID_TaggedValueStrongReferenceVector = detail::AafTypeId(0x05060800);
inline constexpr AafAuid kAAFTypeID_DataDefinitionWeakReference = detail::AafTypeId(0x05010300);
inline constexpr AafAuid kAAFTypeID_OperationDefinitionWeakReference = detail::AafTypeId(0x05010700);
inline constexpr AafAuid kAAFTypeID_InterpolationDefinitionWeakReference = detail::AafTypeId(0x05010500);
inline constexpr AafAuid kAAFTypeID_TypeDefinitionWeakReference = detail::AafTypeId(0x05010900);
inline constexpr AafAuid kAAFTypeID_ParameterDefinitionWeakReferenceSet = detail::AafTypeId(0x05030E00);

// The SMPTE label of edgecode data, which real files register beside the
// baseline's own Edgecode definition.
inline constexpr AafAuid kAafDataDef_SmpteEdgecode = detail::AafSmpteId(0x01030201, 0x0200, 0, 4, 1, 1, 1);
// Not of the baseline: the operation that joins mono tracks into one multichannel clip.
inline constexpr AafAuid kAAFEffectAudioChannelCombiner{0x6B46DD7A, 0x132D, 0x4856, {0xAB, 0x21, 0x8B, 0x75, 0x1D, 0x84, 0x62, 0xEC}};

// Optional properties the session export registers.
inline constexpr AafAuid kAafPropComponentAttributeList{0x60958184, 0x47B1, 0x11D4, {0xA0, 0x1C, 0x00, 0x04, 0xAC, 0x96, 0x9F, 0x50}};
inline constexpr AafAuid kAafPropTimelineMobAttributeList{0x107F8331, 0x1914, 0x4234, {0xB2, 0xC4, 0x5A, 0x3E, 0xB7, 0x55, 0xB7, 0xCA}};

// The version of this program's AAF layer, and the platform it names when the caller gives none.
inline constexpr uint16_t kAafToolkitVersion[4] = {1, 1, 0, 0};
inline constexpr uint8_t kAafToolkitReleased = 1;
inline constexpr const char16_t* kAafToolkitPlatform = u"Linux";

// File kinds.
inline constexpr AafAuid kAAFFileKind_Aaf512Binary{0x42464141, 0x000D, 0x4D4F, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0xFF}};

// Property ids (local tags) of the baseline.
enum AafPid : uint16_t {
  kPidComponentDataDefinition = 0x0201,
  kPidComponentLength = 0x0202,
  kPidEventPosition = 0x0601,
  kPidEventComment = 0x0602,
  kPidDescriptiveMarkerDescribedSlots = 0x6102,
  kPidOperationGroupOperation = 0x0B01,
  kPidOperationGroupInputSegments = 0x0B02,
  kPidOperationGroupParameters = 0x0B03,
  kPidSelectorSelected = 0x0F01,
  kPidSelectorAlternates = 0x0F02,
  kPidSequenceComponents = 0x1001,
  kPidSourceReferenceSourceId = 0x1101,
  kPidSourceReferenceSlotId = 0x1102,
  kPidSourceClipStartTime = 0x1201,
  kPidTimecodeStart = 0x1501,
  kPidTimecodeFps = 0x1502,
  kPidTimecodeDrop = 0x1503,
  kPidTransitionOperationGroup = 0x1801,
  kPidTransitionCutPoint = 0x1802,
  kPidContentStorageMobs = 0x1901,
  kPidContentStorageEssenceData = 0x1902,
  kPidControlPointValue = 0x1A02,
  kPidControlPointTime = 0x1A03,
  kPidDefinitionIdentification = 0x1B01,
  kPidDefinitionName = 0x1B02,
  kPidDefinitionDescription = 0x1B03,
  kPidOperationDefDataDefinition = 0x1E01,
  kPidOperationDefIsTimeWarp = 0x1E02,
  kPidOperationDefNumberInputs = 0x1E07,
  kPidOperationDefBypass = 0x1E08,
  kPidOperationDefParametersDefined = 0x1E09,
  kPidParameterDefType = 0x1F01,
  kPidDictionaryOperationDefinitions = 0x2603,
  kPidDictionaryParameterDefinitions = 0x2604,
  kPidDictionaryDataDefinitions = 0x2605,
  kPidDictionaryInterpolationDefinitions = 0x2609,
  kPidEssenceDataMobId = 0x2701,
  kPidEssenceDataData = 0x2702,
  kPidEssenceDescriptorLocator = 0x2F01,
  kPidFileDescriptorSampleRate = 0x3001,
  kPidFileDescriptorLength = 0x3002,
  kPidWaveDescriptorSummary = 0x3801,
  kPidAifcDescriptorSummary = 0x3101,
  kPidHeaderByteOrder = 0x3B01,
  kPidSoundDescriptorQuantizationBits = 0x3D01,
  kPidSoundDescriptorAudioSamplingRate = 0x3D03,
  kPidSoundDescriptorChannels = 0x3D07,
  kPidHeaderLastModified = 0x3B02,
  kPidHeaderContent = 0x3B03,
  kPidHeaderDictionary = 0x3B04,
  kPidHeaderVersion = 0x3B05,
  kPidHeaderIdentificationList = 0x3B06,
  kPidHeaderObjectModelVersion = 0x3B07,
  kPidHeaderOperationalPattern = 0x3B09,
  kPidIdentificationCompanyName = 0x3C01,
  kPidIdentificationProductName = 0x3C02,
  kPidIdentificationProductVersion = 0x3C03,
  kPidIdentificationProductVersionString = 0x3C04,
  kPidIdentificationProductId = 0x3C05,
  kPidIdentificationDate = 0x3C06,
  kPidIdentificationToolkitVersion = 0x3C07,
  kPidIdentificationPlatform = 0x3C08,
  kPidIdentificationGenerationAuid = 0x3C09,
  kPidNetworkLocatorUrl = 0x4001,
  kPidMobId = 0x4401,
  kPidMobName = 0x4402,
  kPidMobSlots = 0x4403,
  kPidMobLastModified = 0x4404,
  kPidMobCreationTime = 0x4405,
  kPidMobUsageCode = 0x4408,
  kPidSourceMobEssenceDescription = 0x4701,
  kPidMobSlotSlotId = 0x4801,
  kPidMobSlotName = 0x4802,
  kPidMobSlotSegment = 0x4803,
  kPidEventMobSlotEditRate = 0x4901,
  kPidTimelineMobSlotEditRate = 0x4B01,
  kPidTimelineMobSlotOrigin = 0x4B02,
  kPidParameterDefinition = 0x4C01,
  kPidConstantValueValue = 0x4D01,
  kPidVaryingValueInterpolation = 0x4E01,
  kPidVaryingValuePointList = 0x4E02,
  kPidTaggedValueName = 0x5001,
  kPidTaggedValueValue = 0x5003,
};

struct AafClassInfo {
  AafAuid id;
  const char* name;
  AafAuid parent; // equal to id at the root
  bool concrete;
};

struct AafPropertyInfo {
  AafAuid classId; // the declaring class
  uint16_t pid;
  const char* name;
  AafAuid type;
  bool optional;
  AafAuid id; // null for baseline properties looked up by pid only
};

enum class AafTypeKind : uint8_t {
  Integer, // size, isSigned
  Boolean,
  Rational,
  String,
  Auid,
  MobId,
  Record, // fixed bytes (time stamps, versions)
  Indirect,
  Bytes,
  Stream, // a data stream of its own (essence)
  StrongRef,
  StrongRefVector,
  StrongRefSet,
  WeakRef,
  WeakRefSet,
};

struct AafTypeInfo {
  AafAuid id;
  const char* name;
  AafTypeKind kind;
  uint8_t size;     // fixed stored size; 0 when variable
  bool isSigned;
  AafAuid target;   // reference types: the referenced class
  AafAuid element;  // vectors and sets: the element's reference type
};

const std::vector<AafClassInfo>& AafBaselineClasses();
const std::vector<AafPropertyInfo>& AafBaselineProperties();
const std::vector<AafTypeInfo>& AafBaselineTypes();

const AafClassInfo* FindAafClassInfo(const AafAuid& id);
const AafTypeInfo* FindAafTypeInfo(const AafAuid& id);
// True when `classId` is `base` or derives from it.
bool AafClassIsA(const AafAuid& classId, const AafAuid& base);
// The baseline property of that pid on the class or one of its parents, or a
// property the graph registered on one of them.
bool FindAafPropertyInfo(const AafGraph& graph, const AafAuid& classId, uint16_t pid, AafPropertyInfo& out);
bool FindAafPropertyInfoById(const AafGraph& graph, const AafAuid& classId, const AafAuid& id, AafPropertyInfo& out);
AafStoredForm AafStoredFormOfType(const AafAuid& type);
// Weak references: the set that holds the target (pids from the Header)
// and the target's key pid, by reference type.
bool AafWeakTarget(const AafAuid& type, std::vector<uint16_t>& path, uint16_t& keyPid);
// A free pid for a property registered at run time.
uint16_t NextAafDynamicPid(const AafGraph& graph);

// Who wrote a file (the Identification object).
struct AafProductInfo {
  std::u16string companyName;
  std::u16string productName;
  std::u16string productVersionString; // empty when none was given
  std::u16string platform;             // empty when none was given
  AafAuid productId;
  uint16_t versionMajor = 0, versionMinor = 0, versionTertiary = 0, versionPatchLevel = 0;
  uint8_t versionReleaseType = 0;
};

// A new file's graph: Header (the root) with its ContentStorage, a
// Dictionary holding the baseline data definitions, and one Identification.
// `now` is the time stamp written (8 bytes: year, month, day, hour, minute,
// second, hundredths).
void NewAafFileGraph(AafGraph& graph, const AafProductInfo& product, const std::array<uint8_t, 8>& now);
// The dictionary object and the definition of that id in one of its sets.
AafObjectRef AafDictionaryOf(const AafGraph& graph);
AafObjectRef FindAafDefinition(const AafGraph& graph, uint16_t setPid, const AafAuid& id);
AafObjectRef AafContentStorageOf(const AafGraph& graph);
