/*
 * Builds an in-memory AAF graph with the model helpers alone, without going through the interface
 * calls. Local lambdas capture the graph by reference and create components, slots and mobs, and
 * each mob hands its new ID back to be named by the next clip in the chain. So the build runs from
 * the source mob to its master mob and then to the composition's clip. The sequences are made
 * first with length 0, filled in turn by the clip loop, and given their length and slot after it.
 */
#pragma once
// A composition shaped like the session export's, for the storage tests, the
// fuzz seeds and the benchmark: per clip a master mob and a file source mob
// with its WAVE descriptor, a composition mob with a sequence of fillers and
// clips per track, weak references to the data definitions, and a property
// registered at run time.
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafModel.h"

#include <string>
#include <vector>

// A fixed identity lets the registered property be recognised in the graph, while its pid is
// chosen at run time.
inline constexpr AafAuid kAafSampleExtensionId{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// tracks must be at least 1 when there are clips, because the clip loop takes i % tracks. With no
// clips the sequences stay empty and keep length 0.
inline AafGraph MakeAafSampleComposition(int clips, int tracks = 2) {
    AafGraph g;
    AafProductInfo product;
    product.companyName = u"Tessaloom";
    product.productName = u"Tessaloom";
    product.versionMajor = 1;
    NewAafFileGraph(g, product, {0xEA, 0x07, 12, 15, 21, 0, 0, 0});
    const AafObjectRef content = AafContentStorageOf(g);
    const std::array<uint8_t, 16> soundBytes = AafAuidBytes(kAAFDataDef_Sound);
    const std::vector<uint8_t> soundKey(soundBytes.begin(), soundBytes.end());
    std::vector<uint16_t> ddPath;
    uint16_t ddKey = 0;
    // Resolved once, then reused by the component lambda for the weak reference of each component.
    AafWeakTarget(kAAFTypeID_DataDefinitionWeakReference, ddPath, ddKey);
    // The new component has no owner yet; the caller attaches it to a slot or a sequence. Objects
    // are addressed by index because an index stays valid when more objects are added.
    auto component = [&](const AafAuid& cls, int64_t length) {
        const AafObjectRef c = AddAafObject(g, cls);
        SetAafWeakRef(g.objects[c], kPidComponentDataDefinition, kAAFTypeID_DataDefinitionWeakReference, ddPath,
                      ddKey, soundKey);
        SetAafInt(g.objects[c], kPidComponentLength, kAAFTypeID_LengthType, length, 8);
        return c;
    };
    // The slot ID is fixed at 1, which matches the slot given to each source and master mob below.
    auto sourceClip = [&](int64_t length, const AafMobId& source, int64_t start) {
        const AafObjectRef clip = component(AUID_AAFSourceClip, length);
        SetAafMobIdValue(g.objects[clip], kPidSourceReferenceSourceId, source);
        SetAafInt(g.objects[clip], kPidSourceReferenceSlotId, kAAFTypeID_UInt32, 1, 4);
        SetAafInt(g.objects[clip], kPidSourceClipStartTime, kAAFTypeID_PositionType, start, 8);
        return clip;
    };
    auto slot = [&](AafObjectRef mob, uint32_t id, AafObjectRef segment) {
        const AafObjectRef s = AddAafObject(g, AUID_AAFTimelineMobSlot);
        SetAafInt(g.objects[s], kPidMobSlotSlotId, kAAFTypeID_UInt32, id, 4);
        SetAafRational(g.objects[s], kPidTimelineMobSlotEditRate, {48000, 1});
        SetAafInt(g.objects[s], kPidTimelineMobSlotOrigin, kAAFTypeID_PositionType, 0, 8);
        SetAafStrongRef(g, s, kPidMobSlotSegment, kAAFTypeID_SegmentStrongReference, segment);
        AppendAafStrongRef(g, mob, kPidMobSlots, AafStoredForm::StrongRefVector, kAAFTypeID_MobSlotStrongReferenceVector, s);
    };
    // The ID is stored before the mob joins the content set, because that set is keyed by
    // kPidMobId.
    auto mob = [&](const AafAuid& cls, const std::u16string& name, AafMobId* id) {
        const AafObjectRef m = AddAafObject(g, cls);
        *id = MakeAafMobId();
        SetAafMobIdValue(g.objects[m], kPidMobId, *id);
        SetAafString(g.objects[m], kPidMobName, name);
        AppendAafStrongRef(g, content, kPidContentStorageMobs, AafStoredForm::StrongRefSet,
                           kAAFTypeID_MobStrongReferenceSet, m, kPidMobId);
        return m;
    };
    AafMobId compId;
    const AafObjectRef comp = mob(AUID_AAFCompositionMob, u"Reel 1 \u00e9", &compId);
    std::vector<AafObjectRef> sequences;
    for (int t = 0; t < tracks; ++t) sequences.push_back(component(AUID_AAFSequence, 0));
    for (int i = 0; i < clips; ++i) {
        // Names repeat after 26 clips, so clip 26 is "Door A" again; only the mob IDs tell such
        // clips apart.
        const std::u16string name = u"Door " + std::u16string(1, char16_t(u'A' + i % 26));
        AafMobId sourceId, masterId;
        const AafObjectRef source = mob(AUID_AAFSourceMob, name, &sourceId);
        const AafObjectRef desc = AddAafObject(g, AUID_AAFWAVEDescriptor);
        SetAafRational(g.objects[desc], kPidFileDescriptorSampleRate, {48000, 1});
        SetAafInt(g.objects[desc], kPidFileDescriptorLength, kAAFTypeID_LengthType, 96000, 8);
        SetAafData(g.objects[desc], kPidWaveDescriptorSummary, kAAFTypeID_DataValue, std::vector<uint8_t>(44, 7));
        SetAafStrongRef(g, source, kPidSourceMobEssenceDescription, kAAFTypeID_EssenceDescriptorStrongReference, desc);
        // This clip gets no source reference, so the chain of mobs ends here.
        slot(source, 1, component(AUID_AAFSourceClip, 96000));
        const AafObjectRef master = mob(AUID_AAFMasterMob, name, &masterId);
        slot(master, 1, sourceClip(96000, sourceId, 0));
        // Clips go to the tracks in turn: with two tracks, clips 0, 2 and 4 land on the first.
        const AafObjectRef sequence = sequences[static_cast<size_t>(i % tracks)];
        AppendAafStrongRef(g, sequence, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                           kAAFTypeID_ComponentStrongReferenceVector, component(AUID_AAFFiller, 48000));
        AppendAafStrongRef(g, sequence, kPidSequenceComponents, AafStoredForm::StrongRefVector,
                           kAAFTypeID_ComponentStrongReferenceVector, sourceClip(48000, masterId, 100 + i));
    }
    for (int t = 0; t < tracks; ++t) {
        // The first tracks take the remainder, as the turn-taking above does. Five clips on two
        // tracks give 3 and 2, so lengths of 288000 and 192000, at 48000 of filler plus 48000 of
        // clip each.
        const int clipsOnTrack = clips / tracks + (t < clips % tracks ? 1 : 0);
        SetAafInt(g.objects[sequences[static_cast<size_t>(t)]], kPidComponentLength, kAAFTypeID_LengthType,
                  int64_t{96000} * clipsOnTrack, 8);
        slot(comp, static_cast<uint32_t>(t + 1), sequences[static_cast<size_t>(t)]);
    }
    AafPropertyExtension ext;
    ext.classId = AUID_AAFCompositionMob;
    ext.id = kAafSampleExtensionId;
    // The value set on the composition mob below must use this same pid, or it would not belong to
    // the registered property.
    ext.pid = NextAafDynamicPid(g);
    ext.name = "TrackColour";
    ext.type = kAAFTypeID_UInt32;
    g.extensions.push_back(ext);
    SetAafInt(g.objects[comp], ext.pid, kAAFTypeID_UInt32, 0xFF8000, 4);
    return g;
}
