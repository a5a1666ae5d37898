#include "aaf/sdk/AafSdk.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "aaf/sdk/AafMetaDictionary.h"
#include "aaf/sdk/AafStoredValue.h"
#include "core/TextUtil.h"

namespace {
std::atomic<int64_t> gAafLiveObjects{0};
std::atomic<bool> gAafLoaded{false};
std::mutex gAafHooksMutex;
AafStorageHooks gAafStorageHooks;
std::function<bool(const char*)> gAafFailureHook;

using AafStorageFn = std::function<AAFRESULT(AafStoredFile&)>;
AafStorageFn AafStorageHook(AafStorageFn AafStorageHooks::*which) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  return gAafStorageHooks.*which;
}

bool AafInjectedFailure(const char* call) {
  std::function<bool(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(gAafHooksMutex);
    hook = gAafFailureHook;
  }
  return hook && hook(call);
}
} // namespace

namespace detail {
enum class AafInstanceKind { File, PluginManager, Object, ClassDef, TypeDef, PropertyDef, PropertyValue, Enumerator };

struct AafFileState {
  AafGraph graph;
  AafStoredFile stored;
  bool open = true;
  bool readOnly = false;
  std::array<uint8_t, 8> now{};
  // A read-only file's dictionary sets by definition id, each made on its
  // first lookup (the graph no longer changes).
  std::map<uint16_t, std::map<AafAuid, AafObjectRef>> definitionIndex;
  // The same for the content storage's mobs and essence data by mob ID.
  std::map<uint16_t, std::map<std::array<uint8_t, 32>, AafObjectRef>> mobIdIndex;
};

struct AafInstance {
  AafInstanceKind kind = AafInstanceKind::Object;
  uint32_t refs = 1;
  std::shared_ptr<AafFileState> file;
  AafObjectRef object = kAafNoObject;
  AafAuid id;                        // ClassDef: class; TypeDef, PropertyValue: type; Enumerator: its interface
  uint16_t pid = 0;                  // PropertyDef
  AafAuid propertyClass;             // PropertyDef: the declaring class
  AafAuid propertyType;              // PropertyDef
  std::vector<AafObjectRef> objects; // PropertyValue; Enumerator: what it hands out
  size_t next = 0;                   // Enumerator
  uint64_t streamPosition = 0;       // EssenceData: where the next Read or Write starts
  std::vector<std::pair<AafAuid, std::unique_ptr<IAAFUnknown>>> facets;

  AafInstance() { ++gAafLiveObjects; }
  ~AafInstance() { --gAafLiveObjects; }
  AafInstance(const AafInstance&) = delete;
  AafInstance& operator=(const AafInstance&) = delete;

  AafObject* Object() {
    if (kind != AafInstanceKind::Object || !file || object >= file->graph.objects.size()) return nullptr;
    return &file->graph.objects[object];
  }
  IAAFUnknown* Facet(const AafAuid& iid, IAAFUnknown* (*make)()) {
    for (auto& f : facets)
      if (f.first == iid) return f.second.get();
    facets.emplace_back(iid, std::unique_ptr<IAAFUnknown>(make()));
    facets.back().second->self_ = this;
    return facets.back().second.get();
  }
};
} // namespace detail

using detail::AafFileState;
using detail::AafInstance;
using detail::AafInstanceKind;

struct AafSdkAccess {
  static AafInstance* Self(IAAFUnknown* p) { return p ? p->self_ : nullptr; }
};

namespace {
struct AafInterfaceEntry {
  AafAuid iid;
  AafInstanceKind kind;
  AafAuid objectClass;      // Object kind: the class the object must be
  int typeKinds;            // TypeDef kind: bit mask of AafTypeKind; 0 = any
  IAAFUnknown* (*make)();
};

template <typename I> IAAFUnknown* AafMakeFacet() { return new I(); }

constexpr int AafKindBit(AafTypeKind k) { return 1 << static_cast<int>(k); }

const std::vector<AafInterfaceEntry>& AafInterfaces() {
  using K = AafInstanceKind;
  static const AafAuid any{};
  static const std::vector<AafInterfaceEntry> table = {
      {IID_IAAFObject, K::Object, AUID_AAFInterchangeObject, 0, &AafMakeFacet<IAAFObject>},
      {IID_IAAFFile, K::File, any, 0, &AafMakeFacet<IAAFFile>},
      {IID_IAAFHeader, K::Object, AUID_AAFHeader, 0, &AafMakeFacet<IAAFHeader>},
      {IID_IAAFDictionary, K::Object, AUID_AAFDictionary, 0, &AafMakeFacet<IAAFDictionary>},
      {IID_IAAFPluginManager, K::PluginManager, any, 0, &AafMakeFacet<IAAFPluginManager>},
      {IID_IAAFDefObject, K::Object, AUID_AAFDefinitionObject, 0, &AafMakeFacet<IAAFDefObject>},
      {IID_IAAFDataDef, K::Object, AUID_AAFDataDefinition, 0, &AafMakeFacet<IAAFDataDef>},
      {IID_IAAFOperationDef, K::Object, AUID_AAFOperationDefinition, 0, &AafMakeFacet<IAAFOperationDef>},
      {IID_IAAFParameterDef, K::Object, AUID_AAFParameterDefinition, 0, &AafMakeFacet<IAAFParameterDef>},
      {IID_IAAFInterpolationDef, K::Object, AUID_AAFInterpolationDefinition, 0, &AafMakeFacet<IAAFInterpolationDef>},
      {IID_IAAFClassDef, K::ClassDef, any, 0, &AafMakeFacet<IAAFClassDef>},
      {IID_IAAFPropertyDef, K::PropertyDef, any, 0, &AafMakeFacet<IAAFPropertyDef>},
      {IID_IAAFTypeDef, K::TypeDef, any, 0, &AafMakeFacet<IAAFTypeDef>},
      {IID_IAAFTypeDefVariableArray, K::TypeDef, any, AafKindBit(AafTypeKind::StrongRefVector),
       &AafMakeFacet<IAAFTypeDefVariableArray>},
      {IID_IAAFTypeDefObjectRef, K::TypeDef, any, AafKindBit(AafTypeKind::StrongRef) | AafKindBit(AafTypeKind::WeakRef),
       &AafMakeFacet<IAAFTypeDefObjectRef>},
      {IID_IAAFPropertyValue, K::PropertyValue, any, 0, &AafMakeFacet<IAAFPropertyValue>},
      {IID_IAAFMob, K::Object, AUID_AAFMob, 0, &AafMakeFacet<IAAFMob>},
      {IID_IAAFSourceMob, K::Object, AUID_AAFSourceMob, 0, &AafMakeFacet<IAAFSourceMob>},
      {IID_IAAFMasterMob, K::Object, AUID_AAFMasterMob, 0, &AafMakeFacet<IAAFMasterMob>},
      {IID_IAAFCompositionMob, K::Object, AUID_AAFCompositionMob, 0, &AafMakeFacet<IAAFCompositionMob>},
      {IID_IAAFMobSlot, K::Object, AUID_AAFMobSlot, 0, &AafMakeFacet<IAAFMobSlot>},
      {IID_IAAFTimelineMobSlot, K::Object, AUID_AAFTimelineMobSlot, 0, &AafMakeFacet<IAAFTimelineMobSlot>},
      {IID_IAAFEventMobSlot, K::Object, AUID_AAFEventMobSlot, 0, &AafMakeFacet<IAAFEventMobSlot>},
      {IID_IAAFEssenceDescriptor, K::Object, AUID_AAFEssenceDescriptor, 0, &AafMakeFacet<IAAFEssenceDescriptor>},
      {IID_IAAFFileDescriptor, K::Object, AUID_AAFFileDescriptor, 0, &AafMakeFacet<IAAFFileDescriptor>},
      {IID_IAAFWAVEDescriptor, K::Object, AUID_AAFWAVEDescriptor, 0, &AafMakeFacet<IAAFWAVEDescriptor>},
      {IID_IAAFLocator, K::Object, AUID_AAFLocator, 0, &AafMakeFacet<IAAFLocator>},
      {IID_IAAFNetworkLocator, K::Object, AUID_AAFNetworkLocator, 0, &AafMakeFacet<IAAFNetworkLocator>},
      {IID_IAAFComponent, K::Object, AUID_AAFComponent, 0, &AafMakeFacet<IAAFComponent>},
      {IID_IAAFSegment, K::Object, AUID_AAFSegment, 0, &AafMakeFacet<IAAFSegment>},
      {IID_IAAFSequence, K::Object, AUID_AAFSequence, 0, &AafMakeFacet<IAAFSequence>},
      {IID_IAAFSourceClip, K::Object, AUID_AAFSourceClip, 0, &AafMakeFacet<IAAFSourceClip>},
      {IID_IAAFFiller, K::Object, AUID_AAFFiller, 0, &AafMakeFacet<IAAFFiller>},
      {IID_IAAFTimecode, K::Object, AUID_AAFTimecode, 0, &AafMakeFacet<IAAFTimecode>},
      {IID_IAAFTransition, K::Object, AUID_AAFTransition, 0, &AafMakeFacet<IAAFTransition>},
      {IID_IAAFOperationGroup, K::Object, AUID_AAFOperationGroup, 0, &AafMakeFacet<IAAFOperationGroup>},
      {IID_IAAFEvent, K::Object, AUID_AAFEvent, 0, &AafMakeFacet<IAAFEvent>},
      {IID_IAAFCommentMarker, K::Object, AUID_AAFCommentMarker, 0, &AafMakeFacet<IAAFCommentMarker>},
      {IID_IAAFParameter, K::Object, AUID_AAFParameter, 0, &AafMakeFacet<IAAFParameter>},
      {IID_IAAFConstantValue, K::Object, AUID_AAFConstantValue, 0, &AafMakeFacet<IAAFConstantValue>},
      {IID_IAAFVaryingValue, K::Object, AUID_AAFVaryingValue, 0, &AafMakeFacet<IAAFVaryingValue>},
      {IID_IAAFControlPoint, K::Object, AUID_AAFControlPoint, 0, &AafMakeFacet<IAAFControlPoint>},
      {IID_IAAFTaggedValue, K::Object, AUID_AAFTaggedValue, 0, &AafMakeFacet<IAAFTaggedValue>},
      {IID_IEnumAAFMobs, K::Enumerator, any, 0, &AafMakeFacet<IEnumAAFMobs>},
      {IID_IEnumAAFMobSlots, K::Enumerator, any, 0, &AafMakeFacet<IEnumAAFMobSlots>},
      {IID_IEnumAAFParameters, K::Enumerator, any, 0, &AafMakeFacet<IEnumAAFParameters>},
      {IID_IEnumAAFLocators, K::Enumerator, any, 0, &AafMakeFacet<IEnumAAFLocators>},
      {IID_IAAFEssenceData, K::Object, AUID_AAFEssenceData, 0, &AafMakeFacet<IAAFEssenceData>},
      {IID_IAAFSoundDescriptor, K::Object, AUID_AAFSoundDescriptor, 0, &AafMakeFacet<IAAFSoundDescriptor>},
      {IID_IAAFSelector, K::Object, AUID_AAFSelector, 0, &AafMakeFacet<IAAFSelector>},
      {IID_IEnumAAFControlPoints, K::Enumerator, any, 0, &AafMakeFacet<IEnumAAFControlPoints>},
  };
  return table;
}

bool AafInstanceFits(AafInstance& inst, const AafInterfaceEntry& e) {
  if (inst.kind != e.kind) return false;
  if (e.kind == AafInstanceKind::Object) {
    AafObject* o = inst.Object();
    return o && AafClassIsA(o->classId, e.objectClass);
  }
  if (e.kind == AafInstanceKind::TypeDef && e.typeKinds != 0) {
    const AafTypeInfo* t = FindAafTypeInfo(inst.id);
    return t && (e.typeKinds & AafKindBit(t->kind)) != 0;
  }
  if (e.kind == AafInstanceKind::Enumerator) return inst.id == e.iid;
  return true;
}

AAFRESULT AafQuery(AafInstance* inst, const AafAuid& iid, void** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!inst) return kAafErrNullParam;
  for (const AafInterfaceEntry& e : AafInterfaces()) {
    if (e.iid != iid) continue;
    if (!AafInstanceFits(*inst, e)) return kAafErrNoInterface;
    IAAFUnknown* facet = inst->Facet(iid, e.make);
    ++inst->refs;
    *out = facet;
    return AAFRESULT_SUCCESS;
  }
  return kAafErrNoInterface;
}

// Hands a new instance to the caller as interface I (one reference), or
// destroys it when it does not offer I.
template <typename I>
AAFRESULT AafHandOut(std::unique_ptr<AafInstance> inst, const AafAuid& iid, I** out) {
  void* p = nullptr;
  AAFRESULT r = AafQuery(inst.get(), iid, &p);
  if (r < 0) return r;
  --inst->refs; // the query's reference is the caller's only one
  inst.release();
  *out = static_cast<I*>(p);
  return AAFRESULT_SUCCESS;
}

std::unique_ptr<AafInstance> AafNewInstance(AafInstanceKind kind, std::shared_ptr<AafFileState> file) {
  auto inst = std::make_unique<AafInstance>();
  inst->kind = kind;
  inst->file = std::move(file);
  return inst;
}

template <typename I>
AAFRESULT AafHandOutObject(const std::shared_ptr<AafFileState>& file, AafObjectRef ref, const AafAuid& iid, I** out) {
  auto inst = AafNewInstance(AafInstanceKind::Object, file);
  inst->object = ref;
  return AafHandOut(std::move(inst), iid, out);
}

// The object behind `self` for a method call named `call`.
struct AafCall {
  AafInstance* inst = nullptr;
  AafFileState* file = nullptr;
  AafObjectRef ref = kAafNoObject;
  AafGraph& graph() const { return file->graph; }
  AafObject& object() const { return file->graph.objects[ref]; }
};

AAFRESULT AafBegin(IAAFUnknown* self, const char* call, AafCall& c) {
  c.inst = AafSdkAccess::Self(self);
  if (!c.inst || !c.inst->file) return kAafErrNullParam;
  if (AafInjectedFailure(call)) return kAafErrInjected;
  c.file = c.inst->file.get();
  c.ref = c.inst->object;
  return AAFRESULT_SUCCESS;
}

// Begins a call that hands out an interface: the out pointer is cleared first.
template <typename I> AAFRESULT AafBeginWithOut(IAAFUnknown* self, const char* call, I** out, AafCall& c) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  return AafBegin(self, call, c);
}

// Hands out a class or type definition (metadata, not an object of the graph).
template <typename I>
AAFRESULT AafHandOutMeta(const AafCall& c, AafInstanceKind kind, const AafAuid& id, const AafAuid& iid, I** out) {
  auto inst = AafNewInstance(kind, c.inst->file);
  inst->id = id;
  return AafHandOut(std::move(inst), iid, out);
}

// An object argument of the same file whose class is `cls`.
AAFRESULT AafArgObject(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref) {
  AafInstance* a = AafSdkAccess::Self(arg);
  if (!a) return kAafErrNullParam;
  AafObject* o = a->Object();
  if (!o || a->file.get() != c.file) return kAafErrBadArgument;
  if (!AafClassIsA(o->classId, cls)) return kAafErrWrongClass;
  ref = a->object;
  return AAFRESULT_SUCCESS;
}

// An object argument that is about to be strongly referenced by c's object.
AAFRESULT AafArgChild(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref) {
  AAFRESULT r = AafArgObject(arg, c, cls, ref);
  if (r < 0) return r;
  if (c.graph().objects[ref].owner != kAafNoObject || AafIsOwnedBy(c.graph(), c.ref, ref))
    return kAafErrAlreadyAttached;
  return AAFRESULT_SUCCESS;
}

// The definition id names in the dictionary set setPid. A file that is only
// read is indexed once, so a hostile file of many definitions and many
// references to them costs no scan of the set per reference.
AafObjectRef AafFindDefinition(const AafCall& c, uint16_t setPid, const AafAuid& id) {
  if (!c.file->readOnly) return FindAafDefinition(c.graph(), setPid, id);
  auto [index, made] = c.file->definitionIndex.try_emplace(setPid);
  if (made) {
    const AafGraph& g = c.graph();
    const AafObjectRef dict = AafDictionaryOf(g);
    const AafProperty* set = dict == kAafNoObject ? nullptr : FindAafProperty(g.objects[dict], setPid);
    AafAuid defId;
    if (set)
      for (AafObjectRef def : set->objects)
        if (GetAafAuidValue(g.objects[def], kPidDefinitionIdentification, defId))
          index->second.emplace(defId, def);  // the first of equal ids, as a scan finds
  }
  const auto found = index->second.find(id);
  return found == index->second.end() ? kAafNoObject : found->second;
}

// The object of the content storage's set setPid whose mob ID (keyPid) is
// id. A file that is only read is indexed once, as its definitions are.
AafObjectRef AafFindByMobId(const AafCall& c, uint16_t setPid, uint16_t keyPid, const AafMobId& id) {
  const AafGraph& g = c.graph();
  const AafObjectRef content = AafContentStorageOf(g);
  const AafProperty* set = content == kAafNoObject ? nullptr : FindAafProperty(g.objects[content], setPid);
  if (!set) return kAafNoObject;
  AafMobId other;
  if (!c.file->readOnly) {
    for (AafObjectRef ref : set->objects)
      if (ref < g.objects.size() && GetAafMobIdValue(g.objects[ref], keyPid, other) && other == id) return ref;
    return kAafNoObject;
  }
  auto [index, made] = c.file->mobIdIndex.try_emplace(setPid);
  if (made)
    for (AafObjectRef ref : set->objects)
      if (ref < g.objects.size() && GetAafMobIdValue(g.objects[ref], keyPid, other))
        index->second.emplace(other.bytes, ref);  // the first of equal ids, as a scan finds
  const auto found = index->second.find(id.bytes);
  return found == index->second.end() ? kAafNoObject : found->second;
}

// A definition argument registered in the file's dictionary set `setPid`.
AAFRESULT AafArgDefinition(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, uint16_t setPid, AafAuid& id) {
  AafObjectRef ref;
  AAFRESULT r = AafArgObject(arg, c, cls, ref);
  if (r < 0) return r;
  if (!GetAafAuidValue(c.graph().objects[ref], kPidDefinitionIdentification, id)) return kAafErrNotInitialized;
  if (AafFindDefinition(c, setPid, id) != ref) return kAafErrNotFound;
  return AAFRESULT_SUCCESS;
}

void AafSetWeak(AafObject& o, uint16_t pid, const AafAuid& type, const AafAuid& key) {
  std::vector<uint16_t> path;
  uint16_t keyPid = 0;
  AafWeakTarget(type, path, keyPid);
  std::array<uint8_t, 16> b = AafAuidBytes(key);
  SetAafWeakRef(o, pid, type, std::move(path), keyPid, std::vector<uint8_t>(b.begin(), b.end()));
}

// A value of `type` given as `size` bytes: fixed-size types take exactly their size.
AAFRESULT AafCheckValue(const AafAuid& type, uint32_t size, const uint8_t* value) {
  if (!value && size > 0) return kAafErrNullParam;
  const AafTypeInfo* t = FindAafTypeInfo(type);
  if (!t) return kAafErrNotFound;
  if (t->size != 0 && t->size != size) return kAafErrBadArgument;
  return AAFRESULT_SUCCESS;
}

std::array<uint8_t, 8> AafNowStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  return {static_cast<uint8_t>(year & 0xFF), static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
          static_cast<uint8_t>(tm.tm_sec), 0};
}

// Components add their length to a sequence, transitions overlap theirs.
void AafUpdateSequenceLength(AafGraph& g, AafObjectRef seq) {
  int64_t total = 0;
  if (const AafProperty* p = FindAafProperty(g.objects[seq], kPidSequenceComponents))
    for (AafObjectRef c : p->objects) {
      int64_t len = 0;
      GetAafInt(g.objects[c], kPidComponentLength, len);
      total += AafClassIsA(g.objects[c].classId, AUID_AAFTransition) ? -len : len;
    }
  SetAafInt(g.objects[seq], kPidComponentLength, kAAFTypeID_LengthType, total, 8);
}

// The common shape of the plain setters: begin the call, check, store.
AAFRESULT AafSetStringProperty(IAAFUnknown* self, const char* call, uint16_t pid, const char16_t* text) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  if (!text) return kAafErrNullParam;
  SetAafString(c.object(), pid, text);
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafSetIntProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafAuid& type, int64_t value,
                            size_t size, int64_t minimum) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  if (value < minimum) return kAafErrBadArgument;
  SetAafInt(c.object(), pid, type, value, size);
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafSetRateProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafRational& rate) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  if (rate.denominator == 0) return kAafErrBadArgument;
  SetAafRational(c.object(), pid, rate);
  return AAFRESULT_SUCCESS;
}

// Takes a free object of class `cls` as a strong child of the call's object:
// appended to the vector `pid`, or as its single reference.
AAFRESULT AafAdoptChild(IAAFUnknown* self, const char* call, IAAFUnknown* arg, const AafAuid& cls, uint16_t pid,
                        AafStoredForm form, const AafAuid& type, AafCall& c) {
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  AafObjectRef ref;
  r = AafArgChild(arg, c, cls, ref);
  if (r < 0) return r;
  if (form == AafStoredForm::StrongRef) SetAafStrongRef(c.graph(), c.ref, pid, type, ref);
  else AppendAafStrongRef(c.graph(), c.ref, pid, form, type, ref);
  return AAFRESULT_SUCCESS;
}
} // namespace

// ---- IUnknown ----

AAFRESULT IAAFUnknown::QueryInterface(const AafAuid& iid, void** out) {
  if (out) *out = nullptr;
  if (AafInjectedFailure("QueryInterface")) return kAafErrInjected;
  return AafQuery(self_, iid, out);
}

uint32_t IAAFUnknown::AddRef() { return self_ ? ++self_->refs : 0; }

uint32_t IAAFUnknown::Release() {
  AafInstance* inst = self_;
  if (!inst || inst->refs == 0) return 0;
  uint32_t left = --inst->refs;
  if (left == 0) delete inst; // deletes this facet too
  return left;
}

// ---- Entry points ----

AAFRESULT AAFLoad(const char* /*libraryName*/) {
  if (AafInjectedFailure("AAFLoad")) return kAafErrLoadFailed;
  bool expected = false;
  return gAafLoaded.compare_exchange_strong(expected, true) ? AAFRESULT_SUCCESS : kAafResultAlreadyLoaded;
}

AAFRESULT AAFGetPluginManager(IAAFPluginManager** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!gAafLoaded) return kAafErrNotInitialized;
  if (AafInjectedFailure("AAFGetPluginManager")) return kAafErrInjected;
  return AafHandOut(AafNewInstance(AafInstanceKind::PluginManager, nullptr), IID_IAAFPluginManager, out);
}

AAFRESULT IAAFPluginManager::RegisterSharedPlugins() {
  // The codecs and effects live in this program: there is nothing to find.
  return AafInjectedFailure("RegisterSharedPlugins") ? kAafErrInjected : AAFRESULT_SUCCESS;
}

AAFRESULT AAFFileOpenNewModifyEx(const char16_t* path, const AafAuid* fileKind, uint32_t modeFlags,
                                 const aafProductIdentification_t* ident, IAAFFile** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!path || !fileKind || !ident || !ident->companyName || !ident->productName) return kAafErrNullParam;
  if (!gAafLoaded) return kAafErrNotInitialized;
  if (*fileKind != kAAFFileKind_Aaf512Binary || path[0] == 0) return kAafErrBadArgument;
  if (AafInjectedFailure("AAFFileOpenNewModifyEx")) return kAafErrInjected;
  auto file = std::make_shared<AafFileState>();
  AafProductInfo product;
  product.companyName = ident->companyName;
  product.productName = ident->productName;
  if (ident->productVersionString) product.productVersionString = ident->productVersionString;
  if (ident->platform) product.platform = ident->platform;
  product.productId = ident->productID;
  if (const aafProductVersion_t* v = ident->productVersion) {
    product.versionMajor = v->major;
    product.versionMinor = v->minor;
    product.versionTertiary = v->tertiary;
    product.versionPatchLevel = v->patchLevel;
    product.versionReleaseType = v->type;
  }
  file->now = AafNowStamp();
  NewAafFileGraph(file->graph, product, file->now);
  file->stored.pathUtf8 = WideToUtf8(path);
  file->stored.fileKind = *fileKind;
  file->stored.modeFlags = modeFlags;
  file->stored.graph = &file->graph;
  AafStorageFn create = AafStorageHook(&AafStorageHooks::create);
  if (create) {
    AAFRESULT r = create(file->stored);
    if (r < 0) return r;
  }
  return AafHandOut(AafNewInstance(AafInstanceKind::File, file), IID_IAAFFile, out);
}

AAFRESULT AAFFileOpenExistingRead(const char16_t* path, uint32_t modeFlags, IAAFFile** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!path) return kAafErrNullParam;
  if (!gAafLoaded) return kAafErrNotInitialized;
  if (path[0] == 0) return kAafErrBadArgument;
  if (AafInjectedFailure("AAFFileOpenExistingRead")) return kAafErrInjected;
  AafStorageFn open = AafStorageHook(&AafStorageHooks::open);
  if (!open) return kAafErrNoStorage;
  auto file = std::make_shared<AafFileState>();
  file->readOnly = true;
  file->stored.pathUtf8 = WideToUtf8(path);
  file->stored.fileKind = kAAFFileKind_Aaf512Binary;
  file->stored.modeFlags = modeFlags;
  file->stored.graph = &file->graph;
  AAFRESULT r = open(file->stored);
  if (r < 0) return r;
  if (file->graph.root >= file->graph.objects.size() ||
      !AafClassIsA(file->graph.objects[file->graph.root].classId, AUID_AAFHeader))
    return kAafErrNotFound;
  return AafHandOut(AafNewInstance(AafInstanceKind::File, file), IID_IAAFFile, out);
}

void SetAafStorageHooks(AafStorageHooks hooks) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  gAafStorageHooks = std::move(hooks);
}

AafStorageHooks GetAafStorageHooks() {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  return gAafStorageHooks;
}

const AafGraph* AafFileGraph(IAAFFile* file) {
  AafInstance* inst = AafSdkAccess::Self(file);
  return inst && inst->kind == AafInstanceKind::File && inst->file ? &inst->file->graph : nullptr;
}

int64_t AafLiveObjectCount() { return gAafLiveObjects.load(); }

void SetAafFailureHook(std::function<bool(const char* call)> hook) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  gAafFailureHook = std::move(hook);
}

void ResetAafLoadedForTests() { gAafLoaded = false; }
bool AafLoadedForTests() { return gAafLoaded.load(); }

// ---- File and header ----

AAFRESULT IAAFFile::GetHeader(IAAFHeader** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetHeader", out, c);
  if (r < 0) return r;
  if (!c.file->open) return kAafErrNotOpen;
  return AafHandOutObject(c.inst->file, c.graph().root, IID_IAAFHeader, out);
}

AAFRESULT IAAFFile::Save() {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Save", c);
  if (r < 0) return r;
  if (!c.file->open) return kAafErrNotOpen;
  if (c.file->readOnly) return kAafErrReadOnly;
  AafStorageFn save = AafStorageHook(&AafStorageHooks::save);
  return save ? save(c.file->stored) : kAafErrNoStorage;
}

AAFRESULT IAAFFile::Close() {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Close", c);
  if (r < 0) return r;
  if (!c.file->open) return kAafErrNotOpen;
  AafStorageFn close = AafStorageHook(&AafStorageHooks::close);
  c.file->open = false; // closed either way: the storage is gone
  return close ? close(c.file->stored) : AAFRESULT_SUCCESS;
}

AAFRESULT IAAFHeader::GetDictionary(IAAFDictionary** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetDictionary", out, c);
  if (r < 0) return r;
  AafObjectRef dict = AafDictionaryOf(c.graph());
  if (dict == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, dict, IID_IAAFDictionary, out);
}

AAFRESULT IAAFHeader::AddMob(IAAFMob* mob) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "AddMob", c);
  if (r < 0) return r;
  AafObjectRef content = AafContentStorageOf(c.graph());
  if (content == kAafNoObject) return kAafErrNotFound;
  AafObjectRef ref;
  r = AafArgObject(mob, c, AUID_AAFMob, ref);
  if (r < 0) return r;
  if (c.graph().objects[ref].owner != kAafNoObject) return kAafErrAlreadyAttached;
  AafMobId id;
  if (!GetAafMobIdValue(c.graph().objects[ref], kPidMobId, id)) return kAafErrNotInitialized;
  if (AafFindByMobId(c, kPidContentStorageMobs, kPidMobId, id) != kAafNoObject) return kAafErrDuplicate;
  AppendAafStrongRef(c.graph(), content, kPidContentStorageMobs, AafStoredForm::StrongRefSet,
                     kAAFTypeID_MobStrongReferenceSet, ref, kPidMobId);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFHeader::CountMobs(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "CountMobs", c);
  if (r < 0) return r;
  AafObjectRef content = AafContentStorageOf(c.graph());
  const AafProperty* mobs = content == kAafNoObject ? nullptr : FindAafProperty(c.graph().objects[content], kPidContentStorageMobs);
  *count = mobs ? static_cast<uint32_t>(mobs->objects.size()) : 0;
  return AAFRESULT_SUCCESS;
}

// ---- Dictionary ----

namespace {
template <typename I>
AAFRESULT AafLookupDefinition(IAAFDictionary* self, const char* call, uint16_t setPid, const AafAuid& id,
                              const AafAuid& iid, I** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  AafObjectRef def = AafFindDefinition(c, setPid, id);
  if (def == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, def, iid, out);
}

AAFRESULT AafRegisterDefinition(IAAFDictionary* self, const char* call, IAAFUnknown* def, const AafAuid& cls,
                                uint16_t setPid) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  AafObjectRef ref;
  r = AafArgChild(def, c, cls, ref);
  if (r < 0) return r;
  AafAuid id;
  if (!GetAafAuidValue(c.graph().objects[ref], kPidDefinitionIdentification, id)) return kAafErrNotInitialized;
  if (AafFindDefinition(c, setPid, id) != kAafNoObject) return kAafErrDuplicate;
  AafPropertyInfo set;
  FindAafPropertyInfo(c.graph(), AUID_AAFDictionary, setPid, set);
  AppendAafStrongRef(c.graph(), c.ref, setPid, AafStoredForm::StrongRefSet, set.type, ref, kPidDefinitionIdentification);
  c.file->definitionIndex.erase(setPid);
  return AAFRESULT_SUCCESS;
}
} // namespace

AAFRESULT IAAFDictionary::LookupDataDef(const AafAuid& id, IAAFDataDef** out) {
  return AafLookupDefinition(this, "LookupDataDef", kPidDictionaryDataDefinitions, id, IID_IAAFDataDef, out);
}
AAFRESULT IAAFDictionary::LookupParameterDef(const AafAuid& id, IAAFParameterDef** out) {
  return AafLookupDefinition(this, "LookupParameterDef", kPidDictionaryParameterDefinitions, id,
                             IID_IAAFParameterDef, out);
}
AAFRESULT IAAFDictionary::LookupOperationDef(const AafAuid& id, IAAFOperationDef** out) {
  return AafLookupDefinition(this, "LookupOperationDef", kPidDictionaryOperationDefinitions, id,
                             IID_IAAFOperationDef, out);
}
AAFRESULT IAAFDictionary::LookupInterpolationDef(const AafAuid& id, IAAFInterpolationDef** out) {
  return AafLookupDefinition(this, "LookupInterpolationDef", kPidDictionaryInterpolationDefinitions, id,
                             IID_IAAFInterpolationDef, out);
}
AAFRESULT IAAFDictionary::RegisterOperationDef(IAAFOperationDef* def) {
  return AafRegisterDefinition(this, "RegisterOperationDef", def, AUID_AAFOperationDefinition,
                               kPidDictionaryOperationDefinitions);
}
AAFRESULT IAAFDictionary::RegisterParameterDef(IAAFParameterDef* def) {
  return AafRegisterDefinition(this, "RegisterParameterDef", def, AUID_AAFParameterDefinition,
                               kPidDictionaryParameterDefinitions);
}
AAFRESULT IAAFDictionary::RegisterInterpolationDef(IAAFInterpolationDef* def) {
  return AafRegisterDefinition(this, "RegisterInterpolationDef", def, AUID_AAFInterpolationDefinition,
                               kPidDictionaryInterpolationDefinitions);
}

AAFRESULT IAAFDictionary::LookupClassDef(const AafAuid& id, IAAFClassDef** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "LookupClassDef", out, c);
  if (r < 0) return r;
  if (!FindAafClassInfo(id)) return kAafErrNotFound;
  return AafHandOutMeta(c, AafInstanceKind::ClassDef, id, IID_IAAFClassDef, out);
}

AAFRESULT IAAFDictionary::LookupTypeDef(const AafAuid& id, IAAFTypeDef** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "LookupTypeDef", out, c);
  if (r < 0) return r;
  if (!FindAafTypeInfo(id)) return kAafErrNotFound;
  return AafHandOutMeta(c, AafInstanceKind::TypeDef, id, IID_IAAFTypeDef, out);
}

AAFRESULT IAAFDefObject::GetAUID(AafAuid* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetAUID", c);
  if (r < 0) return r;
  return GetAafAuidValue(c.object(), kPidDefinitionIdentification, *out) ? AAFRESULT_SUCCESS : kAafErrNotInitialized;
}

// ---- Class, property and type definitions ----

AAFRESULT IAAFClassDef::CreateInstance(const AafAuid& iid, void** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "CreateInstance", out, c);
  if (r < 0) return r;
  const AafClassInfo* info = FindAafClassInfo(c.inst->id);
  if (!info || !info->concrete) return kAafErrWrongClass;
  // Check the interface before the object exists so a refusal adds nothing.
  const AafInterfaceEntry* entry = nullptr;
  for (const AafInterfaceEntry& e : AafInterfaces())
    if (e.iid == iid) entry = &e;
  if (!entry || entry->kind != AafInstanceKind::Object || !AafClassIsA(info->id, entry->objectClass))
    return kAafErrNoInterface;
  AafGraph& g = c.graph();
  AafObjectRef ref = AddAafObject(g, info->id);
  if (AafClassIsA(info->id, AUID_AAFMob)) {
    std::vector<uint8_t> stamp(c.file->now.begin(), c.file->now.end());
    SetAafMobIdValue(g.objects[ref], kPidMobId, MakeAafMobId());
    SetAafData(g.objects[ref], kPidMobLastModified, kAAFTypeID_TimeStamp, stamp);
    SetAafData(g.objects[ref], kPidMobCreationTime, kAAFTypeID_TimeStamp, stamp);
  }
  auto inst = AafNewInstance(AafInstanceKind::Object, c.inst->file);
  inst->object = ref;
  return AafHandOut(std::move(inst), iid, reinterpret_cast<IAAFUnknown**>(out));
}

AAFRESULT IAAFClassDef::LookupPropertyDef(const AafAuid& id, IAAFPropertyDef** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "LookupPropertyDef", out, c);
  if (r < 0) return r;
  AafPropertyInfo info;
  if (!FindAafPropertyInfoById(c.graph(), c.inst->id, id, info)) return kAafErrNotFound;
  auto inst = AafNewInstance(AafInstanceKind::PropertyDef, c.inst->file);
  inst->pid = info.pid;
  inst->propertyClass = info.classId;
  inst->propertyType = info.type;
  inst->id = info.id;
  return AafHandOut(std::move(inst), IID_IAAFPropertyDef, out);
}

AAFRESULT IAAFClassDef::RegisterOptionalPropertyDef(const AafAuid& id, const char16_t* name, IAAFTypeDef* type,
                                                    IAAFPropertyDef** out) {
  if (out) *out = nullptr;
  AafCall c;
  AAFRESULT r = AafBegin(this, "RegisterOptionalPropertyDef", c);
  if (r < 0) return r;
  AafInstance* t = AafSdkAccess::Self(type);
  if (!name || !t) return kAafErrNullParam;
  if (t->kind != AafInstanceKind::TypeDef || id == AafAuid{}) return kAafErrBadArgument;
  AafPropertyInfo existing;
  if (FindAafPropertyInfoById(c.graph(), c.inst->id, id, existing)) return kAafErrDuplicate;
  AafPropertyExtension e{c.inst->id, id, NextAafDynamicPid(c.graph()), WideToUtf8(name), t->id};
  c.graph().extensions.push_back(e);
  if (!out) return AAFRESULT_SUCCESS;
  auto inst = AafNewInstance(AafInstanceKind::PropertyDef, c.inst->file);
  inst->pid = e.pid;
  inst->propertyClass = e.classId;
  inst->propertyType = e.type;
  inst->id = e.id;
  return AafHandOut(std::move(inst), IID_IAAFPropertyDef, out);
}

AAFRESULT IAAFTypeDefVariableArray::GetType(IAAFTypeDef** elementType) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetType", elementType, c);
  if (r < 0) return r;
  const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
  if (!t || !FindAafTypeInfo(t->element)) return kAafErrNotFound;
  return AafHandOutMeta(c, AafInstanceKind::TypeDef, t->element, IID_IAAFTypeDef, elementType);
}

AAFRESULT IAAFTypeDefVariableArray::CreateValueFromValues(IAAFPropertyValue** elements, uint32_t count,
                                                          IAAFPropertyValue** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "CreateValueFromValues", out, c);
  if (r < 0) return r;
  if (!elements && count > 0) return kAafErrNullParam;
  const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
  auto inst = AafNewInstance(AafInstanceKind::PropertyValue, c.inst->file);
  inst->id = c.inst->id;
  for (uint32_t i = 0; i < count; ++i) {
    AafInstance* v = AafSdkAccess::Self(elements[i]);
    if (!v) return kAafErrNullParam;
    if (v->kind != AafInstanceKind::PropertyValue || v->file != c.inst->file || v->id != t->element ||
        v->objects.size() != 1)
      return kAafErrBadArgument;
    inst->objects.push_back(v->objects[0]);
  }
  return AafHandOut(std::move(inst), IID_IAAFPropertyValue, out);
}

AAFRESULT IAAFTypeDefObjectRef::CreateValue(IAAFUnknown* object, IAAFPropertyValue** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "CreateValue", out, c);
  if (r < 0) return r;
  const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
  AafObjectRef ref;
  r = AafArgObject(object, c, t->target, ref);
  if (r < 0) return r;
  auto inst = AafNewInstance(AafInstanceKind::PropertyValue, c.inst->file);
  inst->id = c.inst->id;
  inst->objects.push_back(ref);
  return AafHandOut(std::move(inst), IID_IAAFPropertyValue, out);
}

AAFRESULT IAAFObject::SetPropertyValue(IAAFPropertyDef* property, IAAFPropertyValue* value) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "SetPropertyValue", c);
  if (r < 0) return r;
  AafInstance* p = AafSdkAccess::Self(property);
  AafInstance* v = AafSdkAccess::Self(value);
  if (!p || !v) return kAafErrNullParam;
  if (p->kind != AafInstanceKind::PropertyDef || v->kind != AafInstanceKind::PropertyValue ||
      v->file.get() != c.file)
    return kAafErrBadArgument;
  if (!AafClassIsA(c.object().classId, p->propertyClass)) return kAafErrWrongClass;
  if (v->id != p->propertyType) return kAafErrBadArgument;
  switch (AafStoredFormOfType(p->propertyType)) {
  case AafStoredForm::StrongRefVector:
    return ReplaceAafStrongVector(c.graph(), c.ref, p->pid, p->propertyType, v->objects) ? AAFRESULT_SUCCESS
                                                                                         : kAafErrAlreadyAttached;
  case AafStoredForm::StrongRef:
    if (v->objects.size() != 1) return kAafErrBadArgument;
    return SetAafStrongRef(c.graph(), c.ref, p->pid, p->propertyType, v->objects[0]) ? AAFRESULT_SUCCESS
                                                                                    : kAafErrAlreadyAttached;
  default:
    return kAafErrBadArgument; // data values are set through the typed setters
  }
}

// ---- Definitions ----

namespace {
void AafInitDefinition(AafObject& o, const AafAuid& id, const char16_t* name, const char16_t* description) {
  SetAafAuidValue(o, kPidDefinitionIdentification, id);
  SetAafString(o, kPidDefinitionName, name);
  if (description) SetAafString(o, kPidDefinitionDescription, description);
}

// Definitions are set up before registration: once registered their identity is fixed.
AAFRESULT AafBeginUnregisteredDefinition(IAAFUnknown* self, const char* call, AafCall& c) {
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  return c.object().owner == kAafNoObject ? AAFRESULT_SUCCESS : kAafErrAlreadyAttached;
}

AAFRESULT AafInitializeDefinition(IAAFUnknown* self, const AafAuid& id, const char16_t* name,
                                  const char16_t* description) {
  AafCall c;
  AAFRESULT r = AafBeginUnregisteredDefinition(self, "Initialize", c);
  if (r < 0) return r;
  if (!name) return kAafErrNullParam;
  AafInitDefinition(c.object(), id, name, description);
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafSetDataDefReference(IAAFUnknown* self, IAAFDataDef* def, uint16_t pid) {
  AafCall c;
  AAFRESULT r = AafBegin(self, "SetDataDef", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDefinition(def, c, AUID_AAFDataDefinition, kPidDictionaryDataDefinitions, id);
  if (r < 0) return r;
  AafSetWeak(c.object(), pid, kAAFTypeID_DataDefinitionWeakReference, id);
  return AAFRESULT_SUCCESS;
}
} // namespace

AAFRESULT IAAFOperationDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description) {
  return AafInitializeDefinition(this, id, name, description);
}

AAFRESULT IAAFOperationDef::SetDataDef(IAAFDataDef* def) {
  return AafSetDataDefReference(this, def, kPidOperationDefDataDefinition);
}

AAFRESULT IAAFOperationDef::SetNumberInputs(int32_t count) {
  // -1: any number of inputs
  return AafSetIntProperty(this, "SetNumberInputs", kPidOperationDefNumberInputs, kAAFTypeID_Int32, count, 4, -1);
}

AAFRESULT IAAFOperationDef::SetIsTimeWarp(bool timeWarp) {
  return AafSetIntProperty(this, "SetIsTimeWarp", kPidOperationDefIsTimeWarp, kAAFTypeID_Boolean, timeWarp ? 1 : 0, 1, 0);
}

AAFRESULT IAAFOperationDef::SetBypass(uint32_t input) {
  return AafSetIntProperty(this, "SetBypass", kPidOperationDefBypass, kAAFTypeID_UInt32, input, 4, 0);
}

AAFRESULT IAAFOperationDef::AddParameterDef(IAAFParameterDef* def) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "AddParameterDef", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
  if (r < 0) return r;
  std::array<uint8_t, 16> key = AafAuidBytes(id);
  std::vector<uint8_t> keyBytes(key.begin(), key.end());
  AafObject& o = c.object();
  if (const AafProperty* p = FindAafProperty(o, kPidOperationDefParametersDefined))
    if (std::find(p->keys.begin(), p->keys.end(), keyBytes) != p->keys.end()) return kAafErrDuplicate;
  std::vector<uint16_t> path;
  uint16_t keyPid = 0;
  AafWeakTarget(kAAFTypeID_ParameterDefinitionWeakReferenceSet, path, keyPid);
  AafProperty& p = SetAafPropertyForm(o, kPidOperationDefParametersDefined, AafStoredForm::WeakRefSet,
                                      kAAFTypeID_ParameterDefinitionWeakReferenceSet);
  p.targetPath = path;
  p.keyPid = keyPid;
  p.keys.push_back(std::move(keyBytes));
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFParameterDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description,
                                       IAAFTypeDef* type) {
  AafCall c;
  AAFRESULT r = AafBeginUnregisteredDefinition(this, "Initialize", c);
  if (r < 0) return r;
  AafInstance* t = AafSdkAccess::Self(type);
  if (!name || !t) return kAafErrNullParam;
  if (t->kind != AafInstanceKind::TypeDef) return kAafErrBadArgument;
  AafInitDefinition(c.object(), id, name, description);
  // The type is a weak reference into the meta-dictionary's type definitions.
  const std::array<uint8_t, 16> key = AafAuidBytes(t->id);
  SetAafWeakRef(c.object(), kPidParameterDefType, kAAFTypeID_TypeDefinitionWeakReference,
                {kAafMetaTypeDefinitionsPid}, kAafMetaIdentificationPid, {key.begin(), key.end()});
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFInterpolationDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description) {
  return AafInitializeDefinition(this, id, name, description);
}

// ---- Mobs and slots ----

AAFRESULT IAAFMob::SetName(const char16_t* name) {
  return AafSetStringProperty(this, "SetName", kPidMobName, name);
}

AAFRESULT IAAFMob::GetMobID(AafMobId* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetMobID", c);
  if (r < 0) return r;
  return GetAafMobIdValue(c.object(), kPidMobId, *out) ? AAFRESULT_SUCCESS : kAafErrNotInitialized;
}

AAFRESULT IAAFMob::AppendNewTimelineSlot(const AafRational& editRate, IAAFSegment* segment, uint32_t slotId,
                                         const char16_t* name, int64_t origin, IAAFTimelineMobSlot** out) {
  if (out) *out = nullptr;
  AafCall c;
  AAFRESULT r = AafBegin(this, "AppendNewTimelineSlot", c);
  if (r < 0) return r;
  if (editRate.denominator == 0) return kAafErrBadArgument;
  AafObjectRef seg;
  r = AafArgChild(segment, c, AUID_AAFSegment, seg);
  if (r < 0) return r;
  AafGraph& g = c.graph();
  AafObjectRef slot = AddAafObject(g, AUID_AAFTimelineMobSlot);
  SetAafStrongRef(g, slot, kPidMobSlotSegment, kAAFTypeID_SegmentStrongReference, seg);
  SetAafInt(g.objects[slot], kPidMobSlotSlotId, kAAFTypeID_UInt32, slotId, 4);
  if (name) SetAafString(g.objects[slot], kPidMobSlotName, name);
  SetAafRational(g.objects[slot], kPidTimelineMobSlotEditRate, editRate);
  SetAafInt(g.objects[slot], kPidTimelineMobSlotOrigin, kAAFTypeID_PositionType, origin, 8);
  AppendAafStrongRef(g, c.ref, kPidMobSlots, AafStoredForm::StrongRefVector, kAAFTypeID_MobSlotStrongReferenceVector,
                     slot);
  if (!out) return AAFRESULT_SUCCESS;
  return AafHandOutObject(c.inst->file, slot, IID_IAAFTimelineMobSlot, out);
}

AAFRESULT IAAFMob::AppendSlot(IAAFMobSlot* slot) {
  AafCall c;
  return AafAdoptChild(this, "AppendSlot", slot, AUID_AAFMobSlot, kPidMobSlots, AafStoredForm::StrongRefVector,
                       kAAFTypeID_MobSlotStrongReferenceVector, c);
}

AAFRESULT IAAFMob::CountSlots(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "CountSlots", c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), kPidMobSlots);
  *count = p ? static_cast<uint32_t>(p->objects.size()) : 0;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSourceMob::SetEssenceDescriptor(IAAFEssenceDescriptor* descriptor) {
  AafCall c;
  return AafAdoptChild(this, "SetEssenceDescriptor", descriptor, AUID_AAFEssenceDescriptor,
                       kPidSourceMobEssenceDescription, AafStoredForm::StrongRef,
                       kAAFTypeID_EssenceDescriptorStrongReference, c);
}

AAFRESULT IAAFMobSlot::SetSegment(IAAFSegment* segment) {
  AafCall c;
  return AafAdoptChild(this, "SetSegment", segment, AUID_AAFSegment, kPidMobSlotSegment, AafStoredForm::StrongRef,
                       kAAFTypeID_SegmentStrongReference, c);
}

AAFRESULT IAAFMobSlot::SetSlotID(uint32_t id) {
  return AafSetIntProperty(this, "SetSlotID", kPidMobSlotSlotId, kAAFTypeID_UInt32, id, 4, 0);
}

AAFRESULT IAAFEventMobSlot::SetEditRate(const AafRational& rate) {
  return AafSetRateProperty(this, "SetEditRate", kPidEventMobSlotEditRate, rate);
}

// ---- Essence description ----

AAFRESULT IAAFEssenceDescriptor::AppendLocator(IAAFLocator* locator) {
  AafCall c;
  return AafAdoptChild(this, "AppendLocator", locator, AUID_AAFLocator, kPidEssenceDescriptorLocator, AafStoredForm::StrongRefVector,
                       kAAFTypeID_LocatorStrongReferenceVector, c);
}

AAFRESULT IAAFFileDescriptor::SetSampleRate(const AafRational& rate) {
  return AafSetRateProperty(this, "SetSampleRate", kPidFileDescriptorSampleRate, rate);
}

AAFRESULT IAAFFileDescriptor::SetLength(int64_t length) {
  return AafSetIntProperty(this, "SetLength", kPidFileDescriptorLength, kAAFTypeID_LengthType, length, 8, 0);
}

AAFRESULT IAAFWAVEDescriptor::SetSummary(uint32_t size, const uint8_t* summary) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "SetSummary", c);
  if (r < 0) return r;
  if (!summary || size == 0) return kAafErrNullParam;
  SetAafData(c.object(), kPidWaveDescriptorSummary, kAAFTypeID_DataValue, std::vector<uint8_t>(summary, summary + size));
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFLocator::SetPath(const char16_t* path) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "SetPath", c);
  if (r < 0) return r;
  if (!path) return kAafErrNullParam;
  if (!AafClassIsA(c.object().classId, AUID_AAFNetworkLocator)) return kAafErrWrongClass;
  SetAafString(c.object(), kPidNetworkLocatorUrl, path);
  return AAFRESULT_SUCCESS;
}

// ---- Components ----

namespace {
AAFRESULT AafArgDataDef(IAAFUnknown* def, const AafCall& c, AafAuid& id) {
  return AafArgDefinition(def, c, AUID_AAFDataDefinition, kPidDictionaryDataDefinitions, id);
}

void AafSetComponent(AafObject& o, const AafAuid& dataDef, int64_t length) {
  AafSetWeak(o, kPidComponentDataDefinition, kAAFTypeID_DataDefinitionWeakReference, dataDef);
  SetAafInt(o, kPidComponentLength, kAAFTypeID_LengthType, length, 8);
}
} // namespace

AAFRESULT IAAFComponent::SetDataDef(IAAFDataDef* def) {
  return AafSetDataDefReference(this, def, kPidComponentDataDefinition);
}

AAFRESULT IAAFComponent::SetLength(int64_t length) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "SetLength", c);
  if (r < 0) return r;
  if (length < 0) return kAafErrBadArgument;
  SetAafInt(c.object(), kPidComponentLength, kAAFTypeID_LengthType, length, 8);
  AafObjectRef owner = c.object().owner;
  if (owner != kAafNoObject && c.graph().objects[owner].classId == AUID_AAFSequence)
    AafUpdateSequenceLength(c.graph(), owner);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSequence::Initialize(IAAFDataDef* def) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  AafSetComponent(c.object(), id, 0);
  SetAafPropertyForm(c.object(), kPidSequenceComponents, AafStoredForm::StrongRefVector,
                     kAAFTypeID_ComponentStrongReferenceVector);
  AafUpdateSequenceLength(c.graph(), c.ref);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSequence::AppendComponent(IAAFComponent* component) {
  AafCall c;
  AAFRESULT r = AafAdoptChild(this, "AppendComponent", component, AUID_AAFComponent, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                              kAAFTypeID_ComponentStrongReferenceVector, c);
  if (r < 0) return r;
  AafUpdateSequenceLength(c.graph(), c.ref);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSourceClip::Initialize(IAAFDataDef* def, int64_t length, const aafSourceRef_t& source) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  if (length < 0) return kAafErrBadArgument;
  AafObject& o = c.object();
  AafSetComponent(o, id, length);
  SetAafMobIdValue(o, kPidSourceReferenceSourceId, source.sourceID);
  SetAafInt(o, kPidSourceReferenceSlotId, kAAFTypeID_UInt32, source.sourceSlotID, 4);
  SetAafInt(o, kPidSourceClipStartTime, kAAFTypeID_PositionType, source.startTime, 8);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFFiller::Initialize(IAAFDataDef* def, int64_t length) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  if (length < 0) return kAafErrBadArgument;
  AafSetComponent(c.object(), id, length);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFTimecode::Initialize(int64_t length, const aafTimecode_t& timecode) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  if (length < 0 || timecode.fps == 0) return kAafErrBadArgument;
  AafObject& o = c.object();
  SetAafInt(o, kPidComponentLength, kAAFTypeID_LengthType, length, 8);
  SetAafInt(o, kPidTimecodeStart, kAAFTypeID_PositionType, timecode.startFrame, 8);
  SetAafInt(o, kPidTimecodeFps, kAAFTypeID_UInt16, timecode.fps, 2);
  SetAafInt(o, kPidTimecodeDrop, kAAFTypeID_Boolean, timecode.drop ? 1 : 0, 1);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFTransition::Initialize(IAAFDataDef* def, int64_t length, int64_t cutPoint,
                                     IAAFOperationGroup* operation) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id;
  r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  AafObjectRef group;
  r = AafArgChild(operation, c, AUID_AAFOperationGroup, group);
  if (r < 0) return r;
  if (length < 0 || cutPoint < 0 || cutPoint > length) return kAafErrBadArgument;
  SetAafStrongRef(c.graph(), c.ref, kPidTransitionOperationGroup, kAAFTypeID_OperationGroupStrongReference, group);
  AafObject& o = c.object();
  AafSetComponent(o, id, length);
  SetAafInt(o, kPidTransitionCutPoint, kAAFTypeID_PositionType, cutPoint, 8);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFOperationGroup::Initialize(IAAFDataDef* def, int64_t length, IAAFOperationDef* operation) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id, op;
  r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  r = AafArgDefinition(operation, c, AUID_AAFOperationDefinition, kPidDictionaryOperationDefinitions, op);
  if (r < 0) return r;
  if (length < 0) return kAafErrBadArgument;
  AafObject& o = c.object();
  AafSetComponent(o, id, length);
  AafSetWeak(o, kPidOperationGroupOperation, kAAFTypeID_OperationDefinitionWeakReference, op);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFOperationGroup::AppendInputSegment(IAAFSegment* segment) {
  AafCall c;
  return AafAdoptChild(this, "AppendInputSegment", segment, AUID_AAFSegment, kPidOperationGroupInputSegments, AafStoredForm::StrongRefVector,
                       kAAFTypeID_SegmentStrongReferenceVector, c);
}

AAFRESULT IAAFOperationGroup::AddParameter(IAAFParameter* parameter) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "AddParameter", c);
  if (r < 0) return r;
  AafObjectRef ref;
  r = AafArgChild(parameter, c, AUID_AAFParameter, ref);
  if (r < 0) return r;
  AafAuid def;
  if (!GetAafAuidValue(c.graph().objects[ref], kPidParameterDefinition, def)) return kAafErrNotInitialized;
  if (const AafProperty* p = FindAafProperty(c.object(), kPidOperationGroupParameters))
    for (AafObjectRef other : p->objects) {
      AafAuid otherDef;
      if (GetAafAuidValue(c.graph().objects[other], kPidParameterDefinition, otherDef) && otherDef == def)
        return kAafErrDuplicate;
    }
  AppendAafStrongRef(c.graph(), c.ref, kPidOperationGroupParameters, AafStoredForm::StrongRefVector,
                     kAAFTypeID_ParameterStrongReferenceVector, ref);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFEvent::SetPosition(int64_t position) {
  return AafSetIntProperty(this, "SetPosition", kPidEventPosition, kAAFTypeID_PositionType, position, 8,
                           std::numeric_limits<int64_t>::min());
}

AAFRESULT IAAFEvent::SetComment(const char16_t* comment) {
  return AafSetStringProperty(this, "SetComment", kPidEventComment, comment);
}

// ---- Parameters and attributes ----

namespace {
// The value type of a registered parameter definition.
AAFRESULT AafParameterType(const AafCall& c, const AafAuid& paramDef, AafAuid& type) {
  AafObjectRef def = AafFindDefinition(c, kPidDictionaryParameterDefinitions, paramDef);
  if (def == kAafNoObject) return kAafErrNotFound;
  // A weak reference to the type, or its id as this program's older files stored it.
  const AafProperty* p = FindAafProperty(c.graph().objects[def], kPidParameterDefType);
  if (p && p->form == AafStoredForm::WeakRef && p->keys.size() == 1 && p->keys[0].size() == 16) {
    type = AafAuidFromBytes(p->keys[0].data());
    return AAFRESULT_SUCCESS;
  }
  return GetAafAuidValue(c.graph().objects[def], kPidParameterDefType, type) ? AAFRESULT_SUCCESS
                                                                             : kAafErrNotInitialized;
}
} // namespace

AAFRESULT IAAFConstantValue::Initialize(IAAFParameterDef* def, uint32_t size, const uint8_t* value) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id, type;
  r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
  if (r < 0) return r;
  r = AafParameterType(c, id, type);
  if (r < 0) return r;
  r = AafCheckValue(type, size, value);
  if (r < 0) return r;
  SetAafAuidValue(c.object(), kPidParameterDefinition, id);
  SetAafData(c.object(), kPidConstantValueValue, kAAFTypeID_Indirect, EncodeAafStoredValue(type, value, size));
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFVaryingValue::Initialize(IAAFParameterDef* def, IAAFInterpolationDef* interpolation) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafAuid id, interp;
  r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
  if (r < 0) return r;
  r = AafArgDefinition(interpolation, c, AUID_AAFInterpolationDefinition, kPidDictionaryInterpolationDefinitions,
                       interp);
  if (r < 0) return r;
  AafObject& o = c.object();
  SetAafAuidValue(o, kPidParameterDefinition, id);
  AafSetWeak(o, kPidVaryingValueInterpolation, kAAFTypeID_InterpolationDefinitionWeakReference, interp);
  SetAafPropertyForm(o, kPidVaryingValuePointList, AafStoredForm::StrongRefVector,
                     kAAFTypeID_ControlPointStrongReferenceVector);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFVaryingValue::AddControlPoint(IAAFControlPoint* point) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "AddControlPoint", c);
  if (r < 0) return r;
  AafObjectRef ref;
  r = AafArgChild(point, c, AUID_AAFControlPoint, ref);
  if (r < 0) return r;
  if (!FindAafProperty(c.graph().objects[ref], kPidControlPointValue)) return kAafErrNotInitialized;
  AppendAafStrongRef(c.graph(), c.ref, kPidVaryingValuePointList, AafStoredForm::StrongRefVector,
                     kAAFTypeID_ControlPointStrongReferenceVector, ref);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFControlPoint::Initialize(IAAFVaryingValue* owner, const AafRational& time, uint32_t size,
                                       const uint8_t* value) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafObjectRef varying;
  r = AafArgObject(owner, c, AUID_AAFVaryingValue, varying);
  if (r < 0) return r;
  AafAuid paramDef, type;
  if (!GetAafAuidValue(c.graph().objects[varying], kPidParameterDefinition, paramDef)) return kAafErrNotInitialized;
  r = AafParameterType(c, paramDef, type);
  if (r < 0) return r;
  r = AafCheckValue(type, size, value);
  if (r < 0) return r;
  if (time.denominator == 0) return kAafErrBadArgument;
  SetAafRational(c.object(), kPidControlPointTime, time);
  SetAafData(c.object(), kPidControlPointValue, kAAFTypeID_Indirect, EncodeAafStoredValue(type, value, size));
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFTaggedValue::Initialize(const char16_t* name, IAAFTypeDef* type, uint32_t size, const uint8_t* value) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  AafInstance* t = AafSdkAccess::Self(type);
  if (!name || !t) return kAafErrNullParam;
  if (t->kind != AafInstanceKind::TypeDef) return kAafErrBadArgument;
  r = AafCheckValue(t->id, size, value);
  if (r < 0) return r;
  SetAafString(c.object(), kPidTaggedValueName, name);
  SetAafData(c.object(), kPidTaggedValueValue, kAAFTypeID_Indirect, EncodeAafStoredValue(t->id, value, size));
  return AAFRESULT_SUCCESS;
}

// ---- Reading ----
// A file read from disk is outside input: any property may be missing or of
// another form, and every object handed out is checked against the interface
// asked for, so a wrong kind is a failed call rather than a misread.

namespace {
const std::vector<AafObjectRef>* AafStrongChildren(const AafObject& o, uint16_t pid) {
  const AafProperty* p = FindAafProperty(o, pid);
  if (!p) return nullptr;
  switch (p->form) {
  case AafStoredForm::StrongRef:
  case AafStoredForm::StrongRefVector:
  case AafStoredForm::StrongRefSet: return &p->objects;
  default: return nullptr;
  }
}

template <typename I>
AAFRESULT AafHandOutEnumerator(const AafCall& c, const AafAuid& iid, std::vector<AafObjectRef> objects, I** out) {
  auto inst = AafNewInstance(AafInstanceKind::Enumerator, c.inst->file);
  inst->id = iid;
  inst->objects = std::move(objects);
  return AafHandOut(std::move(inst), iid, out);
}

// The enumerator's next object as interface iid; the position moves on even
// when that object does not offer it, so a caller that goes on cannot stall.
template <typename I>
AAFRESULT AafEnumeratorNext(IAAFUnknown* self, const AafAuid& iid, I** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(self, "NextOne", out, c);
  if (r < 0) return r;
  if (c.inst->next >= c.inst->objects.size()) return kAafErrNoMoreObjects;
  const AafObjectRef ref = c.inst->objects[c.inst->next++];
  if (ref >= c.graph().objects.size()) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, ref, iid, out);
}

// The index-th strong child under pid as interface iid.
template <typename I>
AAFRESULT AafChildAt(IAAFUnknown* self, const char* call, uint16_t pid, size_t index, const AafAuid& iid, I** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(self, call, out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* children = AafStrongChildren(c.object(), pid);
  if (!children) return kAafErrPropertyNotPresent;
  if (index >= children->size()) return kAafErrBadArgument;
  const AafObjectRef ref = (*children)[index];
  if (ref >= c.graph().objects.size()) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, ref, iid, out);
}

AAFRESULT AafCountChildren(IAAFUnknown* self, const char* call, uint16_t pid, size_t* count) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* children = AafStrongChildren(c.object(), pid);
  *count = children ? children->size() : 0;
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafStringBufLen(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* bytes) {
  if (!bytes) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), pid);
  if (!p || p->form != AafStoredForm::Data) return kAafErrPropertyNotPresent;
  *bytes = static_cast<uint32_t>((GetAafString(c.object(), pid).size() + 1) * sizeof(char16_t));
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafStringValue(IAAFUnknown* self, const char* call, uint16_t pid, char16_t* text, uint32_t bufferBytes) {
  if (!text) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), pid);
  if (!p || p->form != AafStoredForm::Data) return kAafErrPropertyNotPresent;
  const std::u16string value = GetAafString(c.object(), pid);
  if (bufferBytes / sizeof(char16_t) < value.size() + 1) return kAafErrSmallBuffer;
  std::copy(value.begin(), value.end(), text);
  text[value.size()] = 0;
  return AAFRESULT_SUCCESS;
}

// The definition a weak reference under pid names, from the dictionary set setPid.
template <typename I>
AAFRESULT AafWeakDefinition(IAAFUnknown* self, const char* call, uint16_t pid, uint16_t setPid, const AafAuid& iid,
                            I** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(self, call, out, c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), pid);
  if (!p || p->form != AafStoredForm::WeakRef || p->keys.size() != 1) return kAafErrPropertyNotPresent;
  if (p->keys[0].size() != 16) return kAafErrBadArgument;
  const AafObjectRef def = AafFindDefinition(c, setPid, AafAuidFromBytes(p->keys[0].data()));
  if (def == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, def, iid, out);
}
} // namespace

AAFRESULT IAAFHeader::GetMobs(const aafSearchCrit_t* criteria, IEnumAAFMobs** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetMobs", out, c);
  if (r < 0) return r;
  AafAuid kind = AUID_AAFMob;
  if (criteria && criteria->searchTag == kAAFByMobKind) {
    switch (criteria->mobKind) {
    case kAAFCompMob: kind = AUID_AAFCompositionMob; break;
    case kAAFMasterMob: kind = AUID_AAFMasterMob; break;
    case kAAFAllMob: break;
    default: return kAafErrBadArgument;
    }
  } else if (criteria && criteria->searchTag != kAAFNoSearch) {
    return kAafErrBadArgument;
  }
  std::vector<AafObjectRef> found;
  const AafObjectRef content = AafContentStorageOf(c.graph());
  if (content != kAafNoObject)
    if (const std::vector<AafObjectRef>* mobs = AafStrongChildren(c.graph().objects[content], kPidContentStorageMobs))
      for (AafObjectRef m : *mobs)
        if (m < c.graph().objects.size() && AafClassIsA(c.graph().objects[m].classId, kind)) found.push_back(m);
  return AafHandOutEnumerator(c, IID_IEnumAAFMobs, std::move(found), out);
}

AAFRESULT IEnumAAFMobs::NextOne(IAAFMob** out) { return AafEnumeratorNext(this, IID_IAAFMob, out); }
AAFRESULT IEnumAAFMobSlots::NextOne(IAAFMobSlot** out) { return AafEnumeratorNext(this, IID_IAAFMobSlot, out); }
AAFRESULT IEnumAAFParameters::NextOne(IAAFParameter** out) { return AafEnumeratorNext(this, IID_IAAFParameter, out); }

AAFRESULT IAAFMob::GetSlots(IEnumAAFMobSlots** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetSlots", out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* slots = AafStrongChildren(c.object(), kPidMobSlots);
  return AafHandOutEnumerator(c, IID_IEnumAAFMobSlots, slots ? *slots : std::vector<AafObjectRef>{}, out);
}

AAFRESULT IAAFMob::GetNameBufLen(uint32_t* bytes) { return AafStringBufLen(this, "GetNameBufLen", kPidMobName, bytes); }
AAFRESULT IAAFMob::GetName(char16_t* name, uint32_t bufferBytes) {
  return AafStringValue(this, "GetName", kPidMobName, name, bufferBytes);
}

AAFRESULT IAAFMobSlot::GetSegment(IAAFSegment** out) {
  return AafChildAt(this, "GetSegment", kPidMobSlotSegment, 0, IID_IAAFSegment, out);
}
AAFRESULT IAAFMobSlot::GetNameBufLen(uint32_t* bytes) {
  return AafStringBufLen(this, "GetNameBufLen", kPidMobSlotName, bytes);
}
AAFRESULT IAAFMobSlot::GetName(char16_t* name, uint32_t bufferBytes) {
  return AafStringValue(this, "GetName", kPidMobSlotName, name, bufferBytes);
}

AAFRESULT IAAFTimelineMobSlot::GetEditRate(AafRational* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetEditRate", c);
  if (r < 0) return r;
  return GetAafRational(c.object(), kPidTimelineMobSlotEditRate, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}

AAFRESULT IAAFComponent::GetDataDef(IAAFDataDef** out) {
  return AafWeakDefinition(this, "GetDataDef", kPidComponentDataDefinition, kPidDictionaryDataDefinitions,
                           IID_IAAFDataDef, out);
}

AAFRESULT IAAFComponent::GetLength(int64_t* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetLength", c);
  if (r < 0) return r;
  return GetAafInt(c.object(), kPidComponentLength, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}

AAFRESULT IAAFDataDef::IsSoundKind(bool* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "IsSoundKind", c);
  if (r < 0) return r;
  AafAuid id;
  if (!GetAafAuidValue(c.object(), kPidDefinitionIdentification, id)) return kAafErrPropertyNotPresent;
  *out = id == kAAFDataDef_Sound || id == kAAFDataDef_LegacySound;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSequence::CountComponents(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  size_t n = 0;
  AAFRESULT r = AafCountChildren(this, "CountComponents", kPidSequenceComponents, &n);
  if (r >= 0) *count = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  return r;
}

AAFRESULT IAAFSequence::GetComponentAt(uint32_t index, IAAFComponent** out) {
  return AafChildAt(this, "GetComponentAt", kPidSequenceComponents, index, IID_IAAFComponent, out);
}

AAFRESULT IAAFTimecode::GetTimecode(aafTimecode_t* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetTimecode", c);
  if (r < 0) return r;
  int64_t start = 0, fps = 0, drop = 0;
  const AafObject& o = c.object();
  if (!GetAafInt(o, kPidTimecodeStart, start) || !GetAafInt(o, kPidTimecodeFps, fps) ||
      !GetAafInt(o, kPidTimecodeDrop, drop))
    return kAafErrPropertyNotPresent;
  out->startFrame = start;
  out->fps = static_cast<uint16_t>(fps);
  out->drop = drop != 0 ? 1 : 0;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFOperationGroup::GetOperationDefinition(IAAFOperationDef** out) {
  return AafWeakDefinition(this, "GetOperationDefinition", kPidOperationGroupOperation,
                           kPidDictionaryOperationDefinitions, IID_IAAFOperationDef, out);
}

AAFRESULT IAAFOperationGroup::CountSourceSegments(int32_t* count) {
  if (!count) return kAafErrNullParam;
  size_t n = 0;
  AAFRESULT r = AafCountChildren(this, "CountSourceSegments", kPidOperationGroupInputSegments, &n);
  if (r >= 0) *count = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
  return r;
}

AAFRESULT IAAFOperationGroup::GetInputSegmentAt(int32_t index, IAAFSegment** out) {
  if (index < 0) {
    if (out) *out = nullptr;
    return kAafErrBadArgument;
  }
  return AafChildAt(this, "GetInputSegmentAt", kPidOperationGroupInputSegments, static_cast<size_t>(index),
                    IID_IAAFSegment, out);
}

AAFRESULT IAAFOperationGroup::GetParameters(IEnumAAFParameters** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetParameters", out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* params = AafStrongChildren(c.object(), kPidOperationGroupParameters);
  if (!params) return kAafErrPropertyNotPresent;
  return AafHandOutEnumerator(c, IID_IEnumAAFParameters, *params, out);
}

namespace {
AAFRESULT AafConstantValue(IAAFUnknown* self, const char* call, AafStoredValue* value) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), kPidConstantValueValue);
  if (!p || p->form != AafStoredForm::Data) return kAafErrPropertyNotPresent;
  return DecodeAafStoredValue(p->data, value) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}
} // namespace

AAFRESULT IAAFConstantValue::GetValueBufLen(uint32_t* bytes) {
  if (!bytes) return kAafErrNullParam;
  AafStoredValue v;
  AAFRESULT r = AafConstantValue(this, "GetValueBufLen", &v);
  if (r < 0) return r;
  *bytes = static_cast<uint32_t>(v.value.size());
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFConstantValue::GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead) {
  if (!value || !bytesRead) return kAafErrNullParam;
  *bytesRead = 0;
  AafStoredValue v;
  AAFRESULT r = AafConstantValue(this, "GetValue", &v);
  if (r < 0) return r;
  if (bufferBytes < v.value.size()) return kAafErrSmallBuffer;
  std::copy(v.value.begin(), v.value.end(), value);
  *bytesRead = static_cast<uint32_t>(v.value.size());
  return AAFRESULT_SUCCESS;
}

// ---- Source references, descriptors, locators and essence ----

AAFRESULT IAAFSourceClip::GetSourceReference(aafSourceRef_t* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetSourceReference", c);
  if (r < 0) return r;
  const AafObject& o = c.object();
  int64_t slot = 0, start = 0;
  if (!GetAafInt(o, kPidSourceReferenceSlotId, slot) || !GetAafInt(o, kPidSourceClipStartTime, start))
    return kAafErrPropertyNotPresent;
  // Without a source ID the clip refers to nothing (the end of a chain).
  AafMobId id;
  if (!GetAafMobIdValue(o, kPidSourceReferenceSourceId, id)) id = AafMobId{};
  out->sourceID = id;
  out->sourceSlotID = static_cast<uint32_t>(slot);
  out->startTime = start;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSourceClip::ResolveRef(IAAFMob** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "ResolveRef", out, c);
  if (r < 0) return r;
  AafMobId id;
  if (!GetAafMobIdValue(c.object(), kPidSourceReferenceSourceId, id) || AafMobIdIsNull(id)) return kAafErrNotFound;
  const AafObjectRef mob = AafFindByMobId(c, kPidContentStorageMobs, kPidMobId, id);
  if (mob == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, mob, IID_IAAFMob, out);
}

AAFRESULT IAAFMob::LookupSlot(uint32_t slotId, IAAFMobSlot** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "LookupSlot", out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* slots = AafStrongChildren(c.object(), kPidMobSlots);
  if (slots)
    for (AafObjectRef slot : *slots) {
      int64_t id = 0;
      if (slot < c.graph().objects.size() && GetAafInt(c.graph().objects[slot], kPidMobSlotSlotId, id) &&
          id == int64_t{slotId})
        return AafHandOutObject(c.inst->file, slot, IID_IAAFMobSlot, out);
    }
  return kAafErrNotFound;
}

AAFRESULT IAAFSourceMob::GetEssenceDescriptor(IAAFEssenceDescriptor** out) {
  return AafChildAt(this, "GetEssenceDescriptor", kPidSourceMobEssenceDescription, 0, IID_IAAFEssenceDescriptor, out);
}

AAFRESULT IAAFEssenceDescriptor::CountLocators(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  size_t n = 0;
  AAFRESULT r = AafCountChildren(this, "CountLocators", kPidEssenceDescriptorLocator, &n);
  if (r >= 0) *count = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  return r;
}

AAFRESULT IAAFEssenceDescriptor::GetLocators(IEnumAAFLocators** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetLocators", out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* locators = AafStrongChildren(c.object(), kPidEssenceDescriptorLocator);
  return AafHandOutEnumerator(c, IID_IEnumAAFLocators, locators ? *locators : std::vector<AafObjectRef>{}, out);
}

AAFRESULT IEnumAAFLocators::NextOne(IAAFLocator** out) { return AafEnumeratorNext(this, IID_IAAFLocator, out); }

AAFRESULT IAAFLocator::GetPathBufLen(uint32_t* bytes) {
  return AafStringBufLen(this, "GetPathBufLen", kPidNetworkLocatorUrl, bytes);
}
AAFRESULT IAAFLocator::GetPath(char16_t* path, uint32_t bufferBytes) {
  return AafStringValue(this, "GetPath", kPidNetworkLocatorUrl, path, bufferBytes);
}

namespace {
const AafProperty* AafSummaryOf(const AafCall& c) {
  const AafProperty* p = FindAafProperty(c.object(), kPidWaveDescriptorSummary);
  return p && p->form == AafStoredForm::Data ? p : nullptr;
}

AAFRESULT AafGetUInt32(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  int64_t value = 0;
  if (!GetAafInt(c.object(), pid, value)) return kAafErrPropertyNotPresent;
  *out = static_cast<uint32_t>(value);
  return AAFRESULT_SUCCESS;
}
} // namespace

AAFRESULT IAAFWAVEDescriptor::GetSummaryBufferSize(uint32_t* size) {
  if (!size) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetSummaryBufferSize", c);
  if (r < 0) return r;
  const AafProperty* p = AafSummaryOf(c);
  if (!p) return kAafErrPropertyNotPresent;
  *size = static_cast<uint32_t>(p->data.size());
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFWAVEDescriptor::GetSummary(uint32_t size, uint8_t* summary) {
  if (!summary) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetSummary", c);
  if (r < 0) return r;
  const AafProperty* p = AafSummaryOf(c);
  if (!p) return kAafErrPropertyNotPresent;
  if (size < p->data.size()) return kAafErrSmallBuffer;
  std::copy(p->data.begin(), p->data.end(), summary);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFSoundDescriptor::SetChannelCount(uint32_t channels) {
  return AafSetIntProperty(this, "SetChannelCount", kPidSoundDescriptorChannels, kAAFTypeID_UInt32, channels, 4, 0);
}
AAFRESULT IAAFSoundDescriptor::SetQuantizationBits(uint32_t bits) {
  return AafSetIntProperty(this, "SetQuantizationBits", kPidSoundDescriptorQuantizationBits, kAAFTypeID_UInt32, bits,
                           4, 0);
}
AAFRESULT IAAFSoundDescriptor::SetAudioSamplingRate(const AafRational& rate) {
  return AafSetRateProperty(this, "SetAudioSamplingRate", kPidSoundDescriptorAudioSamplingRate, rate);
}
AAFRESULT IAAFSoundDescriptor::GetChannelCount(uint32_t* channels) {
  return AafGetUInt32(this, "GetChannelCount", kPidSoundDescriptorChannels, channels);
}
AAFRESULT IAAFSoundDescriptor::GetQuantizationBits(uint32_t* bits) {
  return AafGetUInt32(this, "GetQuantizationBits", kPidSoundDescriptorQuantizationBits, bits);
}
AAFRESULT IAAFSoundDescriptor::GetAudioSamplingRate(AafRational* rate) {
  if (!rate) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetAudioSamplingRate", c);
  if (r < 0) return r;
  return GetAafRational(c.object(), kPidSoundDescriptorAudioSamplingRate, *rate) ? AAFRESULT_SUCCESS
                                                                                 : kAafErrPropertyNotPresent;
}

AAFRESULT IAAFHeader::AddEssenceData(IAAFEssenceData* data) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "AddEssenceData", c);
  if (r < 0) return r;
  const AafObjectRef content = AafContentStorageOf(c.graph());
  if (content == kAafNoObject) return kAafErrNotFound;
  AafObjectRef ref;
  r = AafArgObject(data, c, AUID_AAFEssenceData, ref);
  if (r < 0) return r;
  if (c.graph().objects[ref].owner != kAafNoObject) return kAafErrAlreadyAttached;
  AafMobId id;
  if (!GetAafMobIdValue(c.graph().objects[ref], kPidEssenceDataMobId, id)) return kAafErrNotInitialized;
  if (AafFindByMobId(c, kPidContentStorageEssenceData, kPidEssenceDataMobId, id) != kAafNoObject)
    return kAafErrDuplicate;
  AppendAafStrongRef(c.graph(), content, kPidContentStorageEssenceData, AafStoredForm::StrongRefSet,
                     kAAFTypeID_EssenceDataStrongReferenceSet, ref, kPidEssenceDataMobId);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFHeader::LookupEssenceData(const AafMobId& mobId, IAAFEssenceData** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "LookupEssenceData", out, c);
  if (r < 0) return r;
  const AafObjectRef data = AafFindByMobId(c, kPidContentStorageEssenceData, kPidEssenceDataMobId, mobId);
  if (data == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, data, IID_IAAFEssenceData, out);
}

namespace {
AafProperty* AafEssenceStream(const AafCall& c) {
  AafProperty* p = FindAafProperty(c.object(), kPidEssenceDataData);
  return p && p->form == AafStoredForm::DataStream ? p : nullptr;
}
uint64_t AafStreamSize(const AafProperty& p) { return p.stream ? p.stream->Size() : p.data.size(); }
} // namespace

AAFRESULT IAAFEssenceData::Initialize(IAAFSourceMob* sourceMob) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "Initialize", c);
  if (r < 0) return r;
  if (c.file->readOnly) return kAafErrReadOnly;
  // The mob ID keys the essence in its set: it is fixed once added.
  if (c.object().owner != kAafNoObject) return kAafErrAlreadyAttached;
  AafObjectRef mob;
  r = AafArgObject(sourceMob, c, AUID_AAFSourceMob, mob);
  if (r < 0) return r;
  AafMobId id;
  if (!GetAafMobIdValue(c.graph().objects[mob], kPidMobId, id)) return kAafErrNotInitialized;
  SetAafMobIdValue(c.object(), kPidEssenceDataMobId, id);
  SetAafPropertyForm(c.object(), kPidEssenceDataData, AafStoredForm::DataStream, kAAFTypeID_Stream);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFEssenceData::Write(uint32_t bytes, const uint8_t* buffer, uint32_t* bytesWritten) {
  if (!bytesWritten || (!buffer && bytes > 0)) return kAafErrNullParam;
  *bytesWritten = 0;
  AafCall c;
  AAFRESULT r = AafBegin(this, "Write", c);
  if (r < 0) return r;
  if (c.file->readOnly) return kAafErrReadOnly;
  AafProperty* p = AafEssenceStream(c);
  if (!p || p->stream) return kAafErrNotInitialized;
  const uint64_t at = c.inst->streamPosition;
  if (at + bytes > p->data.size()) p->data.resize(static_cast<size_t>(at + bytes));
  if (bytes > 0) std::memcpy(p->data.data() + at, buffer, bytes);
  c.inst->streamPosition = at + bytes;
  *bytesWritten = bytes;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFEssenceData::GetSize(int64_t* size) {
  if (!size) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetSize", c);
  if (r < 0) return r;
  const AafProperty* p = AafEssenceStream(c);
  if (!p) return kAafErrPropertyNotPresent;
  *size = static_cast<int64_t>(std::min<uint64_t>(AafStreamSize(*p), std::numeric_limits<int64_t>::max()));
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFEssenceData::SetPosition(int64_t position) {
  AafCall c;
  AAFRESULT r = AafBegin(this, "SetPosition", c);
  if (r < 0) return r;
  const AafProperty* p = AafEssenceStream(c);
  if (!p) return kAafErrPropertyNotPresent;
  if (position < 0 || static_cast<uint64_t>(position) > AafStreamSize(*p)) return kAafErrBadArgument;
  c.inst->streamPosition = static_cast<uint64_t>(position);
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFEssenceData::Read(uint32_t bytes, uint8_t* buffer, uint32_t* bytesRead) {
  if (!bytesRead || (!buffer && bytes > 0)) return kAafErrNullParam;
  *bytesRead = 0;
  AafCall c;
  AAFRESULT r = AafBegin(this, "Read", c);
  if (r < 0) return r;
  const AafProperty* p = AafEssenceStream(c);
  if (!p) return kAafErrPropertyNotPresent;
  const uint64_t at = c.inst->streamPosition;
  size_t got = 0;
  if (p->stream) {
    if (!p->stream->ReadAt(at, buffer, bytes, &got)) return kAafErrStreamRead;
  } else if (at < p->data.size()) {
    got = static_cast<size_t>(std::min<uint64_t>(bytes, p->data.size() - at));
    std::memcpy(buffer, p->data.data() + at, got);
  }
  c.inst->streamPosition = at + got;
  *bytesRead = static_cast<uint32_t>(got);
  return AAFRESULT_SUCCESS;
}

// ---- Reading returned sessions: what a composition is for, choices among
// segments, and what its effects are ----

AAFRESULT IAAFMob::GetUsageCode(AafAuid* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetUsageCode", c);
  if (r < 0) return r;
  return GetAafAuidValue(c.object(), kPidMobUsageCode, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}

AAFRESULT IAAFSelector::GetSelectedSegment(IAAFSegment** out) {
  return AafChildAt(this, "GetSelectedSegment", kPidSelectorSelected, 0, IID_IAAFSegment, out);
}

AAFRESULT IAAFSelector::CountAlternateSegments(int32_t* count) {
  if (!count) return kAafErrNullParam;
  size_t n = 0;
  AAFRESULT r = AafCountChildren(this, "CountAlternateSegments", kPidSelectorAlternates, &n);
  if (r >= 0) *count = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
  return r;
}

AAFRESULT IAAFSelector::GetAlternateSegmentAt(int32_t index, IAAFSegment** out) {
  if (index < 0) {
    if (out) *out = nullptr;
    return kAafErrBadArgument;
  }
  return AafChildAt(this, "GetAlternateSegmentAt", kPidSelectorAlternates, static_cast<size_t>(index),
                    IID_IAAFSegment, out);
}

AAFRESULT IAAFDefObject::GetNameBufLen(uint32_t* bytes) {
  return AafStringBufLen(this, "GetNameBufLen", kPidDefinitionName, bytes);
}
AAFRESULT IAAFDefObject::GetName(char16_t* name, uint32_t bufferBytes) {
  return AafStringValue(this, "GetName", kPidDefinitionName, name, bufferBytes);
}

AAFRESULT IAAFOperationDef::IsTimeWarp(bool* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "IsTimeWarp", c);
  if (r < 0) return r;
  int64_t warp = 0;
  *out = GetAafInt(c.object(), kPidOperationDefIsTimeWarp, warp) && warp != 0;
  return AAFRESULT_SUCCESS;
}

AAFRESULT IAAFParameter::GetParameterDefinition(IAAFParameterDef** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetParameterDefinition", out, c);
  if (r < 0) return r;
  AafAuid id;
  if (!GetAafAuidValue(c.object(), kPidParameterDefinition, id)) return kAafErrPropertyNotPresent;
  const AafObjectRef def = AafFindDefinition(c, kPidDictionaryParameterDefinitions, id);
  if (def == kAafNoObject) return kAafErrNotFound;
  return AafHandOutObject(c.inst->file, def, IID_IAAFParameterDef, out);
}

AAFRESULT IAAFVaryingValue::CountControlPoints(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  size_t n = 0;
  AAFRESULT r = AafCountChildren(this, "CountControlPoints", kPidVaryingValuePointList, &n);
  if (r >= 0) *count = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  return r;
}

AAFRESULT IAAFVaryingValue::GetControlPoints(IEnumAAFControlPoints** out) {
  AafCall c;
  AAFRESULT r = AafBeginWithOut(this, "GetControlPoints", out, c);
  if (r < 0) return r;
  const std::vector<AafObjectRef>* points = AafStrongChildren(c.object(), kPidVaryingValuePointList);
  if (!points) return kAafErrPropertyNotPresent;
  return AafHandOutEnumerator(c, IID_IEnumAAFControlPoints, *points, out);
}

AAFRESULT IEnumAAFControlPoints::NextOne(IAAFControlPoint** out) {
  return AafEnumeratorNext(this, IID_IAAFControlPoint, out);
}

AAFRESULT IAAFControlPoint::GetTime(AafRational* out) {
  if (!out) return kAafErrNullParam;
  AafCall c;
  AAFRESULT r = AafBegin(this, "GetTime", c);
  if (r < 0) return r;
  return GetAafRational(c.object(), kPidControlPointTime, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}

namespace {
// The stored value under pid (a constant's or a control point's), decoded.
AAFRESULT AafStoredValueOf(IAAFUnknown* self, const char* call, uint16_t pid, AafStoredValue* value) {
  AafCall c;
  AAFRESULT r = AafBegin(self, call, c);
  if (r < 0) return r;
  const AafProperty* p = FindAafProperty(c.object(), pid);
  if (!p || p->form != AafStoredForm::Data) return kAafErrPropertyNotPresent;
  return DecodeAafStoredValue(p->data, value) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
}

AAFRESULT AafStoredValueType(IAAFUnknown* self, const char* call, uint16_t pid, AafAuid* out) {
  if (!out) return kAafErrNullParam;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(self, call, pid, &v);
  if (r >= 0) *out = v.type;
  return r;
}
} // namespace

AAFRESULT IAAFConstantValue::GetValueType(AafAuid* out) {
  return AafStoredValueType(this, "GetValueType", kPidConstantValueValue, out);
}

AAFRESULT IAAFControlPoint::GetValueType(AafAuid* out) {
  return AafStoredValueType(this, "GetValueType", kPidControlPointValue, out);
}

AAFRESULT IAAFControlPoint::GetValueBufLen(uint32_t* bytes) {
  if (!bytes) return kAafErrNullParam;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(this, "GetValueBufLen", kPidControlPointValue, &v);
  if (r >= 0) *bytes = static_cast<uint32_t>(v.value.size());
  return r;
}

AAFRESULT IAAFControlPoint::GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead) {
  if (!value || !bytesRead) return kAafErrNullParam;
  *bytesRead = 0;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(this, "GetValue", kPidControlPointValue, &v);
  if (r < 0) return r;
  if (bufferBytes < v.value.size()) return kAafErrSmallBuffer;
  std::copy(v.value.begin(), v.value.end(), value);
  *bytesRead = static_cast<uint32_t>(v.value.size());
  return AAFRESULT_SUCCESS;
}
