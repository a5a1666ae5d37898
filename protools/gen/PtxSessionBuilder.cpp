/*
 * Turns a description of nested blocks into the bytes of a session, plain and ciphered. The head
 * is written first, then the blocks, then an optional index, and last the pointer to that index is
 * patched into the head area. Offsets are counted from the start of the image, so everything is
 * appended to one growing buffer and sizes are filled in once known. Spec-built and generated
 * sessions share the same head and finishing steps.
 */
#include "protools/gen/PtxSessionBuilder.h"

#include <stdexcept>
#include <string_view>

namespace PtxBuild {

// Keeps the low eight bits of each value, so 256 becomes 0 and -1 becomes 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Appends the block and its children depth first. A child's trailing bytes count towards its
// parent's size, but the block's own are left to the caller. If a tag occurs twice, the later
// block's offset wins.
void EncodeBlock(const BuildBlock& b, std::vector<uint8_t>& out, std::map<std::string, uint32_t>* tags) {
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
    // The size is known only after the children are written. It sits at start + 3, past the
    // one-byte marker and two-byte type, and counts what follows the size field.
    Ptx::PutU32(out, start + 3, static_cast<uint32_t>(out.size() - start - Ptx::kSizeFieldEnd));
}

std::vector<uint8_t> SessionHead(uint8_t cipher, uint8_t keyByte, const std::vector<uint8_t>& headData) {
    std::vector<uint8_t> out{Ptx::kSessionFirstByte};
    for (const char c : std::string_view(kSessionBitString)) out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
    out.push_back(cipher);
    out.push_back(keyByte);
    BuildBlock head;
    head.blockType = kHeadBlockType;
    head.data = {0, 0};
    head.data.insert(head.data.end(), headData.begin(), headData.end());
    EncodeBlock(head, out, nullptr);
    return out;
}

// Throws if the index records encode to nothing or the cipher is unknown.
BuiltSession FinishSession(std::vector<uint8_t> plain, bool withIndex, const std::vector<Ptx::IxRecord>& records) {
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
    // Must precede the copy and the cipher pass, so that both images carry the pointer.
    Ptx::PutU32(plain, Ptx::kIndexPointerAt, built.indexAt);
    built.plain = plain;
    built.file = plain;
    if (!Ptx::XorPtxImage(built.file)) throw std::invalid_argument("unknown cipher type");
    return built;
}

BuiltSession BuildPtxSession(const BuildSession& spec) {
    std::vector<uint8_t> plain = SessionHead(spec.cipher, spec.keyByte, spec.headData);
    std::map<std::string, uint32_t> tags;
    for (const BuildBlock& b : spec.blocks) {
        EncodeBlock(b, plain, &tags);
        plain.insert(plain.end(), b.after.begin(), b.after.end());
    }
    // Used only after every block is encoded, so a record may name any block, whatever their
    // order.
    auto offsetOf = [&tags](const std::string& tag) {
        auto it = tags.find(tag);
        if (it == tags.end()) throw std::invalid_argument("no block tagged " + tag);
        return it->second;
    };
    std::vector<Ptx::IxRecord> records;
    for (const BuildRecord& r : spec.index) {
        Ptx::IxRecord record;
        // An empty parent tag means no parent, whereas an empty tag in an entry throws.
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

BuiltSession MakeGeneratedSession(size_t targetBytes, uint8_t cipher) {
    std::vector<uint8_t> plain = SessionHead(cipher, 0x5b, {1, 2, 3, 4});
    plain.reserve(targetBytes + 65536);
    Ptx::IxRecord record;
    record.steps.push_back({kGeneratedFolderType, Ptx::kNoStepParent, 0, 0});
    uint32_t seed = 0x1234567u;
    // Whole folders are added until the target is reached, so the result can exceed it; the index
    // comes on top.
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
                // A fixed seed and wrapping 32-bit arithmetic make equal arguments give equal
                // bytes. The top byte is used because the low bits of such a generator repeat
                // quickly.
                seed = seed * 1664525u + 1013904223u;
                plain.push_back(static_cast<uint8_t>(seed >> 24));
            }
        }
        // The folder was encoded childless, so its size is rewritten to take in the leaves
        // appended since.
        Ptx::PutU32(plain, folderAt + 3, static_cast<uint32_t>(plain.size() - folderAt - Ptx::kSizeFieldEnd));
        record.entries.push_back(std::move(entry));
    }
    return FinishSession(std::move(plain), true, {record});
}

}  // namespace PtxBuild
