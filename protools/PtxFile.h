#pragma once
// A Pro Tools session in memory: the plain byte image, the tree of blocks that
// points into it, reading (the format's XOR layer removed) and the durable
// save that never replaces a file. The field helpers are what every record
// edit reads and builds with.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/TextUtil.h"

namespace Ptx {

// One node of the block tree. A block spans offset .. offset + 7 + size.
struct Block {
    uint32_t offset = 0;       // position of the marker byte
    uint16_t blockType = 0;    // high byte always 0
    uint32_t size = 0;         // bytes after the size field: content type and body, 2 or more
    uint16_t contentType = 0;  // 0 for the block that begins at byte 20
    std::vector<Block> children;  // in file order
};

struct File {
    std::vector<uint8_t> image;  // the whole file, unscrambled
    std::vector<Block> blocks;   // top-level blocks in file order; always describes image
    std::string error;           // reason of the last failure
    bool transactional = true;   // each public edit all-or-nothing

    // Runs operation on this session; with transactional set, a false result
    // puts image, tree and flag back as they were and leaves only the
    // operation's error text behind.
    bool Transact(const std::function<bool()>& operation);
};

// Head layout.
constexpr uint8_t kSessionFirstByte = 0x03;
constexpr size_t kCipherTypeAt = 18;
constexpr size_t kCipherKeyAt = 19;
constexpr size_t kScrambledFrom = 20;
constexpr uint32_t kFirstBlockAt = 20;
constexpr size_t kIndexPointerAt = 27;
constexpr size_t kMinSessionBytes = 29;
constexpr uint8_t kCipherByByte = 0x01;   // key entry per byte position
constexpr uint8_t kCipherByPage = 0x05;   // key entry per 4096-byte page

// Block header.
constexpr uint8_t kBlockMarker = 0x5A;
constexpr uint32_t kBlockHeaderBytes = 9;  // marker, type, size, content type
constexpr uint32_t kSizeFieldEnd = 7;      // size counts the bytes from here on
constexpr uint32_t kMinBlockSize = 2;
constexpr int kMaxBlockDepth = 64;

constexpr uint16_t kIndexContentType = 0x0002;

inline uint64_t BlockEnd(const Block& b) { return uint64_t(b.offset) + kSizeFieldEnd + b.size; }
// Bytes from the marker to the block's end.
inline uint64_t BlockSpan(const Block& b) { return kSizeFieldEnd + uint64_t(b.size); }
// Image position of byte k of the block's body.
inline uint32_t BodyAt(const Block& b, uint32_t k) { return b.offset + kBlockHeaderBytes + k; }
// Leaf blocks: their bodies are data only, never searched for blocks.
bool IsLeafContentType(uint16_t contentType);
// The blocks in which a track copy replaces the donor track's name.
const std::set<uint16_t>& TrackCopyContentTypes();

// Applies the XOR layer from byte 20 on (its own inverse). False, bytes
// untouched, when there are fewer than 20 or the cipher type is unknown.
bool XorPtxImage(std::vector<uint8_t>& bytes);

bool ReadPtxFile(File& session, const std::string& path);
// Writes image, scrambled, to path, which must hold nothing yet, or only a
// second name of setAsideCopy (an earlier session the caller set aside, which
// so keeps its name until the new one replaces it).
bool SavePtxFile(File& session, const std::string& path, const std::string& setAsideCopy = {});
// The partial file a save writes before moving it to path.
std::string PtxPartialPath(const std::string& path);

std::vector<Block> ParseBlockTree(const std::vector<uint8_t>& image);
bool ParseBlockAt(const std::vector<uint8_t>& image, uint64_t position, uint64_t bound, Block& out, int depth);
bool CheckBlockTree(const std::vector<uint8_t>& image, const std::vector<Block>& blocks, uint64_t lower,
                    uint64_t upper, std::string& detail);
const Block* FindBlock(const std::vector<Block>& blocks, uint32_t offset);
Block* FindBlock(std::vector<Block>& blocks, uint32_t offset);
bool FindBlockPath(const std::vector<Block>& blocks, uint32_t offset, std::vector<const Block*>& path);
// Pre-order, which is ascending offset order.
void FlattenBlocks(const std::vector<Block>& blocks, std::vector<const Block*>& out);
void VisitBlocks(const std::vector<Block>& blocks, const std::function<void(const Block&, int)>& visitor,
                 int depth = 0);
// The block of a flattened (offset-ordered) list at offset, or null.
const Block* FindFlattened(const std::vector<const Block*>& flat, uint32_t offset);

// Field helpers; none checks bounds.
inline uint16_t ReadU16(const std::vector<uint8_t>& bytes, size_t position) {
    return static_cast<uint16_t>(GetLE(bytes.data() + position, 2));
}
inline uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t position) {
    return static_cast<uint32_t>(GetLE(bytes.data() + position, 4));
}
uint64_t ReadU64(const std::vector<uint8_t>& bytes, size_t position);
void PutU16(std::vector<uint8_t>& bytes, size_t position, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t position, uint32_t value);
void PutU64(std::vector<uint8_t>& bytes, size_t position, uint64_t value);
void AppendU16(std::vector<uint8_t>& bytes, uint16_t value);
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value);
void AppendLe(std::vector<uint8_t>& bytes, uint64_t value, int count);
// The fewest bytes that hold value (0 for 0).
int SignificantBytes(uint64_t value);
std::vector<uint8_t> LengthPrefixed(const std::string& text);
bool FailWith(File& session, const std::string& message);

}  // namespace Ptx
