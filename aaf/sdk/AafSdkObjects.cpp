// The objects of the content and their properties: mobs and their slots,
// essence descriptors and locators, and the components of a timeline
// (sequences, clips, fillers, timecode, transitions, operation groups,
// events and selectors).
#include "aaf/sdk/AafSdk.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "aaf/sdk/AafSdkCall.h"

namespace {
AAFRESULT AafSetStringProperty(IAAFUnknown* self, const char* call, uint16_t pid, const char16_t* text) {
  return AafCallOn(self, call, [&](AafCall& c) {
    // Null is refused, while an empty string counts as a value and is passed on to be stored.
    if (!text) return kAafErrNullParam;
    SetAafString(c.object(), pid, text);
    return AAFRESULT_SUCCESS;
  });
}

// Takes a free object of class `cls` as a strong child of the call's object:
// appended to the vector `pid`, or as its single reference.
AAFRESULT AafAdoptChild(const AafCall& c, IAAFUnknown* arg, const AafAuid& cls, uint16_t pid, AafStoredForm form,
                        const AafAuid& type) {
  AafObjectRef ref;
  // The argument is resolved before anything is written, so a refused child leaves the parent
  // unchanged.
  AAFRESULT r = AafArgChild(arg, c, cls, ref);
  if (r < 0) return r;
  // A single reference needs no form of its own. For the other forms the value is passed on, so
  // the property is written as the kind of collection the caller names.
  if (form == AafStoredForm::StrongRef) SetAafStrongRef(c.graph(), c.ref, pid, type, ref);
  else AppendAafStrongRef(c.graph(), c.ref, pid, form, type, ref);
  return AAFRESULT_SUCCESS;
}

// Opens the call itself and then uses the overload above. Methods with more to do in the same
// call, such as AppendComponent with its length update, open their own call and use that overload
// directly.
AAFRESULT AafAdoptChild(IAAFUnknown* self, const char* call, IAAFUnknown* arg, const AafAuid& cls, uint16_t pid,
                        AafStoredForm form, const AafAuid& type) {
  return AafCallOn(self, call, [&](AafCall& c) { return AafAdoptChild(c, arg, cls, pid, form, type); });
}

// The index-th strong child under pid as interface iid.
template <typename I>
AAFRESULT AafChildAt(IAAFUnknown* self, const char* call, uint16_t pid, size_t index, const AafAuid& iid, I** out) {
  return AafCallOn(self, call, out, [&](AafCall& c) {
    const std::vector<AafObjectRef>* children = AafStrongChildren(c.object(), pid);
    // The two failures differ on purpose: a property that is absent is reported as such, while an
    // index past the end is a bad argument. With three children, 0 to 2 are valid and 3 is
    // refused.
    if (!children) return kAafErrPropertyNotPresent;
    if (index >= children->size()) return kAafErrBadArgument;
    const AafObjectRef ref = (*children)[index];
    // The stored reference is an index into the file's objects, so it is checked against their
    // number before it is handed out.
    if (ref >= c.graph().objects.size()) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, ref, iid, out);
  });
}

// The index-th strong child, for the calls that take a signed index.
template <typename I>
AAFRESULT AafChildAtSigned(IAAFUnknown* self, const char* call, uint16_t pid, int32_t index, const AafAuid& iid,
                           I** out) {
  // Tested before the cast, because -1 as a size_t would become the largest index there is.
  // AafChildAt is not reached on this path, so the out pointer has to be cleared here.
  if (index < 0) {
    if (out) *out = nullptr;
    return kAafErrBadArgument;
  }
  return AafChildAt(self, call, pid, static_cast<size_t>(index), iid, out);
}

// The definition a weak reference under pid names, from the dictionary set setPid.
template <typename I>
AAFRESULT AafWeakDefinition(IAAFUnknown* self, const char* call, uint16_t pid, uint16_t setPid, const AafAuid& iid,
                            I** out) {
  return AafCallOn(self, call, out, [&](AafCall& c) {
    const AafProperty* p = AafPropertyIn(c, pid, AafStoredForm::WeakRef);
    // A weak reference does not point at an object but holds its key, here the definition's AUID.
    // The definition is looked up in the dictionary on each call, so exactly one key is expected.
    if (!p || p->Keys().size() != 1) return kAafErrPropertyNotPresent;
    // AafAuidFromBytes is given only a pointer, so the 16 bytes of an AUID must be known to be
    // there first.
    if (p->Keys()[0].size() != 16) return kAafErrBadArgument;
    const AafObjectRef def = AafFindDefinition(c, setPid, AafAuidFromBytes(p->Keys()[0].data()));
    if (def == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, def, iid, out);
  });
}

AAFRESULT AafGetUInt32(IAAFUnknown* self, const char* call, uint16_t pid, uint32_t* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(self, call, [&](AafCall& c) {
    int64_t value = 0;
    // The value is read at 64 bits and then narrowed. The caller's variable is written only when
    // the property was found.
    if (!GetAafInt(c.object(), pid, value)) return kAafErrPropertyNotPresent;
    *out = static_cast<uint32_t>(value);
    return AAFRESULT_SUCCESS;
  });
}
} // namespace

// ---- Objects and properties ----

AAFRESULT IAAFObject::SetPropertyValue(IAAFPropertyDef* property, IAAFPropertyValue* value) {
  return AafCallOn(this, "SetPropertyValue", [&](AafCall& c) {
    AafInstance* p = AafSdkAccess::Self(property);
    AafInstance* v = AafSdkAccess::Self(value);
    if (!p || !v) return kAafErrNullParam;
    // The value must come from the same file as the object: its references are indices into one
    // graph and would name other objects in another.
    if (p->kind != AafInstanceKind::PropertyDef || v->kind != AafInstanceKind::PropertyValue ||
        v->file.get() != c.file)
      return kAafErrBadArgument;
    // The property must be defined for the object's own class or for one that it derives from.
    if (!AafClassIsA(c.object().classId, p->propertyClass)) return kAafErrWrongClass;
    // The value's type must be the very type the property declares, since that type alone decides
    // below how the value is stored.
    if (v->id != p->propertyType) return kAafErrBadArgument;
    switch (AafStoredFormOfType(p->propertyType)) {
    case AafStoredForm::StrongRefVector:
      // The graph refuses references it cannot take over, and its false result is reported as an
      // object that is already attached.
      return ReplaceAafStrongVector(c.graph(), c.ref, p->pid, p->propertyType, v->objects) ? AAFRESULT_SUCCESS
                                                                                           : kAafErrAlreadyAttached;
    case AafStoredForm::StrongRef:
      // A value can carry a list of objects, but a single reference has room for exactly one, so
      // an empty list is refused as well.
      if (v->objects.size() != 1) return kAafErrBadArgument;
      return SetAafStrongRef(c.graph(), c.ref, p->pid, p->propertyType, v->objects[0]) ? AAFRESULT_SUCCESS
                                                                                      : kAafErrAlreadyAttached;
    default:
      return kAafErrBadArgument; // data values are set through the typed setters
    }
  });
}

// ---- Mobs and slots ----

AAFRESULT IAAFMob::SetName(const char16_t* name) {
  return AafSetStringProperty(this, "SetName", kPidMobName, name);
}

AAFRESULT IAAFMob::GetMobID(AafMobId* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetMobID", [&](AafCall& c) {
    // A mob without a stored ID is reported as not initialized, while the other getters report an
    // absent property.
    return GetAafMobIdValue(c.object(), kPidMobId, *out) ? AAFRESULT_SUCCESS : kAafErrNotInitialized;
  });
}

AAFRESULT IAAFMob::AppendNewTimelineSlot(const AafRational& editRate, IAAFSegment* segment, uint32_t slotId,
                                         const char16_t* name, int64_t origin, IAAFTimelineMobSlot** out) {
  // The out pointer is optional here. A caller that does not need the new slot may pass null, and
  // the slot is appended all the same.
  if (out) *out = nullptr;
  return AafCallOn(this, "AppendNewTimelineSlot", [&](AafCall& c) {
    // Rate and segment are both checked before the slot object is made. Otherwise a refused call
    // would leave a slot without an owner in the graph.
    if (editRate.denominator == 0) return kAafErrBadArgument;
    AafObjectRef seg;
    AAFRESULT r = AafArgChild(segment, c, AUID_AAFSegment, seg);
    if (r < 0) return r;
    AafGraph& g = c.graph();
    // The slot is kept as a reference and looked up in g.objects at each step, so no address of an
    // object has to survive changes to the graph.
    AafObjectRef slot = AddAafObject(g, AUID_AAFTimelineMobSlot);
    SetAafStrongRef(g, slot, kPidMobSlotSegment, kAAFTypeID_SegmentStrongReference, seg);
    // The last argument is the stored size in bytes: 4 for the 32-bit slot ID, and 8 for the
    // origin further down.
    SetAafInt(g.objects[slot], kPidMobSlotSlotId, kAAFTypeID_UInt32, slotId, 4);
    if (name) SetAafString(g.objects[slot], kPidMobSlotName, name);
    SetAafRational(g.objects[slot], kPidTimelineMobSlotEditRate, editRate);
    SetAafInt(g.objects[slot], kPidTimelineMobSlotOrigin, kAAFTypeID_PositionType, origin, 8);
    // The slot joins the mob as the last step, when its segment, ID, edit rate and origin are in
    // place. Its position in the vector is the order in which GetSlots lists it.
    AppendAafStrongRef(g, c.ref, kPidMobSlots, AafStoredForm::StrongRefVector,
                       kAAFTypeID_MobSlotStrongReferenceVector, slot);
    if (!out) return AAFRESULT_SUCCESS;
    return AafHandOutObject(c.inst->file, slot, IID_IAAFTimelineMobSlot, out);
  });
}

AAFRESULT IAAFMob::AppendSlot(IAAFMobSlot* slot) {
  return AafAdoptChild(this, "AppendSlot", slot, AUID_AAFMobSlot, kPidMobSlots, AafStoredForm::StrongRefVector,
                       kAAFTypeID_MobSlotStrongReferenceVector);
}

AAFRESULT IAAFMob::CountSlots(uint32_t* count) {
  if (!count) return kAafErrNullParam;
  return AafCallOn(this, "CountSlots", [&](AafCall& c) {
    // A mob that never got a slot has no such property, and that counts as zero slots.
    const AafProperty* p = FindAafProperty(c.object(), kPidMobSlots);
    *count = p ? static_cast<uint32_t>(p->objects.size()) : 0;
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFMob::GetSlots(IEnumAAFMobSlots** out) {
  return AafCallOn(this, "GetSlots", out, [&](AafCall& c) {
    const std::vector<AafObjectRef>* slots = AafStrongChildren(c.object(), kPidMobSlots);
    // Without slots the caller gets an empty enumerator and not an error. GetLocators does the
    // same, but GetParameters reports the absent property.
    return AafHandOutEnumerator(c, IID_IEnumAAFMobSlots, slots ? *slots : std::vector<AafObjectRef>{}, out);
  });
}

AAFRESULT IEnumAAFMobSlots::NextOne(IAAFMobSlot** out) { return AafEnumeratorNext(this, IID_IAAFMobSlot, out); }

AAFRESULT IAAFMob::GetNameBufLen(uint32_t* bytes) { return AafStringBufLen(this, "GetNameBufLen", kPidMobName, bytes); }
AAFRESULT IAAFMob::GetName(char16_t* name, uint32_t bufferBytes) {
  return AafStringValue(this, "GetName", kPidMobName, name, bufferBytes);
}

AAFRESULT IAAFMob::LookupSlot(uint32_t slotId, IAAFMobSlot** out) {
  return AafCallOn(this, "LookupSlot", out, [&](AafCall& c) {
    const std::vector<AafObjectRef>* slots = AafStrongChildren(c.object(), kPidMobSlots);
    if (slots)
      for (AafObjectRef slot : *slots) {
        // Slots without a stored ID are passed over. If several carry the same ID, the first one
        // in the order of the vector is returned.
        int64_t id = 0;
        if (slot < c.graph().objects.size() && GetAafInt(c.graph().objects[slot], kPidMobSlotSlotId, id) &&
            id == int64_t{slotId})
          return AafHandOutObject(c.inst->file, slot, IID_IAAFMobSlot, out);
      }
    return kAafErrNotFound;
  });
}

// What a composition is for (a top-level composition, a subclip ...).
AAFRESULT IAAFMob::GetUsageCode(AafAuid* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetUsageCode", [&](AafCall& c) {
    return GetAafAuidValue(c.object(), kPidMobUsageCode, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
  });
}

AAFRESULT IAAFMob::SetUsageCode(const AafAuid& usage) {
  return AafCallOn(this, "SetUsageCode", [&](AafCall& c) {
    // The usage code is stored as the 16 bytes of its AUID under the type UsageType, and
    // GetUsageCode reads it back from the same property.
    const std::array<uint8_t, 16> bytes = AafAuidBytes(usage);
    SetAafData(c.object(), kPidMobUsageCode, kAAFTypeID_UsageType, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFSourceMob::SetEssenceDescriptor(IAAFEssenceDescriptor* descriptor) {
  return AafAdoptChild(this, "SetEssenceDescriptor", descriptor, AUID_AAFEssenceDescriptor,
                       kPidSourceMobEssenceDescription, AafStoredForm::StrongRef,
                       kAAFTypeID_EssenceDescriptorStrongReference);
}

AAFRESULT IAAFSourceMob::GetEssenceDescriptor(IAAFEssenceDescriptor** out) {
  // A single strong reference is read like a vector of one, so the descriptor is the child at
  // index 0. GetSegment and GetSelectedSegment work the same way.
  return AafChildAt(this, "GetEssenceDescriptor", kPidSourceMobEssenceDescription, 0, IID_IAAFEssenceDescriptor, out);
}

AAFRESULT IAAFMobSlot::SetSegment(IAAFSegment* segment) {
  return AafAdoptChild(this, "SetSegment", segment, AUID_AAFSegment, kPidMobSlotSegment, AafStoredForm::StrongRef,
                       kAAFTypeID_SegmentStrongReference);
}

AAFRESULT IAAFMobSlot::SetSlotID(uint32_t id) {
  return AafSetIntProperty(this, "SetSlotID", kPidMobSlotSlotId, kAAFTypeID_UInt32, id, 4, 0);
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
  return AafCallOn(this, "GetEditRate", [&](AafCall& c) {
    return GetAafRational(c.object(), kPidTimelineMobSlotEditRate, *out) ? AAFRESULT_SUCCESS
                                                                         : kAafErrPropertyNotPresent;
  });
}

AAFRESULT IAAFEventMobSlot::SetEditRate(const AafRational& rate) {
  // An event slot keeps its rate under a property of its own, apart from the one timeline slots
  // use, so IAAFTimelineMobSlot::GetEditRate does not read this value.
  return AafSetRateProperty(this, "SetEditRate", kPidEventMobSlotEditRate, rate);
}

// ---- Essence description ----

AAFRESULT IAAFEssenceDescriptor::AppendLocator(IAAFLocator* locator) {
  return AafAdoptChild(this, "AppendLocator", locator, AUID_AAFLocator, kPidEssenceDescriptorLocator,
                       AafStoredForm::StrongRefVector, kAAFTypeID_LocatorStrongReferenceVector);
}

AAFRESULT IAAFEssenceDescriptor::CountLocators(uint32_t* count) {
  return AafCountChildren(this, "CountLocators", kPidEssenceDescriptorLocator, count);
}

AAFRESULT IAAFEssenceDescriptor::GetLocators(IEnumAAFLocators** out) {
  return AafCallOn(this, "GetLocators", out, [&](AafCall& c) {
    const std::vector<AafObjectRef>* locators = AafStrongChildren(c.object(), kPidEssenceDescriptorLocator);
    return AafHandOutEnumerator(c, IID_IEnumAAFLocators, locators ? *locators : std::vector<AafObjectRef>{}, out);
  });
}

AAFRESULT IEnumAAFLocators::NextOne(IAAFLocator** out) { return AafEnumeratorNext(this, IID_IAAFLocator, out); }

AAFRESULT IAAFFileDescriptor::SetSampleRate(const AafRational& rate) {
  return AafSetRateProperty(this, "SetSampleRate", kPidFileDescriptorSampleRate, rate);
}

AAFRESULT IAAFFileDescriptor::SetLength(int64_t length) {
  return AafSetIntProperty(this, "SetLength", kPidFileDescriptorLength, kAAFTypeID_LengthType, length, 8, 0);
}

namespace {

// A file descriptor's summary, kept under pid (WAVE and AIFF descriptors each have their own).
AAFRESULT SetSummaryOf(IAAFUnknown* self, uint16_t pid, uint32_t size, const uint8_t* summary) {
  return AafCallOn(self, "SetSummary", [&](AafCall& c) {
    // An empty summary is refused like a null one, so a summary written here has at least one
    // byte.
    if (!summary || size == 0) return kAafErrNullParam;
    // The bytes are copied into the property, so the caller may free its buffer after the call.
    SetAafData(c.object(), pid, kAAFTypeID_DataValue, std::vector<uint8_t>(summary, summary + size));
    return AAFRESULT_SUCCESS;
  });
}

// Callers ask for this size first, allocate a buffer of that many bytes and then call GetSummary.
AAFRESULT GetSummaryBufferSizeOf(IAAFUnknown* self, uint16_t pid, uint32_t* size) {
  if (!size) return kAafErrNullParam;
  return AafCallOn(self, "GetSummaryBufferSize", [&](AafCall& c) {
    const AafProperty* p = AafPropertyIn(c, pid, AafStoredForm::Data);
    if (!p) return kAafErrPropertyNotPresent;
    *size = static_cast<uint32_t>(p->data.size());
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT GetSummaryOf(IAAFUnknown* self, uint16_t pid, uint32_t size, uint8_t* summary) {
  if (!summary) return kAafErrNullParam;
  return AafCallOn(self, "GetSummary", [&](AafCall& c) {
    const AafProperty* p = AafPropertyIn(c, pid, AafStoredForm::Data);
    if (!p) return kAafErrPropertyNotPresent;
    // A buffer that is too small gets nothing, not a part. For a summary of 44 bytes, a size of 40
    // fails, while 64 succeeds and the last 20 bytes of the buffer stay untouched.
    if (size < p->data.size()) return kAafErrSmallBuffer;
    std::copy(p->data.begin(), p->data.end(), summary);
    return AAFRESULT_SUCCESS;
  });
}

}  // namespace

AAFRESULT IAAFWAVEDescriptor::SetSummary(uint32_t size, const uint8_t* summary) {
  return SetSummaryOf(this, kPidWaveDescriptorSummary, size, summary);
}

AAFRESULT IAAFWAVEDescriptor::GetSummaryBufferSize(uint32_t* size) {
  return GetSummaryBufferSizeOf(this, kPidWaveDescriptorSummary, size);
}

AAFRESULT IAAFWAVEDescriptor::GetSummary(uint32_t size, uint8_t* summary) {
  return GetSummaryOf(this, kPidWaveDescriptorSummary, size, summary);
}

AAFRESULT IAAFAIFCDescriptor::SetSummary(uint32_t size, const uint8_t* summary) {
  return SetSummaryOf(this, kPidAifcDescriptorSummary, size, summary);
}

AAFRESULT IAAFAIFCDescriptor::GetSummaryBufferSize(uint32_t* size) {
  return GetSummaryBufferSizeOf(this, kPidAifcDescriptorSummary, size);
}

AAFRESULT IAAFAIFCDescriptor::GetSummary(uint32_t size, uint8_t* summary) {
  return GetSummaryOf(this, kPidAifcDescriptorSummary, size, summary);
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
  return AafCallOn(this, "GetAudioSamplingRate", [&](AafCall& c) {
    return GetAafRational(c.object(), kPidSoundDescriptorAudioSamplingRate, *rate) ? AAFRESULT_SUCCESS
                                                                                   : kAafErrPropertyNotPresent;
  });
}

AAFRESULT IAAFLocator::SetPath(const char16_t* path) {
  return AafCallOn(this, "SetPath", [&](AafCall& c) {
    if (!path) return kAafErrNullParam;
    // The path is the URL property of a network locator. The interface can also stand for locators
    // of other classes, which are refused.
    if (!AafClassIsA(c.object().classId, AUID_AAFNetworkLocator)) return kAafErrWrongClass;
    SetAafString(c.object(), kPidNetworkLocatorUrl, path);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFLocator::GetPathBufLen(uint32_t* bytes) {
  return AafStringBufLen(this, "GetPathBufLen", kPidNetworkLocatorUrl, bytes);
}
AAFRESULT IAAFLocator::GetPath(char16_t* path, uint32_t bufferBytes) {
  return AafStringValue(this, "GetPath", kPidNetworkLocatorUrl, path, bufferBytes);
}

// ---- Components ----

namespace {
AAFRESULT AafArgDataDef(IAAFUnknown* def, const AafCall& c, AafAuid& id) {
  return AafArgDefinition(def, c, AUID_AAFDataDefinition, kPidDictionaryDataDefinitions, id);
}

// Writes the two properties that components have in common, the data definition as a weak
// reference and the length in 8 bytes. It checks nothing, so callers validate the length and
// resolve the definition first.
void AafSetComponent(AafObject& o, const AafAuid& dataDef, int64_t length) {
  AafSetWeak(o, kPidComponentDataDefinition, kAAFTypeID_DataDefinitionWeakReference, dataDef);
  SetAafInt(o, kPidComponentLength, kAAFTypeID_LengthType, length, 8);
}

// Components add their length to a sequence, transitions overlap theirs.
void AafUpdateSequenceLength(AafGraph& g, AafObjectRef seq) {
  // Clips of 100 and 50 with a transition of 10 between them give 100 - 10 + 50 = 140, as both
  // clips play during the transition. A sequence without components gets the length 0.
  int64_t total = 0;
  if (const AafProperty* p = FindAafProperty(g.objects[seq], kPidSequenceComponents))
    for (AafObjectRef c : p->objects) {
      // Declared inside the loop so that it starts at 0 for each component, and one without a
      // stored length adds nothing to the total.
      int64_t len = 0;
      GetAafInt(g.objects[c], kPidComponentLength, len);
      total += AafClassIsA(g.objects[c].classId, AUID_AAFTransition) ? -len : len;
    }
  SetAafInt(g.objects[seq], kPidComponentLength, kAAFTypeID_LengthType, total, 8);
}

// The same after an append, from the sequence's length so far: the sum over
// all its components again would grow with each one appended.
void AafAddLastToSequenceLength(AafGraph& g, AafObjectRef seq) {
  // Must run exactly once after each append, since it adds the last component to the stored length
  // without knowing whether it was counted before. From 100, a transition of 10 gives 90 and a
  // clip of 50 then gives 140, the same as the full sum.
  const AafProperty* p = FindAafProperty(g.objects[seq], kPidSequenceComponents);
  int64_t total = 0;
  // Without a stored length there is nothing to build on, so the full sum is taken, and it already
  // includes the new component.
  if (!p || p->objects.empty() || !GetAafInt(g.objects[seq], kPidComponentLength, total)) {
    AafUpdateSequenceLength(g, seq);
    return;
  }
  const AafObjectRef last = p->objects.back();
  int64_t len = 0;
  GetAafInt(g.objects[last], kPidComponentLength, len);
  total += AafClassIsA(g.objects[last].classId, AUID_AAFTransition) ? -len : len;
  SetAafInt(g.objects[seq], kPidComponentLength, kAAFTypeID_LengthType, total, 8);
}

// A component of a data definition and a length: Filler's and SourceClip's first steps.
AAFRESULT AafInitComponent(const AafCall& c, IAAFDataDef* def, int64_t length) {
  AafAuid id;
  AAFRESULT r = AafArgDataDef(def, c, id);
  if (r < 0) return r;
  // Checked before AafSetComponent, so a bad definition or a negative length leaves the component
  // unchanged. A length of zero is allowed, and a sequence starts with it.
  if (length < 0) return kAafErrBadArgument;
  AafSetComponent(c.object(), id, length);
  return AAFRESULT_SUCCESS;
}
} // namespace

AAFRESULT IAAFComponent::SetDataDef(IAAFDataDef* def) {
  return AafSetDataDefReference(this, def, kPidComponentDataDefinition);
}

AAFRESULT IAAFComponent::SetLength(int64_t length) {
  return AafCallOn(this, "SetLength", [&](AafCall& c) {
    if (length < 0) return kAafErrBadArgument;
    SetAafInt(c.object(), kPidComponentLength, kAAFTypeID_LengthType, length, 8);
    // If the component sits in a sequence, the sequence's length must follow. Its old length is
    // already overwritten and it may be anywhere in the vector, so the whole sum is taken again.
    // In the 140 example, changing the clip of 50 to 80 gives 100 - 10 + 80 = 170.
    AafObjectRef owner = c.object().owner;
    if (owner != kAafNoObject && c.graph().objects[owner].classId == AUID_AAFSequence)
      AafUpdateSequenceLength(c.graph(), owner);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFComponent::GetDataDef(IAAFDataDef** out) {
  return AafWeakDefinition(this, "GetDataDef", kPidComponentDataDefinition, kPidDictionaryDataDefinitions,
                           IID_IAAFDataDef, out);
}

AAFRESULT IAAFComponent::GetLength(int64_t* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetLength", [&](AafCall& c) {
    return GetAafInt(c.object(), kPidComponentLength, *out) ? AAFRESULT_SUCCESS : kAafErrPropertyNotPresent;
  });
}

AAFRESULT IAAFSequence::Initialize(IAAFDataDef* def) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AAFRESULT r = AafInitComponent(c, def, 0);
    if (r < 0) return r;
    // Creates the components property at once in its vector form, so that a sequence nothing was
    // appended to still has it.
    SetAafPropertyForm(c.object(), kPidSequenceComponents, AafStoredForm::StrongRefVector,
                       kAAFTypeID_ComponentStrongReferenceVector);
    AafUpdateSequenceLength(c.graph(), c.ref);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFSequence::AppendComponent(IAAFComponent* component) {
  return AafCallOn(this, "AppendComponent", [&](AafCall& c) {
    AAFRESULT r = AafAdoptChild(c, component, AUID_AAFComponent, kPidSequenceComponents,
                                AafStoredForm::StrongRefVector, kAAFTypeID_ComponentStrongReferenceVector);
    if (r < 0) return r;
    // Has to follow the adoption, because it reads the new component as the last one in the
    // vector. A refused component returns before this and leaves the length as it was.
    AafAddLastToSequenceLength(c.graph(), c.ref);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFSequence::CountComponents(uint32_t* count) {
  return AafCountChildren(this, "CountComponents", kPidSequenceComponents, count);
}

AAFRESULT IAAFSequence::GetComponentAt(uint32_t index, IAAFComponent** out) {
  return AafChildAt(this, "GetComponentAt", kPidSequenceComponents, index, IID_IAAFComponent, out);
}

AAFRESULT IAAFSourceClip::Initialize(IAAFDataDef* def, int64_t length, const aafSourceRef_t& source) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    // Definition and length are checked first, and the source is written only when both are good.
    // The source mob is not looked up here, so a clip may name one that is added later. ResolveRef
    // does the search.
    AAFRESULT r = AafInitComponent(c, def, length);
    if (r < 0) return r;
    AafObject& o = c.object();
    SetAafMobIdValue(o, kPidSourceReferenceSourceId, source.sourceID);
    SetAafInt(o, kPidSourceReferenceSlotId, kAAFTypeID_UInt32, source.sourceSlotID, 4);
    SetAafInt(o, kPidSourceClipStartTime, kAAFTypeID_PositionType, source.startTime, 8);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFSourceClip::GetSourceReference(aafSourceRef_t* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetSourceReference", [&](AafCall& c) {
    const AafObject& o = c.object();
    int64_t slot = 0, start = 0;
    // Slot ID and start time must both be present, whereas a missing source ID is replaced by a
    // null one below. The caller's struct is filled only after all the reads, so a failure leaves
    // it unchanged.
    if (!GetAafInt(o, kPidSourceReferenceSlotId, slot) || !GetAafInt(o, kPidSourceClipStartTime, start))
      return kAafErrPropertyNotPresent;
    // Without a source ID the clip refers to nothing (the end of a chain).
    AafMobId id;
    if (!GetAafMobIdValue(o, kPidSourceReferenceSourceId, id)) id = AafMobId{};
    out->sourceID = id;
    out->sourceSlotID = static_cast<uint32_t>(slot);
    out->startTime = start;
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFSourceClip::ResolveRef(IAAFMob** out) {
  return AafCallOn(this, "ResolveRef", out, [&](AafCall& c) {
    AafMobId id;
    // A clip with no source ID or a null one ends the chain, so there is no mob to find. A mob ID
    // that this file's content does not hold gives the same error, so callers cannot tell the two
    // apart by the result.
    if (!GetAafMobIdValue(c.object(), kPidSourceReferenceSourceId, id) || AafMobIdIsNull(id)) return kAafErrNotFound;
    const AafObjectRef mob = AafFindByMobId(c, kPidContentStorageMobs, kPidMobId, id);
    if (mob == kAafNoObject) return kAafErrNotFound;
    return AafHandOutObject(c.inst->file, mob, IID_IAAFMob, out);
  });
}

AAFRESULT IAAFFiller::Initialize(IAAFDataDef* def, int64_t length) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) { return AafInitComponent(c, def, length); });
}

AAFRESULT IAAFTimecode::Initialize(int64_t length, const aafTimecode_t& timecode) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    // A rate of zero frames per second could not turn frames into time, so it is refused. The
    // start frame is not limited here.
    if (length < 0 || timecode.fps == 0) return kAafErrBadArgument;
    AafObject& o = c.object();
    // Writes the length directly and not through AafSetComponent, because this call takes no data
    // definition. That can be set with SetDataDef.
    SetAafInt(o, kPidComponentLength, kAAFTypeID_LengthType, length, 8);
    SetAafInt(o, kPidTimecodeStart, kAAFTypeID_PositionType, timecode.startFrame, 8);
    SetAafInt(o, kPidTimecodeFps, kAAFTypeID_UInt16, timecode.fps, 2);
    SetAafInt(o, kPidTimecodeDrop, kAAFTypeID_Boolean, timecode.drop ? 1 : 0, 1);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFTimecode::GetTimecode(aafTimecode_t* out) {
  if (!out) return kAafErrNullParam;
  return AafCallOn(this, "GetTimecode", [&](AafCall& c) {
    int64_t start = 0, fps = 0, drop = 0;
    const AafObject& o = c.object();
    // All three values have to be there. If one is missing, the caller's struct stays as it was.
    if (!GetAafInt(o, kPidTimecodeStart, start) || !GetAafInt(o, kPidTimecodeFps, fps) ||
        !GetAafInt(o, kPidTimecodeDrop, drop))
      return kAafErrPropertyNotPresent;
    out->startFrame = start;
    out->fps = static_cast<uint16_t>(fps);
    // Any stored value other than zero counts as drop frame and is returned as 1, in line with
    // what Initialize writes.
    out->drop = drop != 0 ? 1 : 0;
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFTransition::Initialize(IAAFDataDef* def, int64_t length, int64_t cutPoint,
                                     IAAFOperationGroup* operation) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafAuid id;
    AAFRESULT r = AafArgDataDef(def, c, id);
    if (r < 0) return r;
    AafObjectRef group;
    r = AafArgChild(operation, c, AUID_AAFOperationGroup, group);
    if (r < 0) return r;
    // The cut point lies within the transition, both ends included. For a length of 20, the values
    // 0 to 20 are accepted and 21 is not.
    if (length < 0 || cutPoint < 0 || cutPoint > length) return kAafErrBadArgument;
    // The group is attached only after the last check. Attaching gives it an owner, so doing it
    // earlier would leave the group taken by a transition that was refused.
    SetAafStrongRef(c.graph(), c.ref, kPidTransitionOperationGroup, kAAFTypeID_OperationGroupStrongReference, group);
    AafObject& o = c.object();
    AafSetComponent(o, id, length);
    SetAafInt(o, kPidTransitionCutPoint, kAAFTypeID_PositionType, cutPoint, 8);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFOperationGroup::Initialize(IAAFDataDef* def, int64_t length, IAAFOperationDef* operation) {
  return AafCallOn(this, "Initialize", [&](AafCall& c) {
    AafAuid id, op;
    AAFRESULT r = AafArgDataDef(def, c, id);
    if (r < 0) return r;
    // The operation is resolved through the dictionary's operation definitions, and only its AUID
    // is kept. The group thus refers to the definition without owning it, and
    // GetOperationDefinition looks it up again.
    r = AafArgDefinition(operation, c, AUID_AAFOperationDefinition, kPidDictionaryOperationDefinitions, op);
    if (r < 0) return r;
    if (length < 0) return kAafErrBadArgument;
    AafObject& o = c.object();
    AafSetComponent(o, id, length);
    AafSetWeak(o, kPidOperationGroupOperation, kAAFTypeID_OperationDefinitionWeakReference, op);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFOperationGroup::AppendInputSegment(IAAFSegment* segment) {
  // Inputs keep the order in which they are appended, and that position is the index
  // GetInputSegmentAt expects.
  return AafAdoptChild(this, "AppendInputSegment", segment, AUID_AAFSegment, kPidOperationGroupInputSegments,
                       AafStoredForm::StrongRefVector, kAAFTypeID_SegmentStrongReferenceVector);
}

AAFRESULT IAAFOperationGroup::AddParameter(IAAFParameter* parameter) {
  return AafCallOn(this, "AddParameter", [&](AafCall& c) {
    AafObjectRef ref;
    AAFRESULT r = AafArgChild(parameter, c, AUID_AAFParameter, ref);
    if (r < 0) return r;
    AafAuid def;
    // A parameter is told apart by its definition, so it must have one before it is added.
    if (!GetAafAuidValue(c.graph().objects[ref], kPidParameterDefinition, def)) return kAafErrNotInitialized;
    // The parameters are stored as a plain vector, which has no key to keep them unique. The
    // search through those already there makes sure that a definition occurs once at most, and it
    // runs before the append so that a duplicate stays free.
    if (const AafProperty* p = FindAafProperty(c.object(), kPidOperationGroupParameters))
      for (AafObjectRef other : p->objects) {
        AafAuid otherDef;
        if (GetAafAuidValue(c.graph().objects[other], kPidParameterDefinition, otherDef) && otherDef == def)
          return kAafErrDuplicate;
      }
    AppendAafStrongRef(c.graph(), c.ref, kPidOperationGroupParameters, AafStoredForm::StrongRefVector,
                       kAAFTypeID_ParameterStrongReferenceVector, ref);
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFOperationGroup::GetOperationDefinition(IAAFOperationDef** out) {
  return AafWeakDefinition(this, "GetOperationDefinition", kPidOperationGroupOperation,
                           kPidDictionaryOperationDefinitions, IID_IAAFOperationDef, out);
}

AAFRESULT IAAFOperationGroup::CountSourceSegments(int32_t* count) {
  return AafCountChildren(this, "CountSourceSegments", kPidOperationGroupInputSegments, count);
}

AAFRESULT IAAFOperationGroup::GetInputSegmentAt(int32_t index, IAAFSegment** out) {
  return AafChildAtSigned(this, "GetInputSegmentAt", kPidOperationGroupInputSegments, index, IID_IAAFSegment, out);
}

AAFRESULT IAAFOperationGroup::GetParameters(IEnumAAFParameters** out) {
  return AafCallOn(this, "GetParameters", out, [&](AafCall& c) {
    const std::vector<AafObjectRef>* params = AafStrongChildren(c.object(), kPidOperationGroupParameters);
    // A group that has no parameters property gives an error here and not an empty enumerator, so
    // callers must be ready for this result from a group without parameters.
    if (!params) return kAafErrPropertyNotPresent;
    return AafHandOutEnumerator(c, IID_IEnumAAFParameters, *params, out);
  });
}

AAFRESULT IAAFEvent::SetPosition(int64_t position) {
  return AafSetIntProperty(this, "SetPosition", kPidEventPosition, kAAFTypeID_PositionType, position, 8,
                           std::numeric_limits<int64_t>::min());
}

AAFRESULT IAAFEvent::SetComment(const char16_t* comment) {
  return AafSetStringProperty(this, "SetComment", kPidEventComment, comment);
}

// A set of 32-bit integers is stored as its elements one after another.
AAFRESULT IAAFDescriptiveMarker::SetDescribedSlotIDs(uint32_t count, const uint32_t* slotIds) {
  // A null pointer is accepted with a count of zero, and the call then stores an empty set.
  if (count > 0 && !slotIds) return kAafErrNullParam;
  return AafCallOn(this, "SetDescribedSlotIDs", [&](AafCall& c) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
      // Each ID takes four bytes with the lowest first, whatever the byte order of the machine.
      // Slot 258, or 0x0102, is stored as 02 01 00 00.
      const std::vector<uint8_t> one = AafLittleEndian(slotIds[i], 4);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    SetAafData(c.object(), kPidDescriptiveMarkerDescribedSlots, kAAFTypeID_UInt32Set, std::move(bytes));
    return AAFRESULT_SUCCESS;
  });
}

AAFRESULT IAAFDescriptiveMarker::GetDescribedSlotIDs(std::vector<uint32_t>* slotIds) {
  if (!slotIds) return kAafErrNullParam;
  return AafCallOn(this, "GetDescribedSlotIDs", [&](AafCall& c) {
    const AafProperty* p = FindAafProperty(c.object(), kPidDescriptiveMarkerDescribedSlots);
    // The size must be a multiple of 4, because the loop below reads four bytes at a time and
    // would run past the end on a remainder. Data of the wrong form or size is reported like an
    // absent property.
    if (!p || p->form != AafStoredForm::Data || p->data.size() % 4 != 0) return kAafErrPropertyNotPresent;
    // Cleared only after the checks, so a failed call leaves the caller's list alone. An empty set
    // gives success and an empty list.
    slotIds->clear();
    for (size_t at = 0; at < p->data.size(); at += 4) {
      // Each byte is widened to uint32_t before the shift. As a plain int, a top byte of 0x80 or
      // more would be shifted into the sign bit. The bytes 02 01 00 00 give 2 + 256 = 258 again.
      slotIds->push_back(uint32_t(p->data[at]) | uint32_t(p->data[at + 1]) << 8 | uint32_t(p->data[at + 2]) << 16 |
                         uint32_t(p->data[at + 3]) << 24);
    }
    return AAFRESULT_SUCCESS;
  });
}

// ---- Selectors: the segment that plays, and the others kept beside it ----

AAFRESULT IAAFSelector::GetSelectedSegment(IAAFSegment** out) {
  return AafChildAt(this, "GetSelectedSegment", kPidSelectorSelected, 0, IID_IAAFSegment, out);
}

AAFRESULT IAAFSelector::CountAlternateSegments(int32_t* count) {
  return AafCountChildren(this, "CountAlternateSegments", kPidSelectorAlternates, count);
}

AAFRESULT IAAFSelector::GetAlternateSegmentAt(int32_t index, IAAFSegment** out) {
  // Alternates are numbered from 0 without the selected segment, which is stored under a property
  // of its own and read with GetSelectedSegment.
  return AafChildAtSigned(this, "GetAlternateSegmentAt", kPidSelectorAlternates, index, IID_IAAFSegment, out);
}
