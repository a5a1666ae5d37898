#pragma once
// The published identifiers of the AAF object model's baseline: every class,
// property (with the local id files store it under) and type, with the
// details a meta-dictionary gives of each type. The table is generated from
// the published lists (scripts/gen_aaf_baseline.py) into
// AafBaseline.generated.cpp.
#include "aaf/sdk/AafModel.h"

#include <cstdint>
#include <span>

struct AafBaselineClass {
    const char* name;
    AafAuid id;
    AafAuid parent;  // null at the root of the class tree
    bool concrete;
};

struct AafBaselineProperty {
    const char* className;
    AafAuid classId;
    const char* name;
    AafAuid id;
    uint16_t localId;  // 0: none reserved, a file gives it one of 0x8000 and above
    AafAuid type;
    bool optional;
    bool uniqueIdentifier;
};

enum class AafBaselineKind : uint8_t {
    Integer,
    Enumeration,
    Record,
    FixedArray,
    VariableArray,
    Rename,
    String,
    Stream,
    Opaque,
    ExtendibleEnumeration,
    Character,
    GenericCharacter,
    Indirect,
    Set,
    StrongReference,
    WeakReference,
};

// One member of a type, as the kind has it: an enumeration element (name and
// value), an extendible enumeration element (name and id), a record member
// (name and type id), a step of a weak reference's target path (property id).
struct AafBaselineMember {
    const char* name;
    int64_t value;
    AafAuid id;
};

struct AafBaselineType {
    const char* name;
    AafAuid id;
    AafBaselineKind kind;
    uint8_t size;     // integers
    bool isSigned;    // integers
    uint32_t count;   // fixed arrays
    // Enumerations, arrays, sets and strings: the element type; a rename: the
    // renamed type; references: the target class.
    AafAuid element;
    std::span<const AafBaselineMember> members;
};

std::span<const AafBaselineClass> AafBaselineClassTable();
std::span<const AafBaselineProperty> AafBaselinePropertyTable();
std::span<const AafBaselineType> AafBaselineTypeTable();
