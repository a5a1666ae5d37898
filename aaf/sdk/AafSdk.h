#pragma once
// The AAF call surface the session export and the reconform use: entry
// points, reference-counted interfaces with QueryInterface/AddRef/Release and
// 32-bit result codes (negative on failure), over the object graph of
// AafModel.h. Every failure is explicit: a null or wrong argument, an unknown
// interface, a lookup miss or an injected failure returns a negative code and
// leaves the out pointer null and the graph as it was.
//
// Interface pointers returned through out parameters hold one reference each;
// the caller releases them. Strings are zero-terminated UTF-16.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafModel.h"

using AAFRESULT = int32_t;
constexpr AAFRESULT AAFRESULT_SUCCESS = 0;
constexpr bool AAFRESULT_SUCCEEDED(AAFRESULT r) { return r >= 0; }
constexpr AAFRESULT AafCode(uint32_t code) { return static_cast<AAFRESULT>(code); }
// The run time was loaded before: callers treat it as success.
constexpr AAFRESULT kAafResultAlreadyLoaded = AafCode(0x80120166);
constexpr AAFRESULT kAafErrNoInterface = AafCode(0x80004002);
constexpr AAFRESULT kAafErrNullParam = AafCode(0x80120164);
constexpr AAFRESULT kAafErrNotFound = AafCode(0x80120101);
constexpr AAFRESULT kAafErrDuplicate = AafCode(0x80120102);
constexpr AAFRESULT kAafErrWrongClass = AafCode(0x80120103);
constexpr AAFRESULT kAafErrBadArgument = AafCode(0x80120104);
constexpr AAFRESULT kAafErrNotOpen = AafCode(0x80120105);
constexpr AAFRESULT kAafErrAlreadyAttached = AafCode(0x80120106);
constexpr AAFRESULT kAafErrNotInitialized = AafCode(0x80120107);
constexpr AAFRESULT kAafErrNoStorage = AafCode(0x80120108);
constexpr AAFRESULT kAafErrInjected = AafCode(0x80120109);
constexpr AAFRESULT kAafErrLoadFailed = AafCode(0x8012010A);
constexpr AAFRESULT kAafErrPropertyNotPresent = AafCode(0x8012010B);
constexpr AAFRESULT kAafErrSmallBuffer = AafCode(0x8012010C);
constexpr AAFRESULT kAafErrReadOnly = AafCode(0x8012010D);
constexpr AAFRESULT kAafErrNoMoreObjects = AafCode(0x80120111);
// The file under a stream read in place could not be read.
constexpr AAFRESULT kAafErrStreamRead = AafCode(0x80120112);

struct aafProductVersion_t {
  uint16_t major = 0, minor = 0, tertiary = 0, patchLevel = 0;
  uint8_t type = 0;
};

struct aafProductIdentification_t {
  const char16_t* companyName = nullptr;
  const char16_t* productName = nullptr;
  const char16_t* productVersionString = nullptr;
  AafAuid productID;
  const char16_t* platform = nullptr;
  const aafProductVersion_t* productVersion = nullptr;
};

struct aafSourceRef_t {
  AafMobId sourceID;
  uint32_t sourceSlotID = 0;
  int64_t startTime = 0;
};

// Which mobs IAAFHeader::GetMobs enumerates.
enum aafSearchTag_t : int32_t { kAAFNoSearch = 0, kAAFByMobKind = 4 };
enum aafMobKind_t : int32_t { kAAFCompMob = 0, kAAFMasterMob = 1, kAAFAllMob = 6 };
struct aafSearchCrit_t {
  aafSearchTag_t searchTag = kAAFNoSearch;
  aafMobKind_t mobKind = kAAFAllMob;
};

struct aafTimecode_t {
  int64_t startFrame = 0;
  int32_t drop = 0; // 1 when drop-frame
  uint16_t fps = 0;
};

namespace detail {
struct AafInstance;
constexpr AafAuid AafInterfaceId(uint16_t n) {
  return AafAuid{0x7E55A000u + n, 0x1F0D, 0x4E3A, {0x9A, 0x6C, 0x54, 0x65, 0x73, 0x73, 0x4C, 0x6D}};
}
} // namespace detail

class IAAFUnknown {
public:
  virtual ~IAAFUnknown() = default;
  AAFRESULT QueryInterface(const AafAuid& iid, void** out);
  uint32_t AddRef();
  uint32_t Release();

protected:
  detail::AafInstance* self_ = nullptr;
  friend struct detail::AafInstance;
  friend struct AafSdkAccess;
};

#define TL_AAF_INTERFACE(Name, Number)                                                   \
  class Name;                                                                            \
  inline constexpr AafAuid IID_##Name = detail::AafInterfaceId(Number);

TL_AAF_INTERFACE(IAAFObject, 1)
TL_AAF_INTERFACE(IAAFFile, 2)
TL_AAF_INTERFACE(IAAFHeader, 3)
TL_AAF_INTERFACE(IAAFDictionary, 4)
TL_AAF_INTERFACE(IAAFPluginManager, 5)
TL_AAF_INTERFACE(IAAFDefObject, 6)
TL_AAF_INTERFACE(IAAFDataDef, 7)
TL_AAF_INTERFACE(IAAFOperationDef, 8)
TL_AAF_INTERFACE(IAAFParameterDef, 9)
TL_AAF_INTERFACE(IAAFInterpolationDef, 10)
TL_AAF_INTERFACE(IAAFClassDef, 11)
TL_AAF_INTERFACE(IAAFPropertyDef, 12)
TL_AAF_INTERFACE(IAAFTypeDef, 13)
TL_AAF_INTERFACE(IAAFTypeDefVariableArray, 14)
TL_AAF_INTERFACE(IAAFTypeDefObjectRef, 15)
TL_AAF_INTERFACE(IAAFPropertyValue, 16)
TL_AAF_INTERFACE(IAAFMob, 17)
TL_AAF_INTERFACE(IAAFSourceMob, 18)
TL_AAF_INTERFACE(IAAFMasterMob, 19)
TL_AAF_INTERFACE(IAAFCompositionMob, 20)
TL_AAF_INTERFACE(IAAFMobSlot, 21)
TL_AAF_INTERFACE(IAAFTimelineMobSlot, 22)
TL_AAF_INTERFACE(IAAFEventMobSlot, 23)
TL_AAF_INTERFACE(IAAFEssenceDescriptor, 24)
TL_AAF_INTERFACE(IAAFFileDescriptor, 25)
TL_AAF_INTERFACE(IAAFWAVEDescriptor, 26)
TL_AAF_INTERFACE(IAAFLocator, 27)
TL_AAF_INTERFACE(IAAFNetworkLocator, 28)
TL_AAF_INTERFACE(IAAFComponent, 29)
TL_AAF_INTERFACE(IAAFSegment, 30)
TL_AAF_INTERFACE(IAAFSequence, 31)
TL_AAF_INTERFACE(IAAFSourceClip, 32)
TL_AAF_INTERFACE(IAAFFiller, 33)
TL_AAF_INTERFACE(IAAFTimecode, 34)
TL_AAF_INTERFACE(IAAFTransition, 35)
TL_AAF_INTERFACE(IAAFOperationGroup, 36)
TL_AAF_INTERFACE(IAAFEvent, 37)
TL_AAF_INTERFACE(IAAFCommentMarker, 38)
TL_AAF_INTERFACE(IAAFParameter, 39)
TL_AAF_INTERFACE(IAAFConstantValue, 40)
TL_AAF_INTERFACE(IAAFVaryingValue, 41)
TL_AAF_INTERFACE(IAAFControlPoint, 42)
TL_AAF_INTERFACE(IAAFTaggedValue, 43)
TL_AAF_INTERFACE(IEnumAAFMobs, 44)
TL_AAF_INTERFACE(IEnumAAFMobSlots, 45)
TL_AAF_INTERFACE(IEnumAAFParameters, 46)
TL_AAF_INTERFACE(IEnumAAFLocators, 47)
TL_AAF_INTERFACE(IAAFEssenceData, 48)
TL_AAF_INTERFACE(IAAFSoundDescriptor, 49)
TL_AAF_INTERFACE(IAAFSelector, 70)
TL_AAF_INTERFACE(IEnumAAFControlPoints, 71)
TL_AAF_INTERFACE(IAAFAIFCDescriptor, 72)
TL_AAF_INTERFACE(IAAFDescriptiveMarker, 73)
#undef TL_AAF_INTERFACE

class IAAFObject : public IAAFUnknown {
public:
  AAFRESULT SetPropertyValue(IAAFPropertyDef* property, IAAFPropertyValue* value);
};
class IAAFFile : public IAAFUnknown {
public:
  AAFRESULT GetHeader(IAAFHeader** out);
  AAFRESULT Save();
  AAFRESULT Close();
};
class IAAFHeader : public IAAFUnknown {
public:
  AAFRESULT GetDictionary(IAAFDictionary** out);
  AAFRESULT AddMob(IAAFMob* mob);
  AAFRESULT CountMobs(uint32_t* count);
  // Null criteria enumerate every mob; in the order the file keeps them.
  AAFRESULT GetMobs(const aafSearchCrit_t* criteria, IEnumAAFMobs** out);
  // Embedded essence: kept under the mob ID of the source mob it belongs to.
  AAFRESULT AddEssenceData(IAAFEssenceData* data);
  AAFRESULT LookupEssenceData(const AafMobId& mobId, IAAFEssenceData** out);
};
class IAAFDictionary : public IAAFUnknown {
public:
  AAFRESULT LookupDataDef(const AafAuid& id, IAAFDataDef** out);
  AAFRESULT LookupClassDef(const AafAuid& id, IAAFClassDef** out);
  AAFRESULT LookupParameterDef(const AafAuid& id, IAAFParameterDef** out);
  AAFRESULT LookupOperationDef(const AafAuid& id, IAAFOperationDef** out);
  AAFRESULT LookupInterpolationDef(const AafAuid& id, IAAFInterpolationDef** out);
  AAFRESULT LookupTypeDef(const AafAuid& id, IAAFTypeDef** out);
  AAFRESULT RegisterOperationDef(IAAFOperationDef* def);
  AAFRESULT RegisterParameterDef(IAAFParameterDef* def);
  AAFRESULT RegisterInterpolationDef(IAAFInterpolationDef* def);
};
class IAAFPluginManager : public IAAFUnknown {
public:
  AAFRESULT RegisterSharedPlugins();
};
class IAAFDefObject : public IAAFUnknown {
public:
  AAFRESULT GetAUID(AafAuid* out);
  // The definition's name, as IAAFMob's.
  AAFRESULT GetNameBufLen(uint32_t* bytes);
  AAFRESULT GetName(char16_t* name, uint32_t bufferBytes);
};
class IAAFDataDef : public IAAFUnknown {
public:
  // Sound, or the legacy sound definition of older files.
  AAFRESULT IsSoundKind(bool* out);
};
class IAAFOperationDef : public IAAFUnknown {
public:
  AAFRESULT Initialize(const AafAuid& id, const char16_t* name, const char16_t* description);
  AAFRESULT SetDataDef(IAAFDataDef* def);
  AAFRESULT SetNumberInputs(int32_t count);
  AAFRESULT SetIsTimeWarp(bool timeWarp);
  AAFRESULT SetBypass(uint32_t input);
  AAFRESULT AddParameterDef(IAAFParameterDef* def);
  // False when the definition does not say.
  AAFRESULT IsTimeWarp(bool* out);
};
class IAAFParameterDef : public IAAFUnknown {
public:
  AAFRESULT Initialize(const AafAuid& id, const char16_t* name, const char16_t* description, IAAFTypeDef* type);
};
class IAAFInterpolationDef : public IAAFUnknown {
public:
  AAFRESULT Initialize(const AafAuid& id, const char16_t* name, const char16_t* description);
};
class IAAFClassDef : public IAAFUnknown {
public:
  AAFRESULT CreateInstance(const AafAuid& iid, void** out);
  AAFRESULT LookupPropertyDef(const AafAuid& id, IAAFPropertyDef** out);
  AAFRESULT RegisterOptionalPropertyDef(const AafAuid& id, const char16_t* name, IAAFTypeDef* type,
                                        IAAFPropertyDef** out);
};
class IAAFPropertyDef : public IAAFUnknown {};
class IAAFTypeDef : public IAAFUnknown {};
class IAAFTypeDefVariableArray : public IAAFUnknown {
public:
  AAFRESULT GetType(IAAFTypeDef** elementType);
  AAFRESULT CreateValueFromValues(IAAFPropertyValue** elements, uint32_t count, IAAFPropertyValue** out);
};
class IAAFTypeDefObjectRef : public IAAFUnknown {
public:
  AAFRESULT CreateValue(IAAFUnknown* object, IAAFPropertyValue** out);
};
class IAAFPropertyValue : public IAAFUnknown {};

class IAAFMob : public IAAFUnknown {
public:
  AAFRESULT SetName(const char16_t* name);
  AAFRESULT GetMobID(AafMobId* out);
  AAFRESULT AppendNewTimelineSlot(const AafRational& editRate, IAAFSegment* segment, uint32_t slotId,
                                  const char16_t* name, int64_t origin, IAAFTimelineMobSlot** out);
  AAFRESULT AppendSlot(IAAFMobSlot* slot);
  AAFRESULT CountSlots(uint32_t* count);
  AAFRESULT GetSlots(IEnumAAFMobSlots** out);
  // Names: the byte count includes the terminating zero; a buffer shorter
  // than that gets kAafErrSmallBuffer.
  AAFRESULT GetNameBufLen(uint32_t* bytes);
  AAFRESULT GetName(char16_t* name, uint32_t bufferBytes);
  // The slot whose slot ID is slotId; kAafErrNotFound when there is none.
  AAFRESULT LookupSlot(uint32_t slotId, IAAFMobSlot** out);
  // What the mob is for (a top-level composition, a subclip ...);
  // kAafErrPropertyNotPresent when the mob does not say.
  AAFRESULT GetUsageCode(AafAuid* out);
  AAFRESULT SetUsageCode(const AafAuid& usage);
};
class IAAFSourceMob : public IAAFUnknown {
public:
  AAFRESULT SetEssenceDescriptor(IAAFEssenceDescriptor* descriptor);
  AAFRESULT GetEssenceDescriptor(IAAFEssenceDescriptor** out);
};
class IAAFMasterMob : public IAAFUnknown {};
class IAAFCompositionMob : public IAAFUnknown {};
class IAAFMobSlot : public IAAFUnknown {
public:
  AAFRESULT SetSegment(IAAFSegment* segment);
  AAFRESULT SetSlotID(uint32_t id);
  AAFRESULT GetSegment(IAAFSegment** out);
  AAFRESULT GetNameBufLen(uint32_t* bytes);
  AAFRESULT GetName(char16_t* name, uint32_t bufferBytes);
};
class IAAFTimelineMobSlot : public IAAFUnknown {
public:
  AAFRESULT GetEditRate(AafRational* out);
};
class IAAFEventMobSlot : public IAAFUnknown {
public:
  AAFRESULT SetEditRate(const AafRational& rate);
};
class IAAFEssenceDescriptor : public IAAFUnknown {
public:
  AAFRESULT AppendLocator(IAAFLocator* locator);
  AAFRESULT CountLocators(uint32_t* count);
  AAFRESULT GetLocators(IEnumAAFLocators** out);
};
class IAAFFileDescriptor : public IAAFUnknown {
public:
  AAFRESULT SetSampleRate(const AafRational& rate);
  AAFRESULT SetLength(int64_t length);
};
class IAAFWAVEDescriptor : public IAAFUnknown {
public:
  AAFRESULT SetSummary(uint32_t size, const uint8_t* summary);
  AAFRESULT GetSummaryBufferSize(uint32_t* size);
  // The whole summary; a buffer of another size gets kAafErrSmallBuffer or kAafErrBadArgument.
  AAFRESULT GetSummary(uint32_t size, uint8_t* summary);
};
// An AIFF file's description: its summary is the file's FORM header and COMM chunk.
class IAAFAIFCDescriptor : public IAAFUnknown {
public:
  AAFRESULT SetSummary(uint32_t size, const uint8_t* summary);
  AAFRESULT GetSummaryBufferSize(uint32_t* size);
  AAFRESULT GetSummary(uint32_t size, uint8_t* summary);
};
class IAAFSoundDescriptor : public IAAFUnknown {
public:
  AAFRESULT SetChannelCount(uint32_t channels);
  AAFRESULT SetQuantizationBits(uint32_t bits);
  AAFRESULT SetAudioSamplingRate(const AafRational& rate);
  AAFRESULT GetChannelCount(uint32_t* channels);
  AAFRESULT GetQuantizationBits(uint32_t* bits);
  AAFRESULT GetAudioSamplingRate(AafRational* rate);
};
class IAAFLocator : public IAAFUnknown {
public:
  AAFRESULT SetPath(const char16_t* path);
  // The path as a zero-terminated string; the byte count includes the zero.
  AAFRESULT GetPathBufLen(uint32_t* bytes);
  AAFRESULT GetPath(char16_t* path, uint32_t bufferBytes);
};
// Essence kept inside the file. A file that is read hands out its bytes
// where they lie, a chunk per Read, never the whole stream at once.
class IAAFEssenceData : public IAAFUnknown {
public:
  // Ties new essence to its source mob (by mob ID) before AddEssenceData.
  AAFRESULT Initialize(IAAFSourceMob* sourceMob);
  AAFRESULT Write(uint32_t bytes, const uint8_t* buffer, uint32_t* bytesWritten);
  AAFRESULT GetSize(int64_t* size);
  AAFRESULT SetPosition(int64_t position);
  // Up to bytes from the position, which moves on; 0 bytes read at the end.
  AAFRESULT Read(uint32_t bytes, uint8_t* buffer, uint32_t* bytesRead);
};
class IAAFNetworkLocator : public IAAFUnknown {};
class IAAFComponent : public IAAFUnknown {
public:
  AAFRESULT SetDataDef(IAAFDataDef* def);
  AAFRESULT SetLength(int64_t length);
  AAFRESULT GetDataDef(IAAFDataDef** out);
  AAFRESULT GetLength(int64_t* out);
};
class IAAFSegment : public IAAFUnknown {};
class IAAFSequence : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFDataDef* def);
  AAFRESULT AppendComponent(IAAFComponent* component);
  AAFRESULT CountComponents(uint32_t* count);
  AAFRESULT GetComponentAt(uint32_t index, IAAFComponent** out);
};
class IAAFSourceClip : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFDataDef* def, int64_t length, const aafSourceRef_t& source);
  AAFRESULT GetSourceReference(aafSourceRef_t* out);
  // The mob the reference names, among the file's mobs; kAafErrNotFound
  // when the file holds none of that ID.
  AAFRESULT ResolveRef(IAAFMob** out);
};
class IAAFFiller : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFDataDef* def, int64_t length);
};
class IAAFTimecode : public IAAFUnknown {
public:
  AAFRESULT Initialize(int64_t length, const aafTimecode_t& timecode);
  AAFRESULT GetTimecode(aafTimecode_t* out);
};
class IAAFTransition : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFDataDef* def, int64_t length, int64_t cutPoint, IAAFOperationGroup* operation);
};
class IAAFOperationGroup : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFDataDef* def, int64_t length, IAAFOperationDef* operation);
  AAFRESULT AppendInputSegment(IAAFSegment* segment);
  AAFRESULT AddParameter(IAAFParameter* parameter);
  AAFRESULT GetOperationDefinition(IAAFOperationDef** out);
  AAFRESULT CountSourceSegments(int32_t* count);
  AAFRESULT GetInputSegmentAt(int32_t index, IAAFSegment** out);
  AAFRESULT GetParameters(IEnumAAFParameters** out);
};
class IAAFEvent : public IAAFUnknown {
public:
  AAFRESULT SetPosition(int64_t position);
  AAFRESULT SetComment(const char16_t* comment);
};
class IAAFCommentMarker : public IAAFUnknown {};
class IAAFDescriptiveMarker : public IAAFUnknown {
public:
  // The slots of its mob the marker speaks of, by slot ID.
  AAFRESULT SetDescribedSlotIDs(uint32_t count, const uint32_t* slotIds);
  AAFRESULT GetDescribedSlotIDs(std::vector<uint32_t>* slotIds);
};
class IAAFParameter : public IAAFUnknown {
public:
  // The parameter's definition, from the file's dictionary.
  AAFRESULT GetParameterDefinition(IAAFParameterDef** out);
};
// A choice among segments: the one that plays, and the others kept beside it.
class IAAFSelector : public IAAFUnknown {
public:
  AAFRESULT GetSelectedSegment(IAAFSegment** out);
  AAFRESULT CountAlternateSegments(int32_t* count);
  AAFRESULT GetAlternateSegmentAt(int32_t index, IAAFSegment** out);
};
class IAAFConstantValue : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFParameterDef* def, uint32_t size, const uint8_t* value);
  // The value's bytes, without its type.
  AAFRESULT GetValueBufLen(uint32_t* bytes);
  AAFRESULT GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead);
  // The type id the value is stored with.
  AAFRESULT GetValueType(AafAuid* out);
};
class IAAFVaryingValue : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFParameterDef* def, IAAFInterpolationDef* interpolation);
  AAFRESULT AddControlPoint(IAAFControlPoint* point);
  AAFRESULT CountControlPoints(uint32_t* count);
  AAFRESULT GetControlPoints(IEnumAAFControlPoints** out);
};
class IAAFControlPoint : public IAAFUnknown {
public:
  AAFRESULT Initialize(IAAFVaryingValue* owner, const AafRational& time, uint32_t size, const uint8_t* value);
  // Where the point lies: 0 at the start of the effect, 1 at its end.
  AAFRESULT GetTime(AafRational* out);
  // The value as IAAFConstantValue gives its own.
  AAFRESULT GetValueBufLen(uint32_t* bytes);
  AAFRESULT GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead);
  AAFRESULT GetValueType(AafAuid* out);
};
class IAAFTaggedValue : public IAAFUnknown {
public:
  AAFRESULT Initialize(const char16_t* name, IAAFTypeDef* type, uint32_t size, const uint8_t* value);
};

// Enumerators hand out their objects one reference each, then answer
// kAafErrNoMoreObjects.
class IEnumAAFMobs : public IAAFUnknown {
public:
  AAFRESULT NextOne(IAAFMob** out);
};
class IEnumAAFMobSlots : public IAAFUnknown {
public:
  AAFRESULT NextOne(IAAFMobSlot** out);
};
class IEnumAAFParameters : public IAAFUnknown {
public:
  AAFRESULT NextOne(IAAFParameter** out);
};
class IEnumAAFLocators : public IAAFUnknown {
public:
  AAFRESULT NextOne(IAAFLocator** out);
};
class IEnumAAFControlPoints : public IAAFUnknown {
public:
  AAFRESULT NextOne(IAAFControlPoint** out);
};

// Entry points. There is no library to load: the first AAFLoad succeeds,
// later ones answer kAafResultAlreadyLoaded. The name is ignored.
AAFRESULT AAFLoad(const char* libraryName);
AAFRESULT AAFGetPluginManager(IAAFPluginManager** out);
// Only kAAFFileKind_Aaf512Binary is made. The storage's create hook (when
// installed) may create the file on disk.
AAFRESULT AAFFileOpenNewModifyEx(const char16_t* path, const AafAuid* fileKind, uint32_t modeFlags,
                                 const aafProductIdentification_t* identification, IAAFFile** out);
// A new file saved once and then closed: the storage may release its objects
// as it stores them, so a large session is never held twice. A second Save
// answers kAafErrNotOpen.
constexpr uint32_t kAafFileModeSaveOnce = 0x80000000u;

// Opens the file at exactly that path (UTF-16, surrogate pairs kept) for
// reading through the storage's open hook; without one, kAafErrNoStorage.
// Save on such a file answers kAafErrReadOnly.
AAFRESULT AAFFileOpenExistingRead(const char16_t* path, uint32_t modeFlags, IAAFFile** out);

// The storage side: the file layer installs these to put the graph on disk.
// Without a save hook, Save fails with kAafErrNoStorage (nothing is written,
// and nothing claims it was); without a close hook, Close only closes.
struct AafStoredFile {
  std::string pathUtf8;
  AafAuid fileKind;
  uint32_t modeFlags = 0;
  AafGraph* graph = nullptr;         // the file's graph, walked as AafModel.h says
  std::shared_ptr<void> storage;     // the storage layer's own state for this file
};
struct AafStorageHooks {
  std::function<AAFRESULT(AafStoredFile&)> create; // at AAFFileOpenNewModifyEx
  std::function<AAFRESULT(AafStoredFile&)> save;   // IAAFFile::Save
  std::function<AAFRESULT(AafStoredFile&)> close;  // IAAFFile::Close, after a save or not
  std::function<AAFRESULT(AafStoredFile&)> open;   // at AAFFileOpenExistingRead: fills *graph
};
void SetAafStorageHooks(AafStorageHooks hooks); // empty members restore the defaults
AafStorageHooks GetAafStorageHooks();           // the hooks installed now

// The graph behind an open file (for the storage, the dump and tests).
const AafGraph* AafFileGraph(IAAFFile* file);

// Test support: interface objects alive now; a hook that makes a named call
// fail ("AAFLoad", "AAFFileOpenNewModifyEx", "CreateInstance", "SetName",
// ...; an empty hook fails nothing); and forgetting that the run time was
// loaded.
int64_t AafLiveObjectCount();
void SetAafFailureHook(std::function<bool(const char* call)> hook);
void ResetAafLoadedForTests();
bool AafLoadedForTests();
