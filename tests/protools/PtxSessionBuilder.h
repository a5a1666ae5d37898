#pragma once
// Builds small Pro Tools sessions for tests and benchmarks: a head, the block
// at byte 20 that carries the index pointer, nested blocks named by tags, and
// the index as the last block, scrambled with cipher type 0x01 or 0x05.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"

namespace PtxTest {

constexpr uint16_t kHeadBlockType = 0x0003;
constexpr uint16_t kIndexBlockType = 0x0001;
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
    std::vector<uint8_t> headData{0x10, 0x20, 0x30, 0x40};  // body of the block at 20, after the pointer half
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

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Appends the block and its children; tags get their offsets.
inline void EncodeBlock(const BuildBlock& b, std::vector<uint8_t>& out, std::map<std::string, uint32_t>* tags) {
    const size_t start = out.size();
    if (tags && !b.tag.empty()) (*tags)[b.tag] = static_cast<uint32_t>(start);
    out.push_back(Ptx::kBlockMarker);
    Ptx::AppendU16(out, b.blockType);
    Ptx::AppendU32(out, 0);
    Ptx::AppendU16(out, b.contentType);
    out.insert(out.end(), b.data.begin(), b.data.end());
    for (const BuildBlock& c : b.children) {
        EncodeBlock(c, out, tags);
        out.insert(out.end(), c.after.begin(), c.after.end());
    }
    Ptx::PutU32(out, start + 3, static_cast<uint32_t>(out.size() - start - Ptx::kSizeFieldEnd));
}

// The 20-byte head and the block at 20 (its content type and first two body
// bytes are the index pointer, filled in by FinishSession).
inline std::vector<uint8_t> SessionHead(uint8_t cipher, uint8_t keyByte, const std::vector<uint8_t>& headData) {
    std::vector<uint8_t> out{Ptx::kSessionFirstByte};
    for (int i = 1; i < 18; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
    out.push_back(cipher);
    out.push_back(keyByte);
    BuildBlock head;
    head.blockType = kHeadBlockType;
    head.data = {0, 0};
    head.data.insert(head.data.end(), headData.begin(), headData.end());
    EncodeBlock(head, out, nullptr);
    return out;
}

// Appends the index (when withIndex) as the last block, points bytes 27-30 at
// it and scrambles a copy for the file.
inline BuiltSession FinishSession(std::vector<uint8_t> plain, bool withIndex, const std::vector<Ptx::IxRecord>& records) {
    BuiltSession built;
    if (withIndex) {
        built.indexAt = static_cast<uint32_t>(plain.size());
        BuildBlock index;
        index.blockType = kIndexBlockType;
        index.contentType = Ptx::kIndexContentType;
        index.data = Ptx::WriteIndexRecords(records);
        if (index.data.empty()) throw std::invalid_argument("index records outside the layout");
        EncodeBlock(index, plain, nullptr);
    }
    Ptx::PutU32(plain, Ptx::kIndexPointerAt, built.indexAt);
    built.plain = plain;
    built.file = plain;
    if (!Ptx::XorPtxImage(built.file)) throw std::invalid_argument("unknown cipher type");
    return built;
}

inline BuiltSession BuildPtxSession(const BuildSession& spec) {
    std::vector<uint8_t> plain = SessionHead(spec.cipher, spec.keyByte, spec.headData);
    std::map<std::string, uint32_t> tags;
    for (const BuildBlock& b : spec.blocks) {
        EncodeBlock(b, plain, &tags);
        plain.insert(plain.end(), b.after.begin(), b.after.end());
    }
    auto offsetOf = [&tags](const std::string& tag) {
        auto it = tags.find(tag);
        if (it == tags.end()) throw std::invalid_argument("no block tagged " + tag);
        return it->second;
    };
    std::vector<Ptx::IxRecord> records;
    for (const BuildRecord& r : spec.index) {
        Ptx::IxRecord record;
        for (const BuildStep& s : r.steps)
            record.steps.push_back({s.contentType, s.parentTag.empty() ? Ptx::kNoStepParent : offsetOf(s.parentTag),
                                    s.flag, s.value});
        for (const std::vector<std::string>& entry : r.entries) {
            record.entries.emplace_back();
            for (const std::string& tag : entry) record.entries.back().push_back(offsetOf(tag));
        }
        records.push_back(std::move(record));
    }
    BuiltSession built = FinishSession(std::move(plain), spec.withIndex, records);
    built.at = std::move(tags);
    return built;
}

// A session as big as targetBytes: folders (content type 0x2000) of 99 leaf
// blocks (0x1001) of 100 bytes each, about 10,000 blocks per MB, and one
// index record whose entries name every tenth leaf of each folder.
constexpr uint16_t kGeneratedFolderType = 0x2000;
constexpr uint16_t kGeneratedLeafType = 0x1001;
constexpr int kGeneratedLeavesPerFolder = 99;
constexpr uint32_t kGeneratedLeafBytes = 100;
constexpr int kGeneratedIndexEvery = 10;

inline BuiltSession MakeGeneratedSession(size_t targetBytes, uint8_t cipher = Ptx::kCipherByPage) {
    std::vector<uint8_t> plain = SessionHead(cipher, 0x5b, {1, 2, 3, 4});
    plain.reserve(targetBytes + 65536);
    Ptx::IxRecord record;
    record.steps.push_back({kGeneratedFolderType, Ptx::kNoStepParent, 0, 0});
    uint32_t seed = 0x1234567u;
    while (plain.size() < targetBytes) {
        BuildBlock folder;
        folder.contentType = kGeneratedFolderType;
        const size_t folderAt = plain.size();
        EncodeBlock(folder, plain, nullptr);
        std::vector<uint32_t> entry;
        for (int i = 0; i < kGeneratedLeavesPerFolder; ++i) {
            if (i % kGeneratedIndexEvery == 0) entry.push_back(static_cast<uint32_t>(plain.size()));
            plain.push_back(Ptx::kBlockMarker);
            Ptx::AppendU16(plain, kDefaultBlockType);
            Ptx::AppendU32(plain, kGeneratedLeafBytes - Ptx::kSizeFieldEnd);
            Ptx::AppendU16(plain, kGeneratedLeafType);
            for (uint32_t k = Ptx::kBlockHeaderBytes; k < kGeneratedLeafBytes; ++k) {
                seed = seed * 1664525u + 1013904223u;
                plain.push_back(static_cast<uint8_t>(seed >> 24));
            }
        }
        Ptx::PutU32(plain, folderAt + 3, static_cast<uint32_t>(plain.size() - folderAt - Ptx::kSizeFieldEnd));
        record.entries.push_back(std::move(entry));
    }
    return FinishSession(std::move(plain), true, {record});
}

}  // namespace PtxTest
