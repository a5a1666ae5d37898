#pragma once
// What the files of the AAF call surface share, and nothing outside aaf/sdk/
// uses: the instance behind an interface pointer, the preamble of every
// method call, handing interfaces out, and the checks of arguments.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "aaf/sdk/AafSdk.h"

namespace detail {
enum class AafInstanceKind { File, PluginManager, Object, ClassDef, TypeDef, PropertyDef, PropertyValue, Enumerator };

struct AafFileState {
  AafGraph graph;
  AafStoredFile stored;
  bool open = true;
  bool readOnly = false;
  bool saved = false;
  std::array<uint8_t, 8> now{};
  // A read-only file's dictionary sets by definition id, each made on its
  // first lookup (the graph no longer changes).
  std::map<uint16_t, std::map<AafAuid, AafObjectRef>> definitionIndex;
  // The content storage's mobs and essence data by mob ID, in any file, and
  // how many members of each set the index has taken in.
  std::map<uint16_t, std::map<std::array<uint8_t, 32>, AafObjectRef>> mobIdIndex;
  std::map<uint16_t, size_t> mobIdIndexed;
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

  AafInstance();  // counted for AafLiveObjectCount
  ~AafInstance();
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

// ---- The run time (AafSdk.cpp) ----

bool AafRunTimeLoaded();
// True when the test hook makes the call named `call` fail.
bool AafInjectedFailure(const char* call);
using AafStorageFn = std::function<AAFRESULT(AafStoredFile&)>;
AafStorageFn AafStorageHook(AafStorageFn AafStorageHooks::*which);

// Interface iid of the instance, one reference more; the out pointer stays
// null when the instance does not offer it.
AAFRESULT AafQueryInstance(AafInstance* inst, const AafAuid& iid, void** out);
// True when iid is an interface the objects of class classId offer.
bool AafObjectInterfaceOffered(const AafAuid& iid, const AafAuid& classId);

std::unique_ptr<AafInstance> AafNewInstance(AafInstanceKind kind, std::shared_ptr<AafFileState> file);

// Hands a new instance to the caller as interface I (one reference), or
// destroys it when it does not offer I.
template <typename I>
AAFRESULT AafHandOut(std::unique_ptr<AafInstance> inst, const AafAuid& iid, I** out) {
  void* p = nullptr;
  AAFRESULT r = AafQueryInstance(inst.get(), iid, &p);
  if (r < 0) return r;
  --inst->refs; // the query's reference is the caller's only one
  inst.release();
  *out = static_cast<I*>(p);
  return AAFRESULT_SUCCESS;
}

template <typename I>
AAFRESULT AafHandOutObject(const std::shared_ptr<AafFileState>& file, AafObjectRef ref, const AafAuid& iid, I** out) {
  auto inst = AafNewInstance(AafInstanceKind::Object, file);
  inst->object = ref;
  return AafHandOut(std::move(inst), iid, out);
}

// ---- The call preamble (AafSdkCall.cpp) ----

// The object behind `self` for a method call.
struct AafCall {
  AafInstance* inst = nullptr;
  AafFileState* file = nullptr;
  AafObjectRef ref = kAafNoObject;
  AafGraph& graph() const { return file->graph; }
  AafObject& object() const { return file->graph.objects[ref]; }
};

AAFRESULT AafBeginCall(IAAFUnknown* self, const char* call, AafCall& c);

// Every method's preamble: finds what is behind self, lets the test hook fail
// the call by its name, and only then runs body(AafCall&).
template <typename Body> AAFRESULT AafCallOn(IAAFUnknown* self, const char* call, Body&& body) {
  AafCall c;
  const AAFRESULT r = AafBeginCall(self, call, c);
  return r < 0 ? r : body(c);
}

// The same for a call that hands out an interface: the out pointer is cleared first.
template <typename I, typename Body>
AAFRESULT AafCallOn(IAAFUnknown* self, const char* call, I** out, Body&& body) {
  if (!out) return kAafErrNullParam;
  *out = nullptr;
  return AafCallOn(self, call, std::forward<Body>(body));
}

// The call's object's property pid when it is stored in that form, else null.
AafProperty* AafPropertyIn(const AafCall& c, uint16_t pid, AafStoredForm form);

// ---- Arguments ----

// An object argument of the same file whose class is `cls`.
AAFRESULT AafArgObject(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref);
// An object argument that is about to be strongly referenced by c's object.
AAFRESULT AafArgChild(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, AafObjectRef& ref);
// A definition argument registered in the file's dictionary set `setPid`.
AAFRESULT AafArgDefinition(IAAFUnknown* arg, const AafCall& c, const AafAuid& cls, uint16_t setPid, AafAuid& id);

// ---- Lookups ----

AafObjectRef AafFindDefinition(const AafCall& c, uint16_t setPid, const AafAuid& id);
AafObjectRef AafFindByMobId(const AafCall& c, uint16_t setPid, uint16_t keyPid, const AafMobId& id);

// ---- Writing ----

void AafSetWeak(AafObject& o, uint16_t pid, const AafAuid& type, const AafAuid& key);
// The plain setters: begin the call, check the value, store it.
AAFRESULT AafSetIntProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafAuid& type, int64_t value,
                            size_t size, int64_t minimum);
AAFRESULT AafSetRateProperty(IAAFUnknown* self, const char* call, uint16_t pid, const AafRational& rate);
// The weak reference under pid to a data definition of the dictionary.
AAFRESULT AafSetDataDefReference(IAAFUnknown* self, IAAFDataDef* def, uint16_t pid);

// ---- Reading ----
// A file read from disk is outside input: any property may be missing or of
// another form, and every object handed out is checked against the interface
// asked for, so a wrong kind is a failed call rather than a misread.

const std::vector<AafObjectRef>* AafStrongChildren(const AafObject& o, uint16_t pid);
// A string property: its size in bytes with the terminating zero, and its text.
AAFRESULT AafStringBufLen(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* bytes);
AAFRESULT AafStringValue(IAAFUnknown* self, const char* call, uint16_t pid, char16_t* text, uint32_t bufferBytes);

// The number of strong children under pid, as far as the interface's count type holds it.
template <typename N> AAFRESULT AafCountChildren(IAAFUnknown* self, const char* call, uint16_t pid, N* count) {
  if (!count) return kAafErrNullParam;
  return AafCallOn(self, call, [&](AafCall& c) {
    const std::vector<AafObjectRef>* children = AafStrongChildren(c.object(), pid);
    const size_t n = children ? children->size() : 0;
    *count = static_cast<N>(std::min<size_t>(n, std::numeric_limits<N>::max()));
    return AAFRESULT_SUCCESS;
  });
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
template <typename I> AAFRESULT AafEnumeratorNext(IAAFUnknown* self, const AafAuid& iid, I** out) {
  return AafCallOn(self, "NextOne", out, [&](AafCall& c) {
    if (c.inst->next >= c.inst->objects.size()) return kAafErrNoMoreObjects;
    const AafObjectRef ref = c.inst->objects[c.inst->next++];
    if (ref >= c.graph().objects.size()) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, ref, iid, out);
  });
}
