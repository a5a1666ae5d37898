#pragma once
// The small sample session the container, splice and transaction tests share,
// a text of a block tree for comparing trees, and a session's track list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxSessionBuilder.h"

namespace PtxTest {

constexpr uint16_t kFolderType = 0x3000;
constexpr uint16_t kGroupType = 0x3100;

// A (folder): 8 data bytes, A1 (leaf), 4 bytes, A2 (group: A2a, a leaf, then 3 bytes);
// B (folder): 6 data bytes, B1 (group: B1a); 3 loose bytes; the index with a
// one-step record over folders and a two-step record whose step parent is A.
inline BuildSession SampleSpec(uint8_t cipher = Ptx::kCipherByByte) {
    BuildSession spec;
    spec.cipher = cipher;
    BuildBlock a1{0x1001, "A1", std::vector<uint8_t>(16, 0x11), {}, {0xA0, 0xA1, 0xA2, 0xA3}};
    BuildBlock a2a{0x1014, "A2a", std::vector<uint8_t>(8, 0x22), {}, {0xB0, 0xB1, 0xB2}};
    BuildBlock a2{kGroupType, "A2", {1, 2, 3, 4}, {a2a}, {}};
    BuildBlock a{kFolderType, "A", {0, 1, 2, 3, 4, 5, 6, 7}, {a1, a2}, {}};
    BuildBlock b1a{0x1014, "B1a", std::vector<uint8_t>(8, 0x33), {}, {}};
    BuildBlock b1{kGroupType, "B1", {9, 9, 9, 9}, {b1a}, {}};
    BuildBlock b{kFolderType, "B", {7, 7, 7, 7, 7, 7}, {b1}, {0xC0, 0xC1, 0xC2}};
    spec.blocks = {a, b};
    BuildRecord folders;
    folders.steps = {{kFolderType, "", 0, 0}};
    folders.entries = {{"A1", "A2"}, {"B"}};
    BuildRecord groups;
    groups.steps = {{kFolderType, "", 1, 7}, {kGroupType, "A", 0, 3}};
    groups.entries = {{"A2a"}};
    spec.index = {folders, groups};
    return spec;
}

inline Ptx::File SessionFrom(const BuiltSession& built) {
    Ptx::File f;
    f.image = built.plain;
    f.blocks = Ptx::ParseBlockTree(f.image);
    return f;
}

// One line per block: depth, offset, type, size and content type.
inline std::string TreeText(const std::vector<Ptx::Block>& blocks) {
    std::string out;
    Ptx::VisitBlocks(blocks, [&out](const Ptx::Block& b, int depth) {
        out += std::to_string(depth) + ":" + std::to_string(b.offset) + ":" + std::to_string(b.blockType) + ":" +
               std::to_string(b.size) + ":" + std::to_string(b.contentType) + "\n";
    });
    return out;
}

// The entries of the session's track list; a failed read fails the test.
inline std::vector<Ptx::SessionTrackEntry> SessionTracks(const Ptx::File& f) {
    std::vector<Ptx::SessionTrackEntry> tracks;
    const Ptx::Block* list = Ptx::TopBlockOfType(f, Ptx::kTrackListType);
    EXPECT_TRUE(list && Ptx::ReadTrackList(f, *list, tracks));
    return tracks;
}

}  // namespace PtxTest
