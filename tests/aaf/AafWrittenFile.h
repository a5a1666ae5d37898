/*
 * Turns a saved object graph into short strings, numbers and ids that a test can compare directly.
 * Read fills g, and the lookups work on that graph, so it has to succeed first. Composition and
 * Slots lead from the content storage to the tracks, Track picks a segment, and Describe walks
 * down from there by recursion with the help of the small getters. A rational or attribute whose
 * stored bytes have an unexpected size becomes "?", so a mismatch shows up in the compared text,
 * while facts expected of all clips and transitions are checked on the way.
 */
#pragma once
// Reads an AAF file the writer saved back through our reader and describes
// what a conform or a mixer would see of it: the mobs, the composition's
// slots and each track's sequence as a short text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorage.h"
#include "core/TextUtil.h"

namespace aaftest {

struct AafWrittenFile {
    AafGraph g;

    // A failure is recorded with the reader's own message and also returned, so the test can stop
    // before it looks anything up.
    bool Read(const std::string& path) {
        std::string error;
        const bool ok = ReadAafGraphFile(path, {}, &g, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    // Indexes unchecked, so ref must be below g.objects.size(). Children makes that check itself;
    // the other getters leave it to their caller.
    const AafObject& O(AafObjectRef ref) const { return g.objects[ref]; }
    // A ref past the end of the graph and a property that is absent both give an empty list, which
    // lets lookups be chained without a test at each step.
    std::vector<AafObjectRef> Children(AafObjectRef ref, uint16_t pid) const {
        if (ref >= g.objects.size()) return {};
        const AafProperty* p = FindAafProperty(O(ref), pid);
        return p ? p->objects : std::vector<AafObjectRef>{};
    }
    // With several children the first one stored is taken; with none the result is kAafNoObject.
    AafObjectRef Child(AafObjectRef ref, uint16_t pid) const {
        const std::vector<AafObjectRef> c = Children(ref, pid);
        return c.empty() ? kAafNoObject : c[0];
    }
    int64_t Int(AafObjectRef ref, uint16_t pid) const {
        // Starting from -999 instead of 0 makes a value that was not filled in stand out, for
        // example as "F-999" in a description.
        int64_t v = -999;
        GetAafInt(O(ref), pid, v);
        return v;
    }
    // A set of 32-bit integers, its elements in the order stored.
    std::vector<uint32_t> Set32(AafObjectRef ref, uint16_t pid) const {
        const AafProperty* p = FindAafProperty(O(ref), pid);
        std::vector<uint32_t> out;
        if (!p || p->form != AafStoredForm::Data) return out;
        // Elements are four bytes, lowest byte first: 01 02 00 00 reads as 513. A partial element
        // at the end is dropped, so 10 bytes give two values.
        for (size_t i = 0; i + 4 <= p->data.size(); i += 4) {
            out.push_back(uint32_t(p->data[i]) | uint32_t(p->data[i + 1]) << 8 | uint32_t(p->data[i + 2]) << 16 |
                          uint32_t(p->data[i + 3]) << 24);
        }
        return out;
    }
    std::string Str(AafObjectRef ref, uint16_t pid) const { return WideToUtf8(GetAafString(O(ref), pid)); }
    AafMobId MobId(AafObjectRef ref, uint16_t pid = kPidMobId) const {
        AafMobId id;
        GetAafMobIdValue(O(ref), pid, id);
        return id;
    }
    bool Is(AafObjectRef ref, const AafAuid& cls) const { return O(ref).classId == cls; }
    // The AUID a weak reference names.
    AafAuid Weak(AafObjectRef ref, uint16_t pid) const {
        const AafProperty* p = FindAafProperty(O(ref), pid);
        // Looks at the first key alone, which must be the 16 bytes of an AUID. Anything else gives
        // a value-initialised AafAuid.
        if (!p || p->Keys().empty() || p->Keys()[0].size() != 16) return {};
        return AafAuidFromBytes(p->Keys()[0].data());
    }
    // A rational parameter value, stored indirect: 'L', the Rational type id, numerator and denominator.
    std::string Rational(AafObjectRef ref, uint16_t pid) const {
        const AafProperty* p = FindAafProperty(O(ref), pid);
        // The 25 bytes are one tag byte, 16 bytes of type id and two 32-bit integers. That puts
        // the numerator at byte 17 and the denominator at byte 21.
        if (!p || p->data.size() != 25 || p->data[0] != 0x4C || AafAuidFromBytes(p->data.data() + 1) != kAAFTypeID_Rational)
            return "?";
        // The bytes are joined as unsigned and converted to signed at the end, so FF FF FF FF
        // reads as -1.
        auto at = [&](size_t i) {
            return int32_t(uint32_t(p->data[i]) | uint32_t(p->data[i + 1]) << 8 | uint32_t(p->data[i + 2]) << 16 |
                           uint32_t(p->data[i + 3]) << 24);
        };
        return std::to_string(at(17)) + "/" + std::to_string(at(21));
    }
    std::vector<AafObjectRef> Mobs(const AafAuid& cls) const {
        std::vector<AafObjectRef> out;
        for (AafObjectRef m : Children(AafContentStorageOf(g), kPidContentStorageMobs)) {
            if (Is(m, cls)) out.push_back(m);
        }
        return out;
    }
    // Insists on exactly one composition: a file with two of them gives kAafNoObject, just like a
    // file with none.
    AafObjectRef Composition() const {
        const std::vector<AafObjectRef> c = Mobs(AUID_AAFCompositionMob);
        return c.size() == 1 ? c[0] : kAafNoObject;
    }
    std::vector<AafObjectRef> Slots() const { return Children(Composition(), kPidMobSlots); }
    // The segment of the composition's index-th slot after the timecode slot.
    AafObjectRef Track(size_t index) const { return Child(Slots().at(index + 1), kPidMobSlotSegment); }
    // The entries "<tag>=<Int32 value>" of the attribute list an object
    // carries under the property registered with propertyId.
    std::vector<std::string> Attributes(AafObjectRef ref, const AafAuid& propertyId) const {
        std::vector<std::string> out;
        // The pid of an extension property is taken from the file's own list of extensions, found
        // by the property's id, because no constant pid is known for it here.
        for (const AafPropertyExtension& e : g.extensions) {
            if (e.id != propertyId) continue;
            for (AafObjectRef tagged : Children(ref, e.pid)) {
                const AafProperty* value = FindAafProperty(O(tagged), kPidTaggedValueValue);
                std::string text = Str(tagged, kPidTaggedValueName) + "=";
                // Same layout as an indirect rational but with a single integer: 1 + 16 + 4 = 21
                // bytes, the value starting at byte 17. Any other content keeps the name and
                // becomes "<tag>=?".
                if (value == nullptr || value->data.size() != 21 || value->data[0] != 0x4C ||
                    AafAuidFromBytes(value->data.data() + 1) != kAAFTypeID_Int32) {
                    text += "?";
                } else {
                    text += std::to_string(int32_t(uint32_t(value->data[17]) | uint32_t(value->data[18]) << 8 |
                                                   uint32_t(value->data[19]) << 16 | uint32_t(value->data[20]) << 24));
                }
                out.push_back(text);
            }
        }
        return out;
    }
    // A dissolve's level as "<value>@<time>" per control point; "?" when it is
    // not one varying Level, linear between its points.
    std::string DissolveLevel(AafObjectRef group) const {
        const std::vector<AafObjectRef> params = Children(group, kPidOperationGroupParameters);
        if (params.size() != 1 || !Is(params[0], AUID_AAFVaryingValue)) return "?";
        AafAuid definition;
        if (!GetAafAuidValue(O(params[0]), kPidParameterDefinition, definition) || definition != kAAFParameterDef_Level ||
            Weak(params[0], kPidVaryingValueInterpolation) != kAAFInterpolationDef_Linear) {
            return "?";
        }
        std::string out;
        for (AafObjectRef point : Children(params[0], kPidVaryingValuePointList)) {
            // A point's value is stored indirect and read by Rational, its time is stored bare and
            // read by Plain. Mixing the two up would give "?" because the sizes differ.
            out += (out.empty() ? "" : " ") + Rational(point, kPidControlPointValue) + "@" +
                   Plain(point, kPidControlPointTime);
        }
        return out;
    }
    // A rational stored as itself: "<numerator>/<denominator>".
    std::string Plain(AafObjectRef ref, uint16_t pid) const {
        const AafProperty* p = FindAafProperty(O(ref), pid);
        // Without tag and type id just the two integers remain, at bytes 0 and 4.
        if (!p || p->data.size() != 8) return "?";
        const auto at = [&](size_t i) {
            return int32_t(uint32_t(p->data[i]) | uint32_t(p->data[i + 1]) << 8 | uint32_t(p->data[i + 2]) << 16 |
                           uint32_t(p->data[i + 3]) << 24);
        };
        return std::to_string(at(0)) + "/" + std::to_string(at(4));
    }
    bool HasDefinition(uint16_t setPid, const AafAuid& id) const { return FindAafDefinition(g, setPid, id) != kAafNoObject; }

    // Filler "F<len>", source clip "C<len>@<start>", transition "T<len>/<cut>",
    // operation groups "Gain[<constant> | ~<points>](...)", "Mix(...)",
    // sequences their components joined by spaces.
    std::string Describe(AafObjectRef ref) const {
        // The class decides the form of the text. The EXPECT checks inside record a failure but do
        // not stop the walk, so the text is still returned for comparison.
        if (Is(ref, AUID_AAFFiller)) return "F" + std::to_string(Int(ref, kPidComponentLength));
        if (Is(ref, AUID_AAFSourceClip)) {
            EXPECT_EQ(Int(ref, kPidSourceReferenceSlotId), 1) << "clips play their master mob's one slot";
            return "C" + std::to_string(Int(ref, kPidComponentLength)) + "@" + std::to_string(Int(ref, kPidSourceClipStartTime));
        }
        if (Is(ref, AUID_AAFTransition)) {
            const AafObjectRef group = Child(ref, kPidTransitionOperationGroup);
            EXPECT_EQ(DissolveLevel(group), "0/1@0/1 1/1@1/1") << "every dissolve's level rises from 0 to 1";
            EXPECT_EQ(Weak(group, kPidOperationGroupOperation), kAAFOperationDef_MonoAudioDissolve);
            return "T" + std::to_string(Int(ref, kPidComponentLength)) + "/" + std::to_string(Int(ref, kPidTransitionCutPoint));
        }
        if (Is(ref, AUID_AAFSequence)) {
            std::string out;
            // A filler of 10 followed by a clip of 20 that starts at 5 gives "F10 C20@5".
            for (AafObjectRef c : Children(ref, kPidSequenceComponents)) out += (out.empty() ? "" : " ") + Describe(c);
            return out;
        }
        if (Is(ref, AUID_AAFOperationGroup)) {
            std::string inputs;
            for (AafObjectRef c : Children(ref, kPidOperationGroupInputSegments)) {
                inputs += (inputs.empty() ? "" : ",") + Describe(c);
            }
            const AafAuid op = Weak(ref, kPidOperationGroupOperation);
            // Returns before the parameters are read, so a combiner shows its inputs and nothing
            // else.
            if (op == kAAFEffectAudioChannelCombiner) return "Mix(" + inputs + ")";
            std::string param;
            // Each parameter overwrites the one before, so the last one shows. A constant of one
            // half gives "Gain[1/2](...)", a varying value with three points "Gain[~3](...)", and
            // a group without parameters empty brackets.
            for (AafObjectRef p : Children(ref, kPidOperationGroupParameters)) {
                param = Is(p, AUID_AAFConstantValue) ? Rational(p, kPidConstantValueValue)
                                                     : "~" + std::to_string(Children(p, kPidVaryingValuePointList).size());
            }
            return (op == kAAFOperationDef_MonoAudioGain ? "Gain[" : "Op[") + param + "](" + inputs + ")";
        }
        return "?";
    }
    // Track uses at(), so an index past the last track throws std::out_of_range instead of
    // describing some other object.
    std::string DescribeTrack(size_t index) const { return Describe(Track(index)); }
};

} // namespace aaftest
