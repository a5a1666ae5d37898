// Values and streams: parameters with their constant or varying values and
// control points, tagged values, and the essence kept inside the file. The
// values are stored and read through AafStoredValue.h alone.
#include "aaf/sdk/AafSdk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "aaf/sdk/AafSdkCall.h"
#include "aaf/sdk/AafStoredValue.h"

namespace {
// The value type of a registered parameter definition.
AAFRESULT AafParameterType(const AafCall& c, const AafAuid& paramDef, AafAuid& type) {
  // The lookup goes through the dictionary of the file the call belongs to, so a parameter
  // definition that is not registered there ends in kAafErrNotFound.
  AafObjectRef def = AafFindDefinition(c, kPidDictionaryParameterDefinitions, paramDef);
  if (def == kAafNoObject) return kAafErrNotFound;
  // A weak reference to the type, or its id as this program's older files stored it.
  const AafProperty* p = FindAafProperty(c.graph().objects[def], kPidParameterDefType);
  // The weak form counts only with exactly one key of 16 bytes. Anything else is tried as a plain
  // id below, and when that fails too the result is kAafErrNotInitialized, distinct from an
  // unregistered definition.
  if (p && p->form == AafStoredForm::WeakRef && p->Keys().size() == 1 && p->Keys()[0].size() == 16) {
    type = AafAuidFromBytes(p->Keys()[0].data());
    return AAFRESULT_SUCCESS;
  }
  return GetAafAuidValue(c.graph().objects[def], kPidParameterDefType, type) ? AAFRESULT_SUCCESS
                                                                             : kAafErrNotInitialized;
}

// A value of `type` given as `size` bytes: fixed-size types take exactly their size.
AAFRESULT AafCheckValue(const AafAuid& type, uint32_t size, const uint8_t* value) {
  // A null pointer passes when size is 0, so an empty value needs no buffer.
  if (!value && size > 0) return kAafErrNullParam;
  const AafTypeInfo* t = FindAafTypeInfo(type);
  if (!t) return kAafErrNotFound;
  // A listed size of 0 switches the comparison off. With a listed size of 4, a value of 8 bytes
  // ends in kAafErrBadArgument.
  if (t->size != 0 && t->size != size) return kAafErrBadArgument;
  return AAFRESULT_SUCCESS;
}

// Packs the type and the bytes into one Data property, so the getters learn the type from the
// value itself and need no parameter definition. Nothing is checked here: callers run
// AafCheckValue first.
void AafSetStoredValue(AafObject& o, uint16_t pid, const AafAuid& type, const uint8_t* value, uint32_t size) {
  SetAafData(o, pid, kAAFTypeID_Indirect, EncodeAafStoredValue(type, value, size));
}

// The stored value under pid (a constant's or a control point's), decoded.
AAFRESULT AafStoredValueOf(IAAFUnknown* self, const char* call, uint16_t pid, AafStoredValue* value) {
  // The three getters below share this step. A property that is not found and one whose bytes do
  // not decode give the same error, so callers cannot tell them apart.
  return AafCallOn(self, call, [&](AafCall& c) {
    const AafProperty* p = AafPropertyIn(c, pid, AafStoredForm::Data);
    if (!p) return kAafErrPropertyNotPresent;
    return DecodeAafStoredValue(p->data, value) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
  });
}

AAFRESULT AafStoredValueType(IAAFUnknown* self, const char* call, uint16_t pid, AafAuid* out) {
  if (!out) return kAafErrNullParam;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(self, call, pid, &v);
  // Results of 0 and above count as success; on failure the caller's variable keeps what it held.
  if (r >= 0) *out = v.type;
  return r;
}

AAFRESULT AafStoredValueBufLen(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* bytes) {
  if (!bytes) return kAafErrNullParam;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(self, call, pid, &v);
  if (r >= 0) *bytes = static_cast<uint32_t>(v.value.size());
  return r;
}

// The caller asks for the length first (AafStoredValueBufLen) and then passes a buffer at least
// that large. The value pointer must not be null even when the stored value is empty.
AAFRESULT AafStoredValueBytes(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t bufferBytes, uint8_t* value,
                              uint32_t* bytesRead) {
  if (!value || !bytesRead) return kAafErrNullParam;
  *bytesRead = 0;
  AafStoredValue v;
  AAFRESULT r = AafStoredValueOf(self, call, pid, &v);
  if (r < 0) return r;
  // A short buffer gets nothing, not a part: an 8-byte value with bufferBytes 4 returns
  // kAafErrSmallBuffer, copies no byte and leaves bytesRead at 0.
  if (bufferBytes < v.value.size()) return kAafErrSmallBuffer;
  std::copy(v.value.begin(), v.value.end(), value);
  *bytesRead = static_cast<uint32_t>(v.value.size());
  return AAFRESULT_SUCCESS;
}
} // namespace

// ---- Parameters ----

AAFRESULT IAAFParameter::GetParameterDefinition(IAAFParameterDef** out) {
  return AafCallOn(this, "GetParameterDefinition", out, [&](AafCall& c) {
    AafAuid id;
    // The object holds only the definition's id, so the definition is looked up again on each call
    // and fails with kAafErrNotFound if the dictionary has no such entry.
    if (!GetAafAuidValue(c.object(), kPidParameterDefinition, id)) return kAafErrPropertyNotPresent;
    const AafObjectRef def = AafFindDefinition(c, kPidDictionaryParameterDefinitions, id);
    if (def == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, def, IID_IAAFParameterDef, out);
  });
}

AAFRESULT IEnumAAFParameters::NextOne(IAAFParameter** out) { return AafEnumeratorNext(this, IID_IAAFParameter, out); }

AAFRESULT IAAFConstantValue::Initialize(IAAFParameterDef* def, uint32_t size, const uint8_t* value) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafAuid id, type;
    // Each argument is checked before the first property is set, so a refused call does not leave
    // a definition without its value.
    AAFRESULT r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
    if (r < 0) return r;
    r = AafParameterType(c, id, type);
    if (r < 0) return r;
    // The type comes from the parameter definition and not from the caller, which gives only
    // bytes; a wrong length is caught here.
    r = AafCheckValue(type, size, value);
    if (r < 0) return r;
    SetAafAuidValue(c.object(), kPidParameterDefinition, id);
    AafSetStoredValue(c.object(), kPidConstantValueValue, type, value, size);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFConstantValue::GetValueBufLen(uint32_t* bytes) {
  return AafStoredValueBufLen(this, "GetValueBufLen", kPidConstantValueValue, bytes);
}

AAFRESULT IAAFConstantValue::GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead) {
  return AafStoredValueBytes(this, "GetValue", kPidConstantValueValue, bufferBytes, value, bytesRead);
}

AAFRESULT IAAFConstantValue::GetValueType(AafAuid* out) {
  return AafStoredValueType(this, "GetValueType", kPidConstantValueValue, out);
}

AAFRESULT IAAFVaryingValue::Initialize(IAAFParameterDef* def, IAAFInterpolationDef* interpolation) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafAuid id, interp;
    // Both definitions are resolved before anything is stored, as in
    // IAAFConstantValue::Initialize.
    AAFRESULT r = AafArgDefinition(def, c, AUID_AAFParameterDefinition, kPidDictionaryParameterDefinitions, id);
    if (r < 0) return r;
    r = AafArgDefinition(interpolation, c, AUID_AAFInterpolationDefinition, kPidDictionaryInterpolationDefinitions,
                         interp);
    if (r < 0) return r;
    AafObject& o = c.object();
    SetAafAuidValue(o, kPidParameterDefinition, id);
    AafSetWeak(o, kPidVaryingValueInterpolation, kAAFTypeID_InterpolationDefinitionWeakReference, interp);
    // Sets up the point list with the same form and type that AddControlPoint passes when it
    // appends; the two places must stay in step.
    SetAafPropertyForm(o, kPidVaryingValuePointList, AafStoredForm::StrongRefVector,
                       kAAFTypeID_ControlPointStrongReferenceVector);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFVaryingValue::AddControlPoint(IAAFControlPoint* point) {
  return AafCallOn(this, "AddControlPoint", [&](AafCall& c) {
    AafObjectRef ref;
    AAFRESULT r = AafArgChild(point, c, AUID_AAFControlPoint, ref);
    if (r < 0) return r;
    // A point gets its value in IAAFControlPoint::Initialize. One without it is refused here, so
    // that a listed point has a value to read.
    if (!FindAafProperty(c.graph().objects[ref], kPidControlPointValue)) return kAafErrNotInitialized;
    // The method does not look at the point's time or compare it with the points already there.
    AppendAafStrongRef(c.graph(), c.ref, kPidVaryingValuePointList, AafStoredForm::StrongRefVector,
                       kAAFTypeID_ControlPointStrongReferenceVector, ref);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFVaryingValue::CountControlPoints(uint32_t* count) {
  return AafCountChildren(this, "CountControlPoints", kPidVaryingValuePointList, count);
}

AAFRESULT IAAFVaryingValue::GetControlPoints(IEnumAAFControlPoints** out) {
  return AafCallOn(this, "GetControlPoints", out, [&](AafCall& c) {
    // A missing list is an error, while a list that is present but empty still yields an
    // enumerator.
    const std::vector<AafObjectRef>* points = AafStrongChildren(c.object(), kPidVaryingValuePointList);
    if (!points) return kAafErrPropertyNotPresent;
    return AafHandOutEnumerator(c, IID_IEnumAAFControlPoints, *points, out);
  });
}

AAFRESULT IEnumAAFControlPoints::NextOne(IAAFControlPoint** out) {
  return AafEnumeratorNext(this, IID_IAAFControlPoint, out);
}

// The owner serves only to find the parameter's type. The point is not attached to it here; that
// takes a later call of AddControlPoint, which in turn needs the value stored below.
AAFRESULT IAAFControlPoint::Initialize(IAAFVaryingValue* owner, const AafRational& time, uint32_t size,
                                       const uint8_t* value) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafObjectRef varying;
    AAFRESULT r = AafArgObject(owner, c, AUID_AAFVaryingValue, varying);
    if (r < 0) return r;
    AafAuid paramDef, type;
    // The varying value must have been initialized first, since its parameter definition decides
    // which type and size the point's value has.
    if (!GetAafAuidValue(c.graph().objects[varying], kPidParameterDefinition, paramDef)) return kAafErrNotInitialized;
    r = AafParameterType(c, paramDef, type);
    if (r < 0) return r;
    r = AafCheckValue(type, size, value);
    if (r < 0) return r;
    // A time is a fraction, so a zero denominator is refused, still ahead of the first stored
    // property.
    if (time.denominator == 0) return kAafErrBadArgument;
    SetAafRational(c.object(), kPidControlPointTime, time);
    AafSetStoredValue(c.object(), kPidControlPointValue, type, value, size);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFControlPoint::GetTime(AafRational* out) {
  // Checked before the call starts because the lambda dereferences out.
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetTime", [&](AafCall& c) {
    return GetAafRational(c.object(), kPidControlPointTime, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
  });
}

AAFRESULT IAAFControlPoint::GetValueBufLen(uint32_t* bytes) {
  return AafStoredValueBufLen(this, "GetValueBufLen", kPidControlPointValue, bytes);
}

AAFRESULT IAAFControlPoint::GetValue(uint32_t bufferBytes, uint8_t* value, uint32_t* bytesRead) {
  return AafStoredValueBytes(this, "GetValue", kPidControlPointValue, bufferBytes, value, bytesRead);
}

AAFRESULT IAAFControlPoint::GetValueType(AafAuid* out) {
  return AafStoredValueType(this, "GetValueType", kPidControlPointValue, out);
}

AAFRESULT IAAFTaggedValue::Initialize(const char16_t* name, IAAFTypeDef* type, uint32_t size, const uint8_t* value) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafInstance* t = AafSdkAccess::Self(type);
    if (!name || !t) return kAafErrNullParam;
    // The argument must be a type definition instance. Its id is then used both to check the size
    // and to tag the stored bytes.
    if (t->kind != AafInstanceKind::TypeDef) return kAafErrBadArgument;
    // The type must also be one FindAafTypeInfo knows; otherwise the result is kAafErrNotFound and
    // neither name nor value is stored.
    AAFRESULT r = AafCheckValue(t->id, size, value);
    if (r < 0) return r;
    SetAafString(c.object(), kPidTaggedValueName, name);
    AafSetStoredValue(c.object(), kPidTaggedValueValue, t->id, value, size);
    return AAFRESULT_SUCCESS;
  });
}

// ---- Embedded essence: a stream kept in the file ----

namespace {
AafProperty* AafEssenceStream(const AafCall& c) {
  return AafPropertyIn(c, kPidEssenceDataData, AafStoredForm::DataStream);
}
// Essence bytes lie in one of two places: in the file they were read from, reached through
// Stream(), or in memory in data. The first is asked whenever it is present.
uint64_t AafStreamSize(const AafProperty& p) { return p.Stream() ? p.Stream()->Size() : p.data.size(); }
} // namespace

AAFRESULT IAAFEssenceData::Initialize(IAAFSourceMob* sourceMob) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    if (c.file->readOnly) return kAafErrReadOnly;
    // The mob ID keys the essence in its set: it is fixed once added.
    if (c.object().owner != kAafNoObject) return kAafErrAlreadyAttached;
    AafObjectRef mob;
    AAFRESULT r = AafArgObject(sourceMob, c, AUID_AAFSourceMob, mob);
    if (r < 0) return r;
    AafMobId id;
    // The mob must already have its ID, because the essence is tied to it by a copy of that ID and
    // not by a reference.
    if (!GetAafMobIdValue(c.graph().objects[mob], kPidMobId, id)) return kAafErrNotInitialized;
    SetAafMobIdValue(c.object(), kPidEssenceDataMobId, id);
    // Gives the property its stream form, without which Write refuses to store anything.
    SetAafPropertyForm(c.object(), kPidEssenceDataData, AafStoredForm::DataStream, kAAFTypeID_Stream);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFEssenceData::Write(uint32_t bytes, const uint8_t* buffer, uint32_t* bytesWritten) {
  if (!bytesWritten || (!buffer && bytes > 0)) return kAafErrNullParam;
  *bytesWritten = 0;
  return AafCallOn(this, "Write", [&](AafCall& c) {
    if (c.file->readOnly) return kAafErrReadOnly;
    AafProperty* p = AafEssenceStream(c);
    // Only a stream held in memory can be written. One that still lies in the file it was read
    // from is refused with the same error as a missing one.
    if (!p || p->Stream()) return kAafErrNotInitialized;
    // The position belongs to the instance, not to the stored property; Read, Write and
    // SetPosition share it.
    const uint64_t at = c.inst->streamPosition;
    // Writing grows the stream but does not shorten it. With 100 bytes held, 20 bytes at position
    // 90 make it 110 long, while 20 bytes at position 10 overwrite 10 to 29 and leave it at 100.
    if (at + bytes > p->data.size()) p->data.resize(static_cast<size_t>(at + bytes));
    // With bytes 0 the buffer may be null, and memcpy must not be given a null pointer even for no
    // bytes.
    if (bytes > 0) std::memcpy(p->data.data() + at, buffer, bytes);
    c.inst->streamPosition = at + bytes;
    *bytesWritten = bytes;
    return AAFRESULT_SUCCESS;
  });
}

// The length is unsigned inside but signed for the caller, so a value beyond the int64_t range is
// capped at its maximum instead of turning negative.
AAFRESULT IAAFEssenceData::GetSize(int64_t* size) {
  if (!size) return kAafErrNullParam;
  return AafCallOn(this, "GetSize", [&](AafCall& c) {
    const AafProperty* p = AafEssenceStream(c);
    if (!p) return kAafErrPropertyNotPresent;
    *size = static_cast<int64_t>(std::min<uint64_t>(AafStreamSize(*p), std::numeric_limits<int64_t>::max()));
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFEssenceData::SetPosition(int64_t position) {
  return AafCallOn(this, "SetPosition", [&](AafCall& c) {
    const AafProperty* p = AafEssenceStream(c);
    if (!p) return kAafErrPropertyNotPresent;
    // The end itself is a valid position, for appending or for a read that yields nothing. The
    // negative test comes first so that the cast sees only values it keeps.
    if (position < 0 || static_cast<uint64_t>(position) > AafStreamSize(*p)) return kAafErrBadArgument;
    c.inst->streamPosition = static_cast<uint64_t>(position);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFEssenceData::Read(uint32_t bytes, uint8_t* buffer, uint32_t* bytesRead) {
  if (!bytesRead || (!buffer && bytes > 0)) return kAafErrNullParam;
  *bytesRead = 0;
  return AafCallOn(this, "Read", [&](AafCall& c) {
    const AafProperty* p = AafEssenceStream(c);
    if (!p) return kAafErrPropertyNotPresent;
    // Reading stops at the end without an error. With 100 bytes in memory and the position at 90,
    // a request for 20 gives 10 and moves to 100; the next gives 0, still with success.
    const uint64_t at = c.inst->streamPosition;
    size_t got = 0;
    if (p->Stream()) {
      // A failed read returns before the position and bytesRead are touched, so the same place can
      // be read again.
      if (!p->Stream()->ReadAt(at, buffer, bytes, &got)) return kAafErrStreamRead;
    } else if (at < p->data.size()) {
      got = static_cast<size_t>(std::min<uint64_t>(bytes, p->data.size() - at));
      std::memcpy(buffer, p->data.data() + at, got);
    }
    c.inst->streamPosition = at + got;
    *bytesRead = static_cast<uint32_t>(got);
    return AAFRESULT_SUCCESS;
  });
}
