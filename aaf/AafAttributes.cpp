/*
 * Writes two kinds of metadata through the AAF object layer: a tagged 32-bit integer on an object,
 * and timeline markers on a composition. Both public functions build their objects from the
 * dictionary's definitions and attach the finished result in their last call, so an earlier
 * failure leaves the target object or composition without it. Calls are chained with
 * short-circuiting operators, so each one relies on the references filled by those before it. The
 * references are released on return, whichever way out is taken.
 */
#include "aaf/AafAttributes.h"

#include <algorithm>
#include <string>

#include "aaf/AafCalls.h"
#include "aaf/AafWriter.h"
#include "aaf/sdk/AafModel.h"

namespace {

// Serves as both the number of bytes made from the value and the size declared to the tagged
// value, so the two cannot drift apart. It has to match the Int32 type looked up below.
constexpr uint32_t kInt32Bytes = 4;

// The property definition of the attribute list on the class, registered
// when the file does not know it yet.
bool AttributeListProperty(IAAFClassDef* classDef, const AafAuid& propertyId, const char* propertyName,
                           IAAFTypeDef* vectorType, AafRef<IAAFPropertyDef>& out) {
    // Only "not found" leads to registration. A property the class already has is used as it
    // stands, and any other failure ends here, so an unreadable definition is never registered a
    // second time.
    const AAFRESULT found = classDef->LookupPropertyDef(propertyId, out.Out());
    if (found != kAafErrNotFound) return AafOk(found, "LookupPropertyDef") && out;
    const std::u16string name = Utf8ToUtf16(propertyName);
    return AafOk(classDef->RegisterOptionalPropertyDef(propertyId, name.c_str(), vectorType, out.Out()),
                 "RegisterOptionalPropertyDef") &&
           out;
}

// Appends one marker to the end of the sequence, so the caller must pass markers in ascending
// order. The position, comment, data definition and length are set through different interfaces of
// one and the same object.
bool AppendMarker(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFSequence* sequence,
                  const SessionMarker& marker, const std::vector<uint32_t>& describedSlots) {
    AafRef<IAAFDescriptiveMarker> descriptive;
    AafRef<IAAFEvent> event;
    AafRef<IAAFComponent> component;
    const std::u16string text = Utf8ToUtf16(marker.text);
    // The length is 0 because a marker is a point in time: its place comes from the event
    // position, not from the lengths of the components before it.
    return AafCreate(dictionary, AUID_AAFDescriptiveMarker, IID_IAAFDescriptiveMarker, descriptive,
                     "CreateInstance(DescriptiveMarker)") &&
           AafOk(descriptive->SetDescribedSlotIDs(uint32_t(describedSlots.size()), describedSlots.data()),
                 "DescriptiveMarker::SetDescribedSlotIDs") &&
           AafQuery(descriptive.Get(), IID_IAAFEvent, event, "QueryInterface(IAAFEvent)") &&
           AafOk(event->SetPosition(marker.position), "Event::SetPosition") &&
           AafOk(event->SetComment(text.c_str()), "Event::SetComment") &&
           AafQuery(descriptive.Get(), IID_IAAFComponent, component, "QueryInterface(IAAFComponent)") &&
           AafOk(component->SetDataDef(sound), "Component::SetDataDef") &&
           AafOk(component->SetLength(0), "Component::SetLength") &&
           AafOk(sequence->AppendComponent(component.Get()), "AppendComponent");
}

}  // namespace

bool SetAAFAttribute(IAAFDictionary* dictionary, IAAFUnknown* object, const AafAuid& classId,
                     const AafAuid& propertyId, const char* propertyName, const char* tagName, int32_t value) {
    // The dictionary is dereferenced directly below, so null is turned away here; a null object is
    // caught by AafQuery.
    if (dictionary == nullptr) return false;
    AafRef<IAAFObject> target;
    AafRef<IAAFClassDef> classDef;
    AafRef<IAAFTypeDef> vectorType;
    AafRef<IAAFTypeDef> intType;
    // The three tests at the end catch a lookup that reports success but hands back no definition.
    if (!AafQuery(object, IID_IAAFObject, target, "QueryInterface(IAAFObject)") ||
        !AafOk(dictionary->LookupClassDef(classId, classDef.Out()), "LookupClassDef") ||
        !AafOk(dictionary->LookupTypeDef(kAAFTypeID_TaggedValueStrongReferenceVector, vectorType.Out()),
               "LookupTypeDef") ||
        !AafOk(dictionary->LookupTypeDef(kAAFTypeID_Int32, intType.Out()), "LookupTypeDef") || !classDef ||
        !vectorType || !intType) {
        return false;
    }
    AafRef<IAAFPropertyDef> property;
    if (!AttributeListProperty(classDef.Get(), propertyId, propertyName, vectorType.Get(), property)) return false;

    AafRef<IAAFTypeDefVariableArray> arrayType;
    AafRef<IAAFTypeDef> elementType;
    AafRef<IAAFTypeDefObjectRef> referenceType;
    AafRef<IAAFTaggedValue> tagged;
    // The element type is taken from the vector type itself, so the reference created below is of
    // the kind the list holds.
    if (!AafQuery(vectorType.Get(), IID_IAAFTypeDefVariableArray, arrayType, "QueryInterface(IAAFTypeDefVariableArray)") ||
        !AafOk(arrayType->GetType(elementType.Out()), "TypeDefVariableArray::GetType") ||
        !AafQuery(elementType.Get(), IID_IAAFTypeDefObjectRef, referenceType, "QueryInterface(IAAFTypeDefObjectRef)") ||
        !AafCreate(dictionary, AUID_AAFTaggedValue, IID_IAAFTaggedValue, tagged, "CreateInstance(TaggedValue)")) {
        return false;
    }
    const std::u16string tag = Utf8ToUtf16(tagName);
    const std::vector<uint8_t> bytes = AafLittleEndian(value, kInt32Bytes);
    AafRef<IAAFPropertyValue> element;
    AafRef<IAAFPropertyValue> list;
    if (!AafOk(tagged->Initialize(tag.c_str(), intType.Get(), kInt32Bytes, bytes.data()), "TaggedValue::Initialize") ||
        !AafOk(referenceType->CreateValue(tagged.Get(), element.Out()), "TypeDefObjectRef::CreateValue")) {
        return false;
    }
    // A plain array of borrowed pointers: element keeps its reference until the function returns,
    // which outlasts the call that reads the array.
    IAAFPropertyValue* elements[] = {element.Get()};
    return AafOk(arrayType->CreateValueFromValues(elements, 1, list.Out()), "CreateValueFromValues") &&
           AafOk(target->SetPropertyValue(property.Get(), list.Get()), "SetPropertyValue");
}

bool AppendAAFMarkerSlot(IAAFDictionary* dictionary, IAAFDataDef* sound, IAAFMob* composition,
                         const std::vector<SessionMarker>& markers, int32_t sampleRate, uint32_t slotId,
                         const std::vector<uint32_t>& describedSlots) {
    // Tested before the pointers, so an empty marker list succeeds even with a null dictionary or
    // composition.
    if (markers.empty()) return true;
    if (dictionary == nullptr || composition == nullptr) return false;
    std::vector<SessionMarker> placed;
    for (const SessionMarker& m : markers) {
        // Position 0 is kept and -1 is dropped. If every marker is dropped, the slot is still
        // appended, with an empty sequence.
        if (m.position >= 0) placed.push_back(m);
    }
    // Stable, so markers at the same position keep the caller's order: positions 480, -5, 0, 480
    // become 0, 480, 480, with the two at 480 in their original order.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const SessionMarker& a, const SessionMarker& b) { return a.position < b.position; });

    AafRef<IAAFSequence> sequence;
    if (!AafCreate(dictionary, AUID_AAFSequence, IID_IAAFSequence, sequence, "CreateInstance(Sequence)") ||
        !AafOk(sequence->Initialize(sound), "Sequence::Initialize")) {
        return false;
    }
    for (const SessionMarker& m : placed) {
        if (!AppendMarker(dictionary, sound, sequence.Get(), m, describedSlots)) return false;
    }
    AafRef<IAAFEventMobSlot> eventSlot;
    AafRef<IAAFMobSlot> slot;
    AafRef<IAAFSegment> segment;
    // An edit rate of sampleRate/1 makes marker positions count samples: at 48000, position 96000
    // lies two seconds in. The slot gets its segment and ID before it joins the composition.
    return AafCreate(dictionary, AUID_AAFEventMobSlot, IID_IAAFEventMobSlot, eventSlot,
                     "CreateInstance(EventMobSlot)") &&
           AafOk(eventSlot->SetEditRate({sampleRate, 1}), "EventMobSlot::SetEditRate") &&
           AafQuery(eventSlot.Get(), IID_IAAFMobSlot, slot, "QueryInterface(IAAFMobSlot)") &&
           AafQuery(sequence.Get(), IID_IAAFSegment, segment, "QueryInterface(IAAFSegment)") &&
           AafOk(slot->SetSegment(segment.Get()), "MobSlot::SetSegment") &&
           AafOk(slot->SetSlotID(slotId), "MobSlot::SetSlotID") &&
           AafOk(composition->AppendSlot(slot.Get()), "AppendSlot");
}
