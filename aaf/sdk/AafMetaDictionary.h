#pragma once
// The meta-dictionary a file carries: the definitions of the classes its
// objects belong to (with their parents and every property they declare,
// local ids included), and of every type those properties need, with the
// details a reader takes them from. Built from the published baseline, so a
// reader that trusts only the file knows every property it stores.
#include "aaf/sdk/AafBaseline.h"
#include "aaf/sdk/AafModel.h"

#include <cstdint>
#include <vector>

// The root storage's two objects.
constexpr uint16_t kAafRootMetaDictionaryPid = 0x0001;
constexpr uint16_t kAafRootHeaderPid = 0x0002;
// The meta-dictionary's own properties.
constexpr uint16_t kAafMetaClassDefinitionsPid = 0x0003;
constexpr uint16_t kAafMetaTypeDefinitionsPid = 0x0004;
constexpr uint16_t kAafMetaIdentificationPid = 0x0005;
constexpr uint16_t kAafMetaNamePid = 0x0006;
constexpr uint16_t kAafClassParentPid = 0x0008;
constexpr uint16_t kAafClassPropertiesPid = 0x0009;
constexpr uint16_t kAafClassIsConcretePid = 0x000A;
constexpr uint16_t kAafPropertyTypePid = 0x000B;
constexpr uint16_t kAafPropertyIsOptionalPid = 0x000C;
constexpr uint16_t kAafPropertyLocalIdPid = 0x000D;
constexpr uint16_t kAafPropertyIsUniquePid = 0x000E;
constexpr uint16_t kAafIntegerSizePid = 0x000F;
constexpr uint16_t kAafIntegerIsSignedPid = 0x0010;
constexpr uint16_t kAafStrongRefTypeTargetPid = 0x0011;
constexpr uint16_t kAafWeakRefTypeTargetPid = 0x0012;
constexpr uint16_t kAafWeakRefTypeTargetSetPid = 0x0013;
constexpr uint16_t kAafEnumElementTypePid = 0x0014;
constexpr uint16_t kAafEnumElementNamesPid = 0x0015;
constexpr uint16_t kAafEnumElementValuesPid = 0x0016;
constexpr uint16_t kAafFixedArrayElementTypePid = 0x0017;
constexpr uint16_t kAafFixedArrayCountPid = 0x0018;
constexpr uint16_t kAafVariableArrayElementTypePid = 0x0019;
constexpr uint16_t kAafSetElementTypePid = 0x001A;
constexpr uint16_t kAafStringElementTypePid = 0x001B;
constexpr uint16_t kAafRecordMemberTypesPid = 0x001C;
constexpr uint16_t kAafRecordMemberNamesPid = 0x001D;
constexpr uint16_t kAafRenamedTypePid = 0x001E;
constexpr uint16_t kAafExtEnumElementNamesPid = 0x001F;
constexpr uint16_t kAafExtEnumElementValuesPid = 0x0020;
// Pids from here up are given out by a file to the properties it registers.
constexpr uint16_t kAafFirstFileDynamicPid = 0x8000;

// The class id the compound file's root storage carries.
inline constexpr AafAuid kAafRootClass{0xB3B398A5, 0x1C90, 0x11D4, {0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04}};

// True when id is a property of the published baseline.
bool AafIsBaselineProperty(const AafAuid& id);

// The meta-class a type definition of that kind is stored as.
const char* AafMetaClassName(AafBaselineKind kind);

// The published name of a meta-dictionary property (0x0001 .. 0x0020), or "".
const char* AafMetaPropertyName(uint16_t pid);

// The meta-dictionary of the objects of graph marked in used, as a graph of
// its own whose root is the MetaDictionary object. Weak references in it name
// their target set by the meta-dictionary's pid alone.
void BuildAafMetaDictionary(const AafGraph& graph, const std::vector<bool>& used, AafGraph& meta);
