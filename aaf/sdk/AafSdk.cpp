// The run time: the interfaces each instance offers, reference counting, the
// entry points that need no file, and the hooks the storage and the tests install.
#include "aaf/sdk/AafSdk.h"

#include <mutex>
#include <utility>
#include <vector>

#include "aaf/sdk/AafSdkCall.h"

namespace {
// Counts instances, not facets: one instance that has handed out three interfaces adds one. The
// constructor and destructor below are the only places that change it.
std::atomic<int64_t> gAafLiveObjects{0};
std::atomic<bool> gAafLoaded{false};
// Guards both gAafStorageHooks and gAafFailureHook. Readers copy a hook out under it and run the
// copy later.
std::mutex gAafHooksMutex;
AafStorageHooks gAafStorageHooks;
std::function<bool(const char*)> gAafFailureHook;
} // namespace

detail::AafInstance::AafInstance() { ++gAafLiveObjects; }
detail::AafInstance::~AafInstance() { --gAafLiveObjects; }

bool AafRunTimeLoaded() { return gAafLoaded.load(); }

// `which` picks one member of the hooks, such as &AafStorageHooks::save. The function is returned
// as a copy, so a caller can run it without the lock even if SetAafStorageHooks replaces the set
// meanwhile.
AafStorageFn AafStorageHook(AafStorageFn AafStorageHooks::*which) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  return gAafStorageHooks.*which;
}

bool AafInjectedFailure(const char* call) {
  std::function<bool(const char*)> hook;
  {
    // The inner block ends the lock before the hook runs. std::mutex is not recursive, so a hook
    // that called SetAafFailureHook with the lock still held would deadlock.
    std::lock_guard<std::mutex> lock(gAafHooksMutex);
    hook = gAafFailureHook;
  }
  // Testing the hook first matters: calling an empty std::function throws std::bad_function_call.
  // With no hook installed, no call is made to fail.
  return hook && hook(call);
}

namespace {
// One row ties an interface ID to the instances that may offer it and to the function that makes
// its facet. Which of objectClass and typeKinds is read depends on kind.
struct AafInterfaceEntry {
  AafAuid iid;
  AafInstanceKind kind;
  AafAuid objectClass;      // Object kind: the class the object must be
  int typeKinds;            // TypeDef kind: bit mask of AafTypeKind; 0 = any
  IAAFUnknown* (*make)();
};

// The new facet's self_ is still null here, because the factory is not told which instance it
// serves.
template <typename I> IAAFUnknown* AafMakeFacet() { return new I(); }

// Turns a type kind into a mask bit, so one row can accept several kinds: an enumerator with value
// 3 gives 1 << 3 = 8.
constexpr int AafKindBit(AafTypeKind k) { return 1 << static_cast<int>(k); }

const std::vector<AafInterfaceEntry>& AafInterfaces() {
  using K = AafInstanceKind;
  // Fills objectClass in rows of other kinds than Object, where that field is not read.
  static const AafAuid any{};
  // Built once, on the first call. An interface without a row here is refused by QueryInterface,
  // and a second row with the same ID would never be reached, since both searches stop at the
  // first match.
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
      {IID_IAAFAIFCDescriptor, K::Object, AUID_AAFAIFCDescriptor, 0, &AafMakeFacet<IAAFAIFCDescriptor>},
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
      {IID_IAAFDescriptiveMarker, K::Object, AUID_AAFDescriptiveMarker, 0, &AafMakeFacet<IAAFDescriptiveMarker>},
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
    // The test is on class ancestry, not equality, so one object can offer several interfaces: a
    // source mob answers to IAAFSourceMob and also to IAAFMob.
    return o && AafClassIsA(o->classId, e.objectClass);
  }
  // A mask of 0 skips this test and falls through to true, which is how IAAFTypeDef fits every
  // type definition.
  if (e.kind == AafInstanceKind::TypeDef && e.typeKinds != 0) {
    const AafTypeInfo* t = FindAafTypeInfo(inst.id);
    // An ID with no type information is refused. The mask of IAAFTypeDefObjectRef has two bits, so
    // a strong or a weak reference type passes and a vector type does not.
    return t && (e.typeKinds & AafKindBit(t->kind)) != 0;
  }
  // An enumerator's id holds the interface ID it was made for, so a mob enumerator cannot be
  // queried as a slot enumerator.
  if (e.kind == AafInstanceKind::Enumerator) return inst.id == e.iid;
  return true;
}
} // namespace

AAFRESULT AafQueryInstance(AafInstance* inst, const AafAuid& iid, void** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  if (!inst) return kAafErrNullParam;
  for (const AafInterfaceEntry& e : AafInterfaces()) {
    if (e.iid != iid) continue;
    // The search can end here because an interface ID has only one row.
    if (!AafInstanceFits(*inst, e)) return kAafErrNoInterface;
    // The pointer leaves as void* and the caller reads it as the requested interface. That relies
    // on each interface deriving from IAAFUnknown alone; another base placed first would shift the
    // address.
    IAAFUnknown* facet = inst->Facet(iid, e.make);
    // This reference belongs to the caller. The count sits on the instance and is shared by its
    // facets: with refs at 1, a query makes it 2, and both holders must release before the
    // instance goes.
    ++inst->refs;
    *out = facet;
    return AAFRESULT_SUCCESS;
  }
  return kAafErrNoInterface;
}

// Answers from the class alone, before any instance exists. Interfaces of other kinds, such as
// IAAFFile, give false, as do unknown IDs.
bool AafObjectInterfaceOffered(const AafAuid& iid, const AafAuid& classId) {
  for (const AafInterfaceEntry& e : AafInterfaces())
    if (e.iid == iid) return e.kind == AafInstanceKind::Object && AafClassIsA(classId, e.objectClass);
  return false;
}

// Sets only kind and file. An enumerator, or a type definition queried through a row with a mask,
// also needs its id set before AafInstanceFits can accept it.
std::unique_ptr<AafInstance> AafNewInstance(AafInstanceKind kind, std::shared_ptr<AafFileState> file) {
  auto inst = std::make_unique<AafInstance>();
  inst->kind = kind;
  inst->file = std::move(file);
  return inst;
}

// ---- IUnknown ----

AAFRESULT IAAFUnknown::QueryInterface(const AafAuid& iid, void** out) {
  // Cleared here as well as in AafQueryInstance, because an injected failure returns before
  // reaching it.
  if (out) *out = nullptr;
  if (AafInjectedFailure("QueryInterface")) return kAafErrInjected;
  return AafQueryInstance(self_, iid, out);
}

uint32_t IAAFUnknown::AddRef() { return self_ ? ++self_->refs : 0; }

uint32_t IAAFUnknown::Release() {
  // Kept in a local because the delete below destroys this facet; no member may be touched after
  // it.
  AafInstance* inst = self_;
  // A count already at 0 stays there instead of wrapping around.
  if (!inst || inst->refs == 0) return 0;
  uint32_t left = --inst->refs;
  if (left == 0) delete inst; // deletes this facet too
  return left;
}

// ---- Entry points ----

AAFRESULT AAFLoad(const char* /*libraryName*/) {
  // Checked before the flag changes, so a load that was made to fail leaves the next one free to
  // succeed.
  if (AafInjectedFailure("AAFLoad")) return kAafErrLoadFailed;
  bool expected = false;
  // Test and set are one atomic step, so of two threads loading at once exactly one gets
  // AAFRESULT_SUCCESS. The other code, 0x80120166, is negative as an int32_t, so
  // AAFRESULT_SUCCEEDED is false for it and callers must compare with it explicitly.
  return gAafLoaded.compare_exchange_strong(expected, true) ? AAFRESULT_SUCCESS : kAafResultAlreadyLoaded;
}

AAFRESULT AAFGetPluginManager(IAAFPluginManager** out) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  // AAFLoad must have succeeded first.
  if (!gAafLoaded) return kAafErrNotInitialized;
  if (AafInjectedFailure("AAFGetPluginManager")) return kAafErrInjected;
  // Each call makes a new instance, tied to no file, rather than sharing one manager.
  return AafHandOut(AafNewInstance(AafInstanceKind::PluginManager, nullptr), IID_IAAFPluginManager, out);
}

AAFRESULT IAAFPluginManager::RegisterSharedPlugins() {
  // The codecs and effects live in this program: there is nothing to find.
  return AafInjectedFailure("RegisterSharedPlugins") ? kAafErrInjected : AAFRESULT_SUCCESS;
}

// Replaces the whole set, so a member left empty removes the hook that was there. To change one,
// start from GetAafStorageHooks; the two calls lock separately, so a change made in between is
// lost.
void SetAafStorageHooks(AafStorageHooks hooks) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  gAafStorageHooks = std::move(hooks);
}

// The copy can be kept and installed again later to restore the present hooks.
AafStorageHooks GetAafStorageHooks() {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  return gAafStorageHooks;
}

int64_t AafLiveObjectCount() { return gAafLiveObjects.load(); }

void SetAafFailureHook(std::function<bool(const char* call)> hook) {
  std::lock_guard<std::mutex> lock(gAafHooksMutex);
  gAafFailureHook = std::move(hook);
}

// Clears only the flag: installed hooks and live instances stay as they are.
void ResetAafLoadedForTests() { gAafLoaded = false; }
bool AafLoadedForTests() { return AafRunTimeLoaded(); }
