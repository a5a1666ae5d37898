/*
 * Does the shared work behind the interface methods: resolving an interface pointer to its
 * instance and file, checking arguments, finding definitions and mobs by identifier, and reading
 * or writing single properties. AafBeginCall fills an AafCall, and the other helpers reach the
 * graph through it. Object arguments go through AafArgObject first, and the child and definition
 * checks build on its result. Both lookups keep their indexes in AafFileState, so all instances of
 * one file share them. The setters and string readers run inside AafCallOn, so a call that fails
 * to begin touches no property.
 */
#include "aaf/sdk/AafSdkCall.h"

#include <algorithm>

AAFRESULT AafBeginCall(IAAFUnknown* self, const char* call, AafCall& c) {
  c.inst = AafSdkAccess::Self(self);
  // Tested before the hook, so a null self is reported as such even when the hook would fail this
  // call.
  if (!c.inst || !c.inst->file) return kAafErrNullParam;
  if (AafInjectedFailure(call)) return kAafErrInjected;
  // A borrowed pointer: the instance's shared_ptr keeps the state alive. The ref below is copied
  // without a range check, so a body running on a class or type definition must work from c.inst,
  // not c.object().
  c.file = c.inst->file.get();
  c.ref = c.inst->object;
  return AAFRESULT_SUCCESS;
}

AafProperty* AafPropertyIn(const AafCall& c, uint16_t pid, AafStoredForm form) {
  AafProperty* p = FindAafProperty(c.object(), pid);
  return p && p->form == form ? p : nullptr;
}

// ---- Arguments ----

AAFRESULT AafArgObject(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref) {
  AafInstance* a = AafSdkAccess::Self(arg);
  if (!a) return kAafErrNullParam;
  AafObject* o = a->Object();
  // Object() is null for every instance kind but Object. The file must match because a ref is only
  // an index into one graph; in another graph the same number names an unrelated object.
  if (!o || a->file.get() != c.file) return kAafErrBadArgument;
  if (!AafClassIsA(o->classId, cls)) return kAafErrWrongClass;
  ref = a->object;
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafArgChild(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref) {
  AAFRESULT r = AafArgObject(arg, c, cls, ref);
  if (r < 0) return r;
  // An object has at most one strong owner. As ref has none at this point, the second test matters
  // when the call's object itself sits beneath ref: attaching would close an ownership loop.
  if (c.graph().objects[ref].owner != kAafNoObject || AafIsOwnedBy(c.graph(), c.ref, ref))
    return kAafErrAlreadyAttached;
  return AAFRESULT_SUCCESS;
}

AAFRESULT AafArgDefinition(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, uint16_t setPid, AafAuid& id) {
  AafObjectRef ref;
  AAFRESULT r = AafArgObject(arg, c, cls, ref);
  if (r < 0) return r;
  if (!GetAafAuidValue(c.graph().objects[ref], kPidDefinitionIdentification, id)) return kAafErrNotInitialized;
  // Comparing refs, not just finding the id, also refuses a second object that carries the id of a
  // registered definition. An unregistered one fails here too.
  if (AafFindDefinition(c, setPid, id) != ref) return kAafErrNotFound;
  return AAFRESULT_SUCCESS;
}

// ---- Lookups ----

// The definition id names in the dictionary set setPid. A file that is only
// read is indexed once, so a hostile file of many definitions and many
// references to them costs no scan of the set per reference.
AafObjectRef AafFindDefinition(const AafCall& c, uint16_t setPid, const AafAuid& id) {
  // A writable file is scanned each time, since its sets may still change and a kept index would
  // go stale.
  if (!c.file->readOnly) return FindAafDefinition(c.graph(), setPid, id);
  // The entry is made even if the dictionary or set is missing, so later misses do not build
  // again.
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
// id. The index follows the set as it grows: members are only ever added to
// these sets, each with its ID fixed (a file that is only read never changes).
AafObjectRef AafFindByMobId(const AafCall& c, uint16_t setPid, uint16_t keyPid, const AafMobId& id) {
  const AafGraph& g = c.graph();
  const AafObjectRef content = AafContentStorageOf(g);
  const AafProperty* set = content == kAafNoObject ? nullptr : FindAafProperty(g.objects[content], setPid);
  if (!set) return kAafNoObject;
  std::map<std::array<uint8_t, 32>, AafObjectRef>& index = c.file->mobIdIndex[setPid];
  size_t& indexed = c.file->mobIdIndexed[setPid];
  // A set shorter than the count taken in no longer matches the index, so it is rebuilt from the
  // start.
  if (indexed > set->objects.size()) {
    index.clear();
    indexed = 0;
  }
  AafMobId other;
  // Only the new tail is read: with 3 indexed and 5 in the set, members 3 and 4. A member without
  // a readable ID is still counted and not visited again.
  for (; indexed < set->objects.size(); ++indexed) {
    const AafObjectRef ref = set->objects[indexed];
    if (ref < g.objects.size() && GetAafMobIdValue(g.objects[ref], keyPid, other))
      index.emplace(other.bytes, ref);  // the first of equal ids, as a scan finds
  }
  const auto found = index.find(id.bytes);
  return found == index.end() ? kAafNoObject : found->second;
}

// ---- Writing ----

void AafSetWeak(AafObject& o, uint16_t pid, const AafAuid& type, const AafAuid& key) {
  std::vector<uint16_t> path;
  uint16_t keyPid = 0;
  // The path and key pid follow from the type alone; the target itself is stored as the 16 bytes
  // of its id, not as a ref.
  AafWeakTarget(type, path, keyPid);
  std::array<uint8_t, 16> b = AafAuidBytes(key);
  SetAafWeakRef(o, pid, type, std::move(path), keyPid, std::vector<uint8_t>(b.begin(), b.end()));
}

AAFRESULT AafSetIntProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafAuid& type, int64_t value,
                            size_t size, int64_t minimum) {
  return AafCallOn(self, call, [&](AafCall& c) {
    // Only the lower bound is checked, so the caller must pass a value that fits in size bytes.
    if (value < minimum) return kAafErrBadArgument;
    SetAafInt(c.object(), pid, type, value, size);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT AafSetRateProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafRational& rate) {
  return AafCallOn(self, call, [&](AafCall& c) {
    if (rate.denominator == 0) return kAafErrBadArgument;
    SetAafRational(c.object(), pid, rate);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT AafSetDataDefReference(IAAFUnknown* self, IAAFDataDef* def, uint16_t pid) {
  return AafCallOn(self, "SetDataDef", [&](AafCall& c) {
    AafAuid id;
    AAFRESULT r = AafArgDefinition(def, c, AUID_AAFDataDefinition, kPidDictionaryDataDefinitions, id);
    if (r < 0) return r;
    AafSetWeak(c.object(), pid, kAAFTypeID_DataDefinitionWeakReference, id);
    return AAFRESULT_SUCCESS;
  });
}

// ---- Reading ----

const std::vector<AafObjectRef>* AafStrongChildren(const AafObject& o, uint16_t pid) {
  const AafProperty* p = FindAafProperty(o, pid);
  if (!p) return nullptr;
  // All three forms keep their refs in objects, so a single reference reads as a list of one. The
  // pointer is to the property's own list and holds only while that list is unchanged.
  switch (p->form) {
  case AafStoredForm::StrongRef:
  case AafStoredForm::StrongRefVector:
  case AafStoredForm::StrongRefSet: return &p->objects;
  default: return nullptr;
  }
}

AAFRESULT AafStringBufLen(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* bytes) {
  if (!bytes) return kAafErrNullParam;
  return AafCallOn(self, call, [&](AafCall& c) {
    if (!AafPropertyIn(c, pid, AafStoredForm::Data)) return kAafErrPropertyNotPresent;
    *bytes = static_cast<uint32_t>((GetAafString(c.object(), pid).size() + 1) * sizeof(char16_t));
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT AafStringValue(IAAFUnknown* self, const char* call, uint16_t pid, char16_t* text, uint32_t bufferBytes) {
  if (!text) return kAafErrNullParam;
  return AafCallOn(self, call, [&](AafCall& c) {
    if (!AafPropertyIn(c, pid, AafStoredForm::Data)) return kAafErrPropertyNotPresent;
    const std::u16string value = GetAafString(c.object(), pid);
    // The division drops an odd last byte. Three characters need 4 units: 8 bytes give 4 and pass,
    // 7 give 3 and fail. Nothing is written to text on failure.
    if (bufferBytes / sizeof(char16_t) < value.size() + 1) return kAafErrSmallBuffer;
    std::copy(value.begin(), value.end(), text);
    text[value.size()] = 0;
    return AAFRESULT_SUCCESS;
  });
}
