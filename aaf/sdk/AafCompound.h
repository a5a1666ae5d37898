#pragma once
// Compound files (structured storage) held whole in memory: a tree of
// storages, each with a class id, and streams of bytes. Written and read
// directly in the container layout (libgsf's per-entry lists cost quadratic
// time on storages of many entries); every file read is treated as outside input.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aaf/sdk/AafStreamSource.h"

using CompoundClassId = std::array<uint8_t, 16>;

struct CompoundEntry {
    std::string name;  // UTF-8; at most kCompoundMaxNameUnits UTF-16 units
    bool isStorage = false;
    CompoundClassId classId{};  // storages only
    std::string bytes;          // streams only
    std::vector<CompoundEntry> children;  // storages only
    // A stream a file reader left where it lies: bytes stays empty.
    std::shared_ptr<AafStreamSource> inPlace;
    // A small stream a file reader shares from its mini stream, which this
    // holds: bytes stays empty.
    std::shared_ptr<const char[]> sharedHolder;
    std::string_view shared;
    // A stream's bytes, held or shared.
    std::string_view Bytes() const { return sharedHolder ? shared : std::string_view(bytes); }
};

// The first bytes of every compound file.
inline constexpr uint8_t kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The sector sizes written and read: 512 for version 3 files, 4096 for version 4.
constexpr uint32_t kCompoundSmallSector = 512;
constexpr uint32_t kCompoundLargeSector = 4096;
// The longest entry name the directory holds, in UTF-16 units, without its terminator.
constexpr size_t kCompoundMaxNameUnits = 31;

// The reason a reader gives for a file over maxFileBytes, or one that would
// take more than maxLoadedBytes of memory.
inline constexpr const char* kCompoundFileTooLarge = "file too large";

// What a reader accepts; files beyond these are refused before much is read.
struct CompoundReadLimits {
    // The largest file the writer makes.
    uint64_t maxFileBytes = uint64_t{1} << 40;
    // Tables, directory and the streams read whole, together.
    uint64_t maxLoadedBytes = uint64_t{1} << 31;
    uint32_t maxEntries = 4'000'000;
    uint32_t maxDepth = 200;
    // A file reader leaves the streams of regular sectors it names here in the
    // file (their chains checked, their bytes read on demand); empty: none.
    std::function<bool(std::string_view name)> leaveInPlace;
    // Small streams lying in one piece of the mini stream are shared from it
    // (CompoundEntry::Bytes) rather than copied, for a reader that only reads them.
    bool shareSmallStreams = false;
};

// The file's bytes for root (a storage) with sectorSize-byte sectors; false
// with the reason when an entry cannot be stored (a bad name, a stream in
// place of a storage) or the file would be too large. headerClassId, when given, marks the
// file's kind in its header.
bool WriteCompoundBytes(const CompoundEntry& root, uint32_t sectorSize, std::string* bytes, std::string* error,
                        const CompoundClassId* headerClassId = nullptr);
// The same, written whole or not at all over path.
bool WriteCompoundFile(const std::string& path, const CompoundEntry& root, uint32_t sectorSize, std::string* error,
                       const CompoundClassId* headerClassId = nullptr);
// The class id in the header of a compound file's bytes (zero when unmarked).
CompoundClassId CompoundHeaderClassId(std::string_view bytes);

// Checks the fixed header of a compound file against its size: signature,
// byte order, sector sizes and table counts. *sectorSize gets the sector size.
bool CheckCompoundHeader(std::string_view bytes, uint32_t* sectorSize, std::string* error);

// Reads a compound file of 512- or 4096-byte sectors into root. Every table
// entry, chain and directory link is checked against the file; each directory
// entry is reached once. Streams are read whole (ReadCompoundFile leaves those
// of limits.leaveInPlace in the file, which stays open while they live);
// their sizes together may not exceed the file's.
bool ReadCompoundBytes(std::string_view bytes, const CompoundReadLimits& limits, CompoundEntry* root,
                       std::string* error);
bool ReadCompoundFile(const std::string& path, const CompoundReadLimits& limits, CompoundEntry* root,
                      std::string* error);

// The child named name (case-sensitive), or null.
const CompoundEntry* FindCompoundChild(const CompoundEntry& storage, std::string_view name);
