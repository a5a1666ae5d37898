#pragma once
// Builds Pro Tools sessions from a description: a head, the block at byte 20
// that carries the index pointer, nested blocks named by tags, and the index
// as the last block, scrambled with cipher type 0x01 or 0x05. The program's
// donor sessions, the tests' sessions and the benchmarks' are all made here.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"

namespace PtxBuild {

// The block types a Pro Tools 12 session gives its first block and its index.
constexpr uint16_t kHeadBlockType = 0x0001;
constexpr uint16_t kIndexBlockType = 0x0002;
// Bytes 1-16 of a Pro Tools 12 session: an ASCII bit string; byte 17 is 0
// (little-endian).
inline constexpr char kSessionBitString[] = "0010111100101011";
constexpr uint16_t kDefaultBlockType = 0x0010;

struct BuildBlock {
    uint16_t contentType = 0;
    std::string tag;                   // names its offset in BuiltSession::at
    std::vector<uint8_t> data;         // body bytes before the first child
    std::vector<BuildBlock> children;  // each followed by its own `after` bytes
    std::vector<uint8_t> after;        // bytes behind this block inside its parent
    uint16_t blockType = kDefaultBlockType;
};

struct BuildStep {
    uint16_t contentType = 0;
    std::string parentTag;  // empty on the first step
    uint8_t flag = 0;
    uint32_t value = 0;
};

struct BuildRecord {
    std::vector<BuildStep> steps;
    std::vector<std::vector<std::string>> entries;  // tags of the elements
};

struct BuildSession {
    uint8_t cipher = Ptx::kCipherByByte;
    uint8_t keyByte = 0x35;
    std::vector<uint8_t> headData;  // body of the block at 20 after the pointer half; none in a real session
    std::vector<BuildBlock> blocks;                          // top level, after the block at 20
    bool withIndex = true;
    std::vector<BuildRecord> index;
};

struct BuiltSession {
    std::vector<uint8_t> plain;  // the image as read back
    std::vector<uint8_t> file;   // the bytes on disk
    std::map<std::string, uint32_t> at;
    uint32_t indexAt = 0;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

// Appends the block and its children; tags get their offsets.
void EncodeBlock(const BuildBlock& b, std::vector<uint8_t>& out, std::map<std::string, uint32_t>* tags);

// The 20-byte head and the block at 20 (its content type and first two body
// bytes are the index pointer, filled in by FinishSession).
std::vector<uint8_t> SessionHead(uint8_t cipher, uint8_t keyByte, const std::vector<uint8_t>& headData);

// Appends the index (when withIndex) as the last block, points bytes 27-30 at
// it and scrambles a copy for the file. Throws std::invalid_argument when the
// records fall outside the index layout.
BuiltSession FinishSession(std::vector<uint8_t> plain, bool withIndex, const std::vector<Ptx::IxRecord>& records);

// Throws std::invalid_argument on a tag no block carries.
BuiltSession BuildPtxSession(const BuildSession& spec);

// A session as big as targetBytes: folders (content type 0x2000) of 99 leaf
// blocks (0x1001) of 100 bytes each, about 10,000 blocks per MB, and one
// index record whose entries name every tenth leaf of each folder.
constexpr uint16_t kGeneratedFolderType = 0x2000;
constexpr uint16_t kGeneratedLeafType = 0x1001;
constexpr int kGeneratedLeavesPerFolder = 99;
constexpr uint32_t kGeneratedLeafBytes = 100;
constexpr int kGeneratedIndexEvery = 10;

BuiltSession MakeGeneratedSession(size_t targetBytes, uint8_t cipher = Ptx::kCipherByPage);

}  // namespace PtxBuild
