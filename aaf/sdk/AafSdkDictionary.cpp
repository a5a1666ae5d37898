// The dictionary and its definitions: data, operation, parameter and
// interpolation definitions, and the class, property and type definitions
// of the meta-dictionary.
#include "aaf/sdk/AafSdk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "aaf/sdk/AafMetaDictionary.h"
#include "aaf/sdk/AafSdkCall.h"
#include "core/TextUtil.h"

// ---- Dictionary ----

namespace {
// The search for the four definition lookups. The set yields just an object; whether it is the
// right kind is settled when AafHandOutObject asks it for iid. A miss leaves the out pointer null,
// as AafCallOn cleared it beforehand.
template <typename I>
AAFRESULT AafLookupDefinition(IAAFDictionary* self, const char* call, uint16_t setPid, const AafAuid& id,
                              const AafAuid& iid, I** out) {
  return AafCallOn(self, call, out, [&](AafCall& c) {
    AafObjectRef def = AafFindDefinition(c, setPid, id);
    if (def == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, def, iid, out);
  });
}

AAFRESULT AafRegisterDefinition(IAAFDictionary* self, const char* call, IAAFUnknown* def, const AafAuid& cls,
                                uint16_t setPid) {
  return AafCallOn(self, call, [&](AafCall& c) {
    AafObjectRef ref;
    // Ownership is checked before the id. Registering the same object twice therefore gives
    // kAafErrAlreadyAttached, while a different object with an id already in the set gives
    // kAafErrDuplicate.
    AAFRESULT r = AafArgChild(def, c, cls, ref);
    if (r < 0) return r;
    AafAuid id;
    // The id is the key of the set, so a definition that was never initialized cannot enter it.
    if (!GetAafAuidValue(c.graph().objects[ref], kPidDefinitionIdentification, id)) return kAafErrNotInitialized;
    if (AafFindDefinition(c, setPid, id) != kAafNoObject) return kAafErrDuplicate;
    // Looks up the type declared for this dictionary set, which the append needs to store the
    // property.
    AafPropertyInfo set;
    FindAafPropertyInfo(c.graph(), AUID_AAFDictionary, setPid, set);
    AppendAafStrongRef(c.graph(), c.ref, setPid, AafStoredForm::StrongRefSet, set.type, ref,
                       kPidDefinitionIdentification);
    // On a read-only file the duplicate check above has just built an index without the new
    // definition. Dropping it makes the next lookup build one that includes it.
    c.file->definitionIndex.erase(setPid);
    return AAFRESULT_SUCCESS;
  });
}

// Hands out a class or type definition (metadata, not an object of the graph).
template <typename I>
AAFRESULT AafHandOutMeta(const AafCall& c, AafInstanceKind kind, const AafAuid& id, const AafAuid& iid, I** out) {
  auto inst = AafNewInstance(kind, c.inst->file);
  // The instance carries only the id and its object stays kAafNoObject, so methods on it look the
  // class or type up again by c.inst->id.
  inst->id = id;
  return AafHandOut(std::move(inst), iid, out);
}

// Hands out the property definition info describes.
AAFRESULT AafHandOutPropertyDef(const AafCall& c, const AafAuid& classId, const AafAuid& id, uint16_t pid,
                                const AafAuid& type, IAAFPropertyDef** out) {
  // Everything is copied into the instance, so it does not depend on the graph's extension list
  // staying as it is. For this kind, id is the property's own id, next to the declaring class in
  // propertyClass.
  auto inst = AafNewInstance(AafInstanceKind::PropertyDef, c.inst->file);
  inst->pid = pid;
  inst->propertyClass = classId;
  inst->propertyType = type;
  inst->id = id;
  return AafHandOut(std::move(inst), IID_IAAFPropertyDef, out);
}
} // namespace

// Each lookup pairs a dictionary set with the interface its members offer. The two must agree:
// with the wrong pair the definition would be found and then refused at the hand-out.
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
// The class named here is the only check on what enters the set, so it must be the class whose
// interface the matching lookup asks for.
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
  return AafCallOn(this, "LookupClassDef", out, [&](AafCall& c) {
    // The search takes no graph, so the answer does not depend on what this file's dictionary
    // holds.
    if (!FindAafClassInfo(id)) return kAafErrNotFound;
    return AafHandOutMeta(c, AafInstanceKind::ClassDef, id, IID_IAAFClassDef, out);
  });
}

AAFRESULT IAAFDictionary::LookupTypeDef(const AafAuid& id, IAAFTypeDef** out) {
  return AafCallOn(this, "LookupTypeDef", out, [&](AafCall& c) {
    if (!FindAafTypeInfo(id)) return kAafErrNotFound;
    return AafHandOutMeta(c, AafInstanceKind::TypeDef, id, IID_IAAFTypeDef, out);
  });
}

AAFRESULT IAAFDefObject::GetAUID(AafAuid* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetAUID", [&](AafCall& c) {
    // An object made by CreateInstance has no identification until Initialize stores one, hence
    // the error for a definition not yet set up.
    return GetAafAuidValue(c.object(), kPidDefinitionIdentification, *out) ? AAFRESULT_SUCCESS
                                                                          : kAafErrNotInitialized;
  });
}

AAFRESULT IAAFDefObject::GetNameBufLen(uint32_t* bytes) {
  // Both calls count in bytes, so the length returned here can be passed straight to GetName as
  // bufferBytes.
  return AafStringBufLen(this, "GetNameBufLen", kPidDefinitionName, bytes);
}
AAFRESULT IAAFDefObject::GetName(char16_t* name, uint32_t bufferBytes) {
  return AafStringValue(this, "GetName", kPidDefinitionName, name, bufferBytes);
}

AAFRESULT IAAFDataDef::IsSoundKind(bool* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "IsSoundKind", [&](AafCall& c) {
    AafAuid id;
    // A definition without an id is an error, not a plain false. Any id other than the two sound
    // ids succeeds with false.
    if (!GetAafAuidValue(c.object(), kPidDefinitionIdentification, id)) return kAafErrPropertyNotPresent;
    *out = id == kAAFDataDef_Sound || id == kAAFDataDef_LegacySound;
    return AAFRESULT_SUCCESS;
  });
}

// ---- Class, property and type definitions ----

AAFRESULT IAAFClassDef::CreateInstance(const AafAuid& iid, void** out) {
  return AafCallOn(this, "CreateInstance", out, [&](AafCall& c) {
    const AafClassInfo* info = FindAafClassInfo(c.inst->id);
    // Classes known but not concrete can be looked up and serve as bases, but no object of them is
    // made.
    if (!info || !info->concrete) return kAafErrWrongClass;
    // Check the interface before the object exists so a refusal adds nothing.
    if (!AafObjectInterfaceOffered(iid, info->id)) return kAafErrNoInterface;
    AafGraph& g = c.graph();
    // The new object has no owner yet, which is what later lets Initialize change it and a
    // register or other attaching call take it. It is addressed by ref, as c belongs to the class
    // definition and has no object of its own.
    AafObjectRef ref = AddAafObject(g, info->id);
    // A mob gets its ID before it can join a set, because AafFindByMobId reads each member's ID
    // only once. Both times come from the same file stamp, so a new mob starts with equal creation
    // and modification times.
    if (AafClassIsA(info->id, AUID_AAFMob)) {
      std::vector<uint8_t> stamp(c.file->now.begin(), c.file->now.end());
      SetAafMobIdValue(g.objects[ref], kPidMobId, MakeAafMobId());
      SetAafData(g.objects[ref], kPidMobLastModified, kAAFTypeID_TimeStamp, stamp);
      SetAafData(g.objects[ref], kPidMobCreationTime, kAAFTypeID_TimeStamp, stamp);
    }
    return AafHandOutObject(c.inst->file, ref, iid, reinterpret_cast<IAAFUnknown**>(out));
  });
}

AAFRESULT IAAFClassDef::LookupPropertyDef(const AafAuid& id, IAAFPropertyDef** out) {
  return AafCallOn(this, "LookupPropertyDef", out, [&](AafCall& c) {
    AafPropertyInfo info;
    if (!FindAafPropertyInfoById(c.graph(), c.inst->id, id, info)) return kAafErrNotFound;
    // Passes on info.classId rather than the class asked, since the property may be declared by
    // another class than the one searched.
    return AafHandOutPropertyDef(c, info.classId, info.id, info.pid, info.type, out);
  });
}

AAFRESULT IAAFClassDef::RegisterOptionalPropertyDef(const AafAuid& id, const char16_t* name, IAAFTypeDef* type,
                                                    IAAFPropertyDef** out) {
  // Here out is optional, so the AafCallOn that rejects a null out cannot be used and the pointer
  // is cleared by hand.
  if (out) *out = nullptr;
  return AafCallOn(this, "RegisterOptionalPropertyDef", [&](AafCall& c) {
    AafInstance* t = AafSdkAccess::Self(type);
    if (!name || !t) return kAafErrNullParam;
    if (t->kind != AafInstanceKind::TypeDef || id == AafAuid{}) return kAafErrBadArgument;
    AafPropertyInfo existing;
    // The search includes the graph, where the extensions live, so it also catches an id
    // registered earlier through this method.
    if (FindAafPropertyInfoById(c.graph(), c.inst->id, id, existing)) return kAafErrDuplicate;
    // The pid is drawn from the graph's present state and the entry is added right after; another
    // registration between the two steps could be given the same pid.
    AafPropertyExtension e{c.inst->id, id, NextAafDynamicPid(c.graph()), WideToUtf8(name), t->id};
    c.graph().extensions.push_back(e);
    if (!out) return AAFRESULT_SUCCESS;
    return AafHandOutPropertyDef(c, e.classId, e.id, e.pid, e.type, out);
  });
}

AAFRESULT IAAFTypeDefVariableArray::GetType(IAAFTypeDef** elementType) {
  return AafCallOn(this, "GetType", elementType, [&](AafCall& c) {
    const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
    // A type whose element type is unknown is reported as not found, so the caller never receives
    // a type definition that cannot be looked up.
    if (!t || !FindAafTypeInfo(t->element)) return kAafErrNotFound;
    return AafHandOutMeta(c, AafInstanceKind::TypeDef, t->element, IID_IAAFTypeDef, elementType);
  });
}

AAFRESULT IAAFTypeDefVariableArray::CreateValueFromValues(IAAFPropertyValue** elements, uint32_t count,
                                                          IAAFPropertyValue** out) {
  return AafCallOn(this, "CreateValueFromValues", out, [&](AafCall& c) {
    // A null array is accepted with a count of 0 and gives an empty value.
    if (!elements && count > 0) return kAafErrNullParam;
    const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
    auto inst = AafNewInstance(AafInstanceKind::PropertyValue, c.inst->file);
    inst->id = c.inst->id;
    for (uint32_t i = 0; i < count; ++i) {
      AafInstance* v = AafSdkAccess::Self(elements[i]);
      if (!v) return kAafErrNullParam;
      // Each element must hold exactly one object, be of this array's element type and belong to
      // this file. Order and repeats are kept: values holding refs 4, 7 and 4 give the list 4, 7,
      // 4. A refusal midway destroys the unfinished instance, so no partial value gets out.
      if (v->kind != AafInstanceKind::PropertyValue || v->file != c.inst->file || v->id != t->element ||
          v->objects.size() != 1)
        return kAafErrBadArgument;
      inst->objects.push_back(v->objects[0]);
    }
    return AafHandOut(std::move(inst), IID_IAAFPropertyValue, out);
  });
}

AAFRESULT IAAFTypeDefObjectRef::CreateValue(IAAFUnknown* object, IAAFPropertyValue** out) {
  return AafCallOn(this, "CreateValue", out, [&](AafCall& c) {
    const AafTypeInfo* t = FindAafTypeInfo(c.inst->id);
    AafObjectRef ref;
    // AafArgObject is used rather than AafArgChild because making a value attaches nothing: an
    // object that already has an owner is accepted too.
    AAFRESULT r = AafArgObject(object, c, t->target, ref);
    if (r < 0) return r;
    auto inst = AafNewInstance(AafInstanceKind::PropertyValue, c.inst->file);
    inst->id = c.inst->id;
    // Exactly one ref per value, which CreateValueFromValues requires of its elements.
    inst->objects.push_back(ref);
    return AafHandOut(std::move(inst), IID_IAAFPropertyValue, out);
  });
}

// ---- Operation, parameter and interpolation definitions ----

namespace {
// Definitions are set up before registration: once registered their identity is fixed.
AAFRESULT AafInitializeDefinition(const AafCall& c, const AafAuid& id, const char16_t* name,
                                  const char16_t* description) {
  AafObject& o = c.object();
  // Set members are found and weakly referenced by id, so changing the id of an attached
  // definition would leave those references pointing at nothing. Before registration the call may
  // be repeated, and later values replace earlier ones.
  if (o.owner != kAafNoObject) return kAafErrAlreadyAttached;
  if (!name) return kAafErrNullParam;
  SetAafAuidValue(o, kPidDefinitionIdentification, id);
  SetAafString(o, kPidDefinitionName, name);
  // The description is optional; passing null leaves one set by an earlier call in place.
  if (description) SetAafString(o, kPidDefinitionDescription, description);
  return AAFRESULT_SUCCESS;
}
} // namespace

AAFRESULT IAAFOperationDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description) {
  // The hook sees only the call name, which operation, parameter and interpolation definitions
  // share here, so it cannot tell them apart.
  return AafCallOn(this, "Initialize", [&](AafCall& c) { return AafInitializeDefinition(c, id, name, description); });
}

AAFRESULT IAAFOperationDef::SetDataDef(IAAFDataDef* def) {
  // The data definition must already be registered in the dictionary, but this operation
  // definition need not be.
  return AafSetDataDefReference(this, def, kPidOperationDefDataDefinition);
}

// The minimum of -1 lets that one negative value through; -2 is refused with kAafErrBadArgument.
AAFRESULT IAAFOperationDef::SetNumberInputs(int32_t count) {
  // -1: any number of inputs
  return AafSetIntProperty(this, "SetNumberInputs", kPidOperationDefNumberInputs, kAAFTypeID_Int32, count, 4, -1);
}

AAFRESULT IAAFOperationDef::SetIsTimeWarp(bool timeWarp) {
  // Stored as one byte holding 1 or 0.
  return AafSetIntProperty(this, "SetIsTimeWarp", kPidOperationDefIsTimeWarp, kAAFTypeID_Boolean, timeWarp ? 1 : 0, 1, 0);
}

AAFRESULT IAAFOperationDef::SetBypass(uint32_t input) {
  // The minimum of 0 refuses nothing here: an unsigned 32-bit input widens to int64_t without
  // turning negative.
  return AafSetIntProperty(this, "SetBypass", kPidOperationDefBypass, kAAFTypeID_UInt32, input, 4, 0);
}

AAFRESULT IAAFOperationDef::AddParameterDef(IAAFParameterDef* def) {
  return AafCallOn(this, "AddParameterDef", [&](AafCall& c) {
    AafAuid id;
    // The reference is weak and holds only the id, so the parameter definition has to be
    // registered first or the id would lead nowhere.
    AAFRESULT r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
    if (r < 0) return r;
    std::array<uint8_t, 16> key = AafAuidBytes(id);
    std::vector<uint8_t> keyBytes(key.begin(), key.end());
    AafObject& o = c.object();
    // The keys form a set, so an id already listed is refused before anything is changed. With no
    // property yet there is nothing to compare.
    if (const AafProperty* p = FindAafProperty(o, kPidOperationDefParametersDefined))
      if (std::find(p->Keys().begin(), p->Keys().end(), keyBytes) != p->Keys().end()) return kAafErrDuplicate;
    std::vector<uint16_t> path;
    uint16_t keyPid = 0;
    AafWeakTarget(kAAFTypeID_ParameterDefinitionWeakReferenceSet, path, keyPid);
    AafProperty& p = SetAafPropertyForm(o, kPidOperationDefParametersDefined, AafStoredForm::WeakRefSet,
                                        kAAFTypeID_ParameterDefinitionWeakReferenceSet);
    // Path and key pid depend only on the reference type, so each addition writes the same values
    // again; what grows is the key list.
    p.Refs().targetPath = path;
    p.keyPid = keyPid;
    p.Refs().keys.push_back(std::move(keyBytes));
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFOperationDef::IsTimeWarp(bool* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "IsTimeWarp", [&](AafCall& c) {
    // A missing or unreadable property counts as false and the call still succeeds, so a
    // definition on which SetIsTimeWarp was never called is no time warp.
    int64_t warp = 0;
    *out = GetAafInt(c.object(), kPidOperationDefIsTimeWarp, warp) && warp != 0;
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFParameterDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description,
                                       IAAFTypeDef* type) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    // The owner and both arguments are checked here, ahead of AafInitializeDefinition, so that a
    // bad type is refused before the id and name are written and the definition stays as it was.
    if (c.object().owner != kAafNoObject) return kAafErrAlreadyAttached;
    AafInstance* t = AafSdkAccess::Self(type);
    if (!name || !t) return kAafErrNullParam;
    if (t->kind != AafInstanceKind::TypeDef) return kAafErrBadArgument;
    AAFRESULT r = AafInitializeDefinition(c, id, name, description);
    if (r < 0) return r;
    // The type is a weak reference into the meta-dictionary's type definitions.
    const std::array<uint8_t, 16> key = AafAuidBytes(t->id);
    // Path and key pid are given directly instead of through AafSetWeak, and no dictionary set is
    // searched: the type definitions handed out by LookupTypeDef and GetType have already been
    // found by id.
    SetAafWeakRef(c.object(), kPidParameterDefType, kAAFTypeID_TypeDefinitionWeakReference,
                  {kAafMetaTypeDefinitionsPid}, kAafMetaIdentificationPid, {key.begin(), key.end()});
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFInterpolationDef::Initialize(const AafAuid& id, const char16_t* name, const char16_t* description) {
  // Nothing beyond id, name and description is stored, so the definition is ready for
  // RegisterInterpolationDef after this call.
  return AafCallOn(this, "Initialize", [&](AafCall& c) { return AafInitializeDefinition(c, id, name, description); });
}
