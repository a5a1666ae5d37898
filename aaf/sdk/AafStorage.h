#pragma once
// AAF object graphs as they are kept in a compound file: one storage per
// object, whose class id is the object's class, holding a "properties"
// stream with its property index and values; strongly referenced objects in
// storages inside it, vectors and sets of them with an index stream each;
// weak references as keys into a set named through the "referenced
// properties" table; data streams (essence inside the file) as a stream
// beside the properties. The root storage holds the meta-dictionary (the class
// and type definitions the file uses) and the Header. Reading treats the file
// as outside input.
#include "aaf/sdk/AafCompound.h"
#include "aaf/sdk/AafModel.h"

#include <cstdint>
#include <string>
#include <string_view>

// The class id that marks the header of an AAF compound file.
extern const CompoundClassId kAafFileKind512;

// What a reader accepts beyond the container's own limits.
struct AafStoredReadLimits {
    CompoundReadLimits container;
    uint32_t maxObjectDepth = 150;
    // Objects, elements and weak keys together.
    uint32_t maxReferences = 8'000'000;
};

// Lays out the graph's Header and everything it holds, with the meta-dictionary
// of the classes and types they use; false with the reason when a value
// cannot be stored.
bool EncodeAafGraph(const AafGraph& graph, CompoundEntry* file, std::string* error);
// Reads a graph back from a compound file's tree. Every name, count, size, key
// and tag is checked, each storage is read at most once and nesting is bounded;
// properties registered in the file's meta-dictionary become extensions.
// A refused read gives its reason and, when failedClass is given, the class of
// the object it was reading then (null for the container itself).
bool DecodeAafGraph(const CompoundEntry& file, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error,
                    AafAuid* failedClass = nullptr);

// Whole files: written with 512- or 4096-byte sectors, whole or not at all
// over path (an earlier file there stays as it was on failure); read from either.
// With releasing (the graph itself), each object's properties are released
// once they are laid out, so a large graph is never held beside its stored
// form; the graph is spent afterwards, whether the write succeeded or not.
bool WriteAafGraphFile(const std::string& path, const AafGraph& graph, uint32_t sectorSize, std::string* error,
                       AafGraph* releasing = nullptr);
bool ReadAafGraphBytes(std::string_view bytes, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error);
// A file's data streams (essence) are left in it, read where they lie
// through their properties' `stream`; the file stays open while they live.
bool ReadAafGraphFile(const std::string& path, const AafStoredReadLimits& limits, AafGraph* graph, std::string* error,
                      AafAuid* failedClass = nullptr);
