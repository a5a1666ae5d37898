/*
 * Loads a session file into a plain byte image with a tree of blocks over it, and saves the image
 * again. ReadPtxFile reads the bytes, XorPtxImage unscrambles them in place and ParseBlockTree
 * builds the tree; SavePtxFile scrambles a copy with the same function and moves a finished
 * partial file to its name. Blocks hold offsets, not bytes, so a tree fits only the image it
 * describes, which CheckBlockTree can test. Failures leave their reason in session.error, and
 * File::Transact undoes a failed edit.
 */
#include "protools/PtxFile.h"

#include <algorithm>
#include <climits>

#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "platform/FileCopy.h"

namespace Ptx {

namespace {

constexpr uint8_t kByByteMultiplier = 53;
constexpr uint8_t kByPageMultiplier = 11;
constexpr int kPageShift = 12;
constexpr const char* kPartialSuffix = ".qx-partial";

}  // namespace

// ParseBlockAt does not search these bodies, where data that happens to look like a block header
// would otherwise turn into false children.
bool IsLeafContentType(uint16_t contentType) {
    switch (contentType) {
    case 0x1001:
    case 0x1014:
    case 0x103A:
    case 0x104F:
    case 0x2628:
        return true;
    default:
        return false;
    }
}

const std::set<uint16_t>& TrackCopyContentTypes() {
    static const std::set<uint16_t> types{0x1014, 0x1052, 0x210B, 0x2519, 0x251A, 0x2619};
    return types;
}

// Finds the step delta whose product with the multiplier is the key byte, then XORs with multiples
// of delta. Works in both directions because the cipher type and key lie in the first 20 bytes,
// which stay plain.
bool XorPtxImage(std::vector<uint8_t>& bytes) {
    if (bytes.size() < kScrambledFrom) return false;
    const uint8_t cipher = bytes[kCipherTypeAt];
    uint8_t multiplier = 0;
    if (cipher == kCipherByByte) multiplier = kByByteMultiplier;
    else if (cipher == kCipherByPage) multiplier = kByPageMultiplier;
    else return false;
    // Both multipliers are odd, so exactly one i maps onto the key byte.
    unsigned delta = 0;
    // With the by-byte multiplier 53, a key byte of 53 gives delta 1 and a key byte of 106 gives
    // 2.
    for (unsigned i = 0; i < 256; ++i) {
        if (((i * multiplier) & 0xFF) == bytes[kCipherKeyAt]) {
            delta = i;
            break;
        }
    }
    // The page cipher counts downwards: delta 1 becomes 255, so pages 1 and 2 use 255 and 254. The
    // mask keeps 0 at 0.
    if (cipher == kCipherByPage) delta = (256 - delta) & 0xFF;
    uint8_t key[256];
    for (unsigned j = 0; j < 256; ++j) key[j] = static_cast<uint8_t>((delta * j) & 0xFF);
    const size_t n = bytes.size();
    if (cipher == kCipherByByte) {
        for (size_t p = kScrambledFrom; p < n; ++p) bytes[p] ^= key[p & 0xFF];
    } else {
        // The first 4096 bytes use entry 0, which is always 0, so they come out unchanged. The
        // table repeats after 256 pages.
        for (size_t p = kScrambledFrom; p < n; ++p) bytes[p] ^= key[(p >> kPageShift) & 0xFF];
    }
    return true;
}

// The Put functions overwrite bytes that are already there; only the Append functions lengthen the
// vector.
void PutU16(std::vector<uint8_t>& bytes, size_t position, uint16_t value) { PutLE(bytes.data() + position, value, 2); }
void PutU32(std::vector<uint8_t>& bytes, size_t position, uint32_t value) { PutLE(bytes.data() + position, value, 4); }
void PutU64(std::vector<uint8_t>& bytes, size_t position, uint64_t value) { PutLE(bytes.data() + position, value, 8); }
uint64_t ReadU64(const std::vector<uint8_t>& bytes, size_t position) { return GetLE(bytes.data() + position, 8); }
void AppendLe(std::vector<uint8_t>& bytes, uint64_t value, int count) { AppendLE(bytes, value, count); }

// Drops one byte per turn: 255 takes 1 byte, 256 takes 2.
int SignificantBytes(uint64_t value) {
    int n = 0;
    for (; value != 0; value >>= 8) ++n;
    return n;
}
void AppendU16(std::vector<uint8_t>& bytes, uint16_t value) { AppendLE(bytes, value, 2); }
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) { AppendU32LE(bytes, value); }

// No terminator is added: "MacOS" becomes the count 5 in four bytes, then its five letters.
std::vector<uint8_t> LengthPrefixed(const std::string& text) {
    std::vector<uint8_t> out;
    out.reserve(4 + text.size());
    AppendU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

bool FailWith(File& session, const std::string& message) {
    session.error = message;
    return false;
}

// Tries to read one block at position. False is the normal answer for bytes that start no block,
// and out is then left untouched. Past the depth limit nested blocks are no longer recognised and
// count as body bytes of their parent, which bounds the recursion.
bool ParseBlockAt(const std::vector<uint8_t>& image, uint64_t position, uint64_t bound, Block& out, int depth) {
    if (depth > kMaxBlockDepth) return false;
    bound = std::min<uint64_t>(bound, image.size());
    if (position + kBlockHeaderBytes > bound || image[position] != kBlockMarker) return false;
    const uint32_t size = ReadU32(image, position + 3);
    // The size counts from byte 7, so a block at 100 with size 20 ends at 127 and must fit within
    // bound. The high byte of the block type has to be 0, which weeds out many chance markers.
    if (size < kMinBlockSize || position + kSizeFieldEnd + size > bound || image[position + 2] != 0) return false;
    Block block;
    block.offset = static_cast<uint32_t>(position);
    block.blockType = ReadU16(image, position + 1);
    block.size = size;
    block.contentType = ReadU16(image, position + 7);
    if (!IsLeafContentType(block.contentType)) {
        // Children live in the body: one found inside the header could never
        // pass the tree check, and every edit of the session would fail.
        const uint64_t end = BlockEnd(block);
        uint64_t f = kBlockHeaderBytes;
        // f counts from the marker, and f < size stops 7 bytes before the block's end. Nothing is
        // missed, as a child needs at least 9 bytes: with size 20 the block ends at 27, so no
        // child can start after 18.
        while (f < size && position + f < end) {
            Block child;
            // A child found is stepped over whole, its own children being parsed already;
            // otherwise the search moves on by a single byte, so plain data may lie between
            // children.
            if (ParseBlockAt(image, position + f, end, child, depth + 1)) {
                f += kSizeFieldEnd + child.size;
                block.children.push_back(std::move(child));
            } else {
                ++f;
            }
        }
    }
    out = std::move(block);
    return true;
}

std::vector<Block> ParseBlockTree(const std::vector<uint8_t>& image) {
    std::vector<Block> blocks;
    uint64_t position = kFirstBlockAt;
    while (position < image.size()) {
        Block block;
        if (ParseBlockAt(image, position, image.size(), block, 0)) {
            // Its content-type field holds half of the index pointer.
            if (block.offset == kFirstBlockAt) block.contentType = 0;
            position += kSizeFieldEnd + block.size;
            blocks.push_back(std::move(block));
        } else {
            ++position;
        }
    }
    return blocks;
}

// Siblings must come in file order without overlapping, inside lower to upper; gaps between them
// are allowed. Children are held to their parent's body. The first mismatch ends the check and is
// named in detail.
bool CheckBlockTree(const std::vector<uint8_t>& image, const std::vector<Block>& blocks, uint64_t lower,
                    uint64_t upper, std::string& detail) {
    upper = std::min<uint64_t>(upper, image.size());
    for (const Block& b : blocks) {
        // These bounds are tested before the header is read, because the Read helpers do not check
        // them.
        if (b.offset < lower || uint64_t(b.offset) + kBlockHeaderBytes > upper || BlockEnd(b) > upper ||
            b.size < kMinBlockSize) {
            detail = "a block is out of place";
            return false;
        }
        if (image[b.offset] != kBlockMarker || ReadU16(image, b.offset + 1) != b.blockType ||
            ReadU32(image, b.offset + 3) != b.size) {
            detail = "a block's header disagrees";
            return false;
        }
        // The block at byte 20 is exempt: ParseBlockTree sets its type to 0, whatever the image
        // holds there.
        if (b.offset != kFirstBlockAt && ReadU16(image, b.offset + 7) != b.contentType) {
            detail = "a block's content type disagrees";
            return false;
        }
        if (!b.children.empty() &&
            !CheckBlockTree(image, b.children, uint64_t(b.offset) + kBlockHeaderBytes, BlockEnd(b), detail))
            return false;
        // The next sibling may not start before this block's end.
        lower = BlockEnd(b);
    }
    return true;
}

namespace {

// Siblings do not overlap, so the first block that spans offset is the only one worth entering. An
// offset inside a block that is not the start of one gives null.
template <typename BlockT>
BlockT* FindBlockIn(std::vector<BlockT>& blocks, uint32_t offset) {
    for (BlockT& b : blocks) {
        if (b.offset == offset) return &b;
        if (b.offset < offset && offset < BlockEnd(b)) return FindBlockIn(b.children, offset);
    }
    return nullptr;
}

}  // namespace

const Block* FindBlock(const std::vector<Block>& blocks, uint32_t offset) {
    // The cast only reaches the shared search, which changes nothing; the result is const again on
    // return.
    return FindBlockIn(const_cast<std::vector<Block>&>(blocks), offset);
}

Block* FindBlock(std::vector<Block>& blocks, uint32_t offset) { return FindBlockIn(blocks, offset); }

// Appends the blocks from the outermost down to the one at offset. Each failed descent takes its
// block off again, so on false path is as it was on entry.
bool FindBlockPath(const std::vector<Block>& blocks, uint32_t offset, std::vector<const Block*>& path) {
    for (const Block& b : blocks) {
        if (b.offset == offset) {
            path.push_back(&b);
            return true;
        }
        if (b.offset < offset && offset < BlockEnd(b)) {
            path.push_back(&b);
            if (FindBlockPath(b.children, offset, path)) return true;
            path.pop_back();
        }
    }
    return false;
}

// The list points into the tree, so it must not be used after the tree's vectors change.
void FlattenBlocks(const std::vector<Block>& blocks, std::vector<const Block*>& out) {
    for (const Block& b : blocks) {
        out.push_back(&b);
        FlattenBlocks(b.children, out);
    }
}

void VisitBlocks(const std::vector<Block>& blocks, const std::function<void(const Block&, int)>& visitor,
                 int depth) {
    for (const Block& b : blocks) {
        visitor(b, depth);
        VisitBlocks(b.children, visitor, depth + 1);
    }
}

const Block* FindFlattened(const std::vector<const Block*>& flat, uint32_t offset) {
    auto it = std::lower_bound(flat.begin(), flat.end(), offset,
                               [](const Block* b, uint32_t o) { return b->offset < o; });
    // lower_bound gives the first block at or after offset, hence the equality test: among 20, 60
    // and 90, a search for 70 lands on 90 and returns null.
    return it != flat.end() && (*it)->offset == offset ? *it : nullptr;
}

bool ReadPtxFile(File& session, const std::string& path) {
    // Only regular files, opened without blocking: a FIFO never holds the reader.
    Platform::FileHandle file;
    if (path.empty() || !Platform::OpenRegularFile(path.c_str(), &file, nullptr))
        return FailWith(session, "cannot open " + path);
    const int64_t size = Platform::OpenFileSize(file);
    if (size < int64_t(kMinSessionBytes)) return FailWith(session, "too short");
    // Block offsets are 32-bit, and this limit keeps every position within them.
    if (size > INT32_MAX) return FailWith(session, "too large");
    session.image.assign(static_cast<size_t>(size), 0);
    size_t got = 0;
    // One read may deliver less than was asked for, so reading goes on until the buffer is full.
    // Both an error and an early end of file leave the loop and show up as a short count.
    while (got < session.image.size()) {
        int64_t n = Platform::ReadFileAt(file, session.image.data() + got, session.image.size() - got,
                                         static_cast<int64_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    file.Close();
    if (got != session.image.size()) {
        session.image.resize(got);
        return FailWith(session, "short read");
    }
    // Can be tested before unscrambling, since the XOR layer begins at byte 20.
    if (session.image[0] != kSessionFirstByte)
        return FailWith(session, "not a Pro Tools session (byte 0 is not 0x03)");
    if (!XorPtxImage(session.image)) return FailWith(session, "unknown cipher type");
    session.blocks = ParseBlockTree(session.image);
    if (session.blocks.empty()) return FailWith(session, "no blocks");
    return true;
}

std::string PtxPartialPath(const std::string& path) { return path + kPartialSuffix; }

bool SavePtxFile(File& session, const std::string& path, const std::string& setAsideCopy) {
    const std::string refusal = "refusing to overwrite " + path;
    // An occupied path is accepted only when it is another name of the set-aside file, whose
    // content then survives under that other name.
    const bool replacing = !setAsideCopy.empty() && Platform::AreNamesOfOneFile(path.c_str(), setAsideCopy.c_str());
    // Any entry counts: an unreadable file or a dangling link is still someone's.
    if (path.empty() || (!replacing && SomethingExistsAt(path))) return FailWith(session, refusal);
    // A copy is scrambled so that session.image stays plain and the tree still describes it.
    std::vector<uint8_t> scrambled = session.image;
    if (!XorPtxImage(scrambled)) return FailWith(session, "cipher");
    const std::string partial = PtxPartialPath(path);
    // A leftover partial is removed rather than opened, so a link planted
    // there is never written through.
    Platform::FileHandle file;
    if (!Platform::RemoveNonFolder(partial.c_str()) || !Platform::CreateNewFile(partial.c_str(), &file, nullptr))
        return FailWith(session, "cannot create " + path);
    bool written = Platform::WriteAllToFile(file, scrambled.data(), scrambled.size());
    // The call stands left of && so that sync and close run even after a failed write. The data is
    // synced before the rename, so the final name is not given to content still waiting to be
    // written.
    written = Platform::SyncFileData(file) && written;
    written = file.Close() && written;
    if (!written) {
        Platform::RemoveNonFolder(partial.c_str());
        return FailWith(session, "write failed");
    }
    std::string why;
    if (!Platform::RenameOverSecondName(partial.c_str(), path.c_str(), setAsideCopy.c_str(), &why)) {
        Platform::RemoveNonFolder(partial.c_str());
        // Something appeared at the target while the partial was written.
        if (SomethingExistsAt(path)) return FailWith(session, refusal);
        return FailWith(session, "write failed (" + why + ")");
    }
    return true;
}

// Copies the whole session before the operation, so each transactional edit costs a second image
// and tree in memory. After a failure the tree is the saved copy, and Block pointers taken earlier
// must be looked up again. Without transactional, the operation runs directly and a failure may
// leave part of its work behind.
bool File::Transact(const std::function<bool()>& operation) {
    if (!transactional) return operation();
    File saved = *this;
    if (operation()) return true;
    // The error text is taken out first, because restoring the copy would replace it with the
    // older one.
    std::string why = std::move(error);
    *this = std::move(saved);
    error = std::move(why);
    return false;
}

}  // namespace Ptx
