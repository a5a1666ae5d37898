#pragma once
// AAF objects as they are kept in a compound file: one storage per object,
// whose class id is the object's class, holding a "properties" stream with
// its property index and values; strongly referenced objects in storages
// inside it, vectors and sets of them with an index stream each; weak
// references as keys into a set named through the "referenced properties"
// table at the root. Reading treats the file as outside input.
#include "aaf/sdk/AafCompound.h"

#include <cstdint>
#include <string>
#include <vector>

// How a property value is kept.
enum class AafStoredForm : uint16_t {
    Data = 0x82,
    StrongRef = 0x22,
    StrongRefVector = 0x32,
    StrongRefSet = 0x3A,
    WeakRef = 0x02,
    WeakRefVector = 0x12,
    WeakRefSet = 0x1A,
};

struct AafStoredObject;

struct AafStoredProperty {
    uint16_t pid = 0;
    AafStoredForm form = AafStoredForm::Data;
    // Names the storages and streams of references (cut to fit); may be empty.
    std::string name;
    // Data: the value's bytes as stored (little-endian).
    std::string data;
    // StrongRef: one object; vectors and sets: the elements in order.
    std::vector<AafStoredObject> objects;
    // Sets: the property of each element that is its key, and the key's size.
    uint16_t keyPid = 0;
    uint8_t keySize = 0;
    // Weak references: the pids from the root to the set referred into, the
    // pid of the key in that set's elements, and one key per reference.
    std::vector<uint16_t> targetPath;
    uint16_t targetKeyPid = 0;
    std::vector<std::string> weakKeys;
};

struct AafStoredObject {
    CompoundClassId classId{};
    std::vector<AafStoredProperty> properties;
};

// A stored property of object with pid, or null.
const AafStoredProperty* FindAafStoredProperty(const AafStoredObject& object, uint16_t pid);

// The class ids of the file kind written (AAF, 512-byte sectors) in the
// header of the compound file and of its root storage.
extern const CompoundClassId kAafFileKind512;

// What a reader accepts beyond the container's own limits.
struct AafStoredReadLimits {
    CompoundReadLimits container;
    uint32_t maxObjectDepth = 150;
    // References, elements and keys together, bounded also by the file's entries.
    uint32_t maxReferences = 8'000'000;
};

// Lays root (the file's root object: meta-dictionary and header) out as
// storages and streams; false with the reason when a value cannot be stored.
bool EncodeAafStoredObjects(const AafStoredObject& root, CompoundEntry* file, std::string* error);
// Reads the objects back from a compound file's tree; every name, count,
// size, key and tag is checked, and each storage is read at most once.
bool DecodeAafStoredObjects(const CompoundEntry& file, const AafStoredReadLimits& limits, AafStoredObject* root,
                            std::string* error);

// Whole files: written with 512- or 4096-byte sectors, whole or not at all
// over path; read from either.
bool WriteAafStoredFile(const std::string& path, const AafStoredObject& root, uint32_t sectorSize,
                        std::string* error);
bool ReadAafStoredBytes(std::string_view bytes, const AafStoredReadLimits& limits, AafStoredObject* root,
                        std::string* error);
bool ReadAafStoredFile(const std::string& path, const AafStoredReadLimits& limits, AafStoredObject* root,
                       std::string* error);
