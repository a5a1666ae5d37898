/*
 * Builds meta-dictionaries from small in-memory graphs and checks what they declare: the local id
 * a property ends up with, and whether a type is defined. The helpers walk a built graph from its
 * root to the class or type definitions and match entries by identification. The tests change the
 * source graph between builds but reuse the same output graph, so an expectation holds only for
 * the latest build.
 */
#include "aaf/sdk/AafMetaDictionary.h"

#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafDict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The property definitions of cls in a built meta-dictionary, by name: local id.
std::vector<std::pair<std::string, uint16_t>> PropertiesOf(const AafGraph& meta, const AafAuid& cls) {
    std::vector<std::pair<std::string, uint16_t>> out;
    const AafProperty* classes = FindAafProperty(meta.objects[meta.root], kAafMetaClassDefinitionsPid);
    if (!classes) return out;
    for (AafObjectRef c : classes->objects) {
        AafAuid id;
        // A definition without a readable identification is passed over like one of another class.
        if (!GetAafAuidValue(meta.objects[c], kAafMetaIdentificationPid, id) || id != cls) continue;
        const AafProperty* properties = FindAafProperty(meta.objects[c], kAafClassPropertiesPid);
        if (!properties) continue;
        for (AafObjectRef p : properties->objects) {
            int64_t pid = 0;
            GetAafInt(meta.objects[p], kAafPropertyLocalIdPid, pid);
            std::u16string name = GetAafString(meta.objects[p], kAafMetaNamePid);
            // Narrowing each char16_t to char keeps ASCII names intact. If the local id can't be
            // read the entry still appears, with id 0.
            out.emplace_back(std::string(name.begin(), name.end()), uint16_t(pid));
        }
    }
    return out;
}

// Takes the id from the baseline table by declaring class and name; a default id comes back if no
// row matches.
AafAuid SubDescriptorsId() {
    for (const AafBaselineProperty& p : AafBaselinePropertyTable())
        if (p.classId == AUID_AAFEssenceDescriptor && std::strcmp(p.name, "SubDescriptors") == 0) return p.id;
    return {};
}

TEST(AafMetaDictionaryTest, APropertyWithoutAReservedIdKeepsTheOneTheGraphGaveIt) {
    AafGraph graph;
    NewAafFileGraph(graph, AafProductInfo{u"Co", u"Product"}, {});
    // A WAVE descriptor derives from the essence descriptor class, whose properties are the ones
    // looked up below.
    const AafObjectRef descriptor = AddAafObject(graph, AUID_AAFWAVEDescriptor);
    SetAafStrongRef(graph, AafContentStorageOf(graph), kPidContentStorageEssenceData,
                    kAAFTypeID_EssenceDataStrongReferenceSet, descriptor);
    // One flag per object, so it is sized only after the descriptor has been added.
    std::vector<bool> used(graph.objects.size(), true);
    AafGraph meta;
    BuildAafMetaDictionary(graph, used, meta);
    // Given a fresh one of the file's own ...
    std::vector<std::pair<std::string, uint16_t>> properties = PropertiesOf(meta, AUID_AAFEssenceDescriptor);
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[1], (std::pair<std::string, uint16_t>{"SubDescriptors", 0xFFFF}));
    // ... below those the graph registered, or the one the graph holds it under (a file read before).
    graph.extensions.push_back({AUID_AAFComponent, {1, 2, 3, {}}, 0xFFFF, "Colour", kAAFTypeID_UInt32});
    BuildAafMetaDictionary(graph, used, meta);
    EXPECT_EQ(PropertiesOf(meta, AUID_AAFEssenceDescriptor)[1].second, 0xFFFE);
    graph.extensions.push_back({AUID_AAFEssenceDescriptor, SubDescriptorsId(), 0xFFF0, "SubDescriptors",
                                AafAuid{0x05060E00, 0, 0, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}}});
    BuildAafMetaDictionary(graph, used, meta);
    properties = PropertiesOf(meta, AUID_AAFEssenceDescriptor);
    // Still two entries: the extension replaces the generated declaration and doesn't add a second
    // one.
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[1], (std::pair<std::string, uint16_t>{"SubDescriptors", 0xFFF0}));
    // A registered property is optional and no unique identifier.
    const AafProperty* classes = FindAafProperty(meta.objects[meta.root], kAafMetaClassDefinitionsPid);
    ASSERT_NE(classes, nullptr);
    int registered = 0;
    for (AafObjectRef c : classes->objects) {
        const AafProperty* defs = FindAafProperty(meta.objects[c], kAafClassPropertiesPid);
        for (AafObjectRef d : defs ? defs->objects : std::vector<AafObjectRef>{}) {
            if (GetAafString(meta.objects[d], kAafMetaNamePid) != u"Colour") continue;
            ++registered;
            int64_t optional = 0;
            EXPECT_TRUE(GetAafInt(meta.objects[d], kAafPropertyIsOptionalPid, optional));
            EXPECT_EQ(optional, 1);
            int64_t unique = 0;
            // An absent flag and a stored zero both count as not unique.
            EXPECT_FALSE(GetAafInt(meta.objects[d], kAafPropertyIsUniquePid, unique) && unique != 0);
        }
    }
    // Without this count the checks in the loop would pass unseen if Colour were never declared.
    EXPECT_EQ(registered, 1);
}

// A meta-dictionary with no type definitions gives false, as the loop then runs over an empty
// vector.
bool DefinesType(const AafGraph& meta, const AafAuid& type) {
    const AafProperty* types = FindAafProperty(meta.objects[meta.root], kAafMetaTypeDefinitionsPid);
    for (AafObjectRef t : types ? types->objects : std::vector<AafObjectRef>{}) {
        AafAuid id;
        if (GetAafAuidValue(meta.objects[t], kAafMetaIdentificationPid, id) && id == type) return true;
    }
    return false;
}

TEST(AafMetaDictionaryTest, TheTypeOfAParameterDefinitionIsDefined) {
    // A type no class of the file needs otherwise (TapeCaseType).
    const AafAuid tapeCase{0x02010104, 0, 0, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x04, 0x01, 0x01}};
    AafGraph graph;
    NewAafFileGraph(graph, AafProductInfo{u"Co", u"Product"}, {});
    std::vector<bool> used(graph.objects.size(), true);
    AafGraph meta;
    BuildAafMetaDictionary(graph, used, meta);
    // Shows the type is absent at first, so only the parameter definition can bring it in later.
    EXPECT_FALSE(DefinesType(meta, tapeCase));
    const AafObjectRef def = AddAafObject(graph, AUID_AAFParameterDefinition);
    const std::array<uint8_t, 16> key = AafAuidBytes(tapeCase);
    // The weak reference holds the type's 16 stored bytes as its key, to be matched against the
    // identification of a type definition.
    SetAafWeakRef(graph.objects[def], kPidParameterDefType, kAAFTypeID_TypeDefinitionWeakReference,
                  {kAafMetaTypeDefinitionsPid}, kAafMetaIdentificationPid, {key.begin(), key.end()});
    // Keeps one flag per object and marks the new definition as used.
    used.push_back(true);
    BuildAafMetaDictionary(graph, used, meta);
    EXPECT_TRUE(DefinesType(meta, tapeCase));
    // With its element type.
    EXPECT_TRUE(DefinesType(meta, kAAFTypeID_UInt8));
}

} // namespace
