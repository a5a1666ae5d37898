/*
 * Reads a session's track structures from its image through the offsets of the parsed blocks, and
 * builds the splices that edit them without touching the image itself. Two kinds of position
 * occur: the list, name and element pool readers give image positions, while SetTrackColour and
 * ReadTrackRecordLayout work on a loose copy, such as CopyBlockBytes returns, and count from its
 * first byte. Parsers check a layout field by field, each length before the bytes it covers, and
 * report a departure by their result. Returned Block pointers and positions hold just as long as
 * the session's blocks and image stay unchanged.
 */
#include "protools/PtxTrackRecords.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Ptx {

namespace {

constexpr uint32_t kTrackListCountPad = 4;  // the u32 0 standing in for the entries of an empty list
constexpr uint32_t kChildCountBytes = 4;
// Size of the stamp, and so also the offset of the ID's second u32.
constexpr uint32_t kStampBytes = 4;

// The audio-track colour pattern: 00 00 00 01, colour, 01 80 00 00 00 00.
constexpr size_t kColourPatternBytes = 12;
constexpr size_t kColourAt = 4;
constexpr uint8_t kColourHead[] = {0x00, 0x00, 0x00, 0x01};
constexpr uint8_t kColourTail[] = {0x01, 0x80, 0x00, 0x00, 0x00, 0x00};

// Walks n entries packed back to back from pos and appends them to entries. On false, entries may
// hold those read so far, so the caller clears it. With the name "Audio 1" (L = 7) the ID tag is
// at pos + 19, the row number at pos + 31 and the next entry at pos + 34.
bool TrackEntriesHold(const File& session, uint64_t pos, uint32_t n, uint32_t firstChild,
                      std::vector<SessionTrackEntry>& entries) {
    const std::vector<uint8_t>& im = session.image;
    for (uint32_t i = 0; i < n; ++i) {
        // Kind and name length must lie before the first row block before the length can be read.
        if (pos + kTrackEntryMinBeforeChild > firstChild) return false;
        const uint32_t length = ReadU32(im, pos + kTrackEntryNameAt);
        if (length < 1 || length > kMaxTrackNameBytes) return false;
        if (pos + kTrackEntryFixedBytes + length > firstChild) return false;
        const uint64_t idTag = pos + kTrackEntryIdTagAfterName + length;
        if (ReadU32(im, idTag) != kObjectIdTag) return false;
        // Row numbers count from 1 in list order, so a gap, a repeat or a reordered entry fails
        // here.
        if (ReadU16(im, pos + kTrackEntryRowAfterName + length) != i + 1) return false;
        SessionTrackEntry entry;
        entry.start = static_cast<uint32_t>(pos);
        entry.end = static_cast<uint32_t>(pos + kTrackEntryFixedBytes + length);
        entry.idTag = static_cast<uint32_t>(idTag);
        entry.kind = ReadU16(im, pos);
        entry.name.assign(im.begin() + pos + kTrackEntryNameAt + 4, im.begin() + pos + kTrackEntryNameAt + 4 + length);
        entries.push_back(std::move(entry));
        pos = entries.back().end;
    }
    // The entries must end exactly where the first row block begins; left-over bytes mean the
    // layout was misread.
    return pos == firstChild;
}

}  // namespace

const Block* TopBlockOfType(const File& session, uint16_t contentType) {
    for (const Block& b : session.blocks)
        if (b.contentType == contentType) return &b;
    return nullptr;
}

const Block* LastTopBlockOfType(const File& session, uint16_t contentType) {
    const Block* last = nullptr;
    for (const Block& b : session.blocks)
        if (b.contentType == contentType) last = &b;
    return last;
}

// The body holds 10 bytes, u32 A, A u16, the count n, n entries, then two groups of n row blocks
// with n repeated between them. With A = 1 the count is at body + 16 and the entries start at body
// + 20. On false, entries is empty.
bool ReadTrackList(const File& session, const Block& trackList, std::vector<SessionTrackEntry>& entries) {
    entries.clear();
    const std::vector<uint8_t>& im = session.image;
    const uint64_t body = uint64_t(trackList.offset) + kBlockHeaderBytes;
    // A block may claim to run past the image, so reads are bounded by whichever ends first.
    const uint64_t end = std::min<uint64_t>(BlockEnd(trackList), im.size());
    if (body + kTrackListAFieldAt + 4 > end) return false;
    const uint32_t a = ReadU32(im, body + kTrackListAFieldAt);
    // Capping A before it enters the count's position rejects an implausible header early.
    if (a > kMaxTrackListA) return false;
    const uint64_t countAt = body + kTrackListAFieldAt + 4 + 2ull * a;
    if (countAt + 4 > end) return false;
    const uint32_t n = ReadU32(im, countAt);
    const uint64_t entriesAt = countAt + 4;
    const std::vector<Block>& rows = trackList.children;
    if (n == 0) {
        if (entriesAt + kTrackListCountPad > end || ReadU32(im, entriesAt) != 0) return false;
        // An empty list may still have child blocks, provided the first is not a track row and
        // lies behind the zero u32.
        return rows.empty() || (rows[0].offset >= entriesAt + kTrackListCountPad && rows[0].contentType != kTrackRowType);
    }
    // Further children may follow the two groups. The 64-bit product keeps a huge n from wrapping
    // to a small number; once this test passes, 2 * n is a valid bound for the loop below.
    if (rows.size() < 2ull * n) return false;
    if (!TrackEntriesHold(session, entriesAt, n, rows[0].offset, entries)) {
        entries.clear();
        return false;
    }
    for (uint32_t i = 0; i < 2 * n; ++i) {
        if (rows[i].contentType != kTrackRowType) {
            entries.clear();
            return false;
        }
    }
    // The repeated count sits directly between the groups: if the last row of the first group ends
    // at 500, n is read at 500 and the second group must start at 504. n is at least 1 here, so
    // rows[n - 1] exists.
    const uint64_t afterGroupOne = BlockEnd(rows[n - 1]);
    if (rows[n].offset != afterGroupOne + 4 || ReadU32(im, afterGroupOne) != n) {
        entries.clear();
        return false;
    }
    return true;
}

ObjectId ReadObjectId(const File& session, uint32_t position) {
    ObjectId id{};
    if (uint64_t(position) + kObjectIdBytes <= session.image.size())
        std::copy_n(session.image.begin() + position, kObjectIdBytes, id.begin());
    return id;
}

// The addition stays within the second u32: 0xFFFFFFFF plus 1 becomes 0 and the stamp is
// unchanged.
ObjectId ObjectIdPlus(const ObjectId& id, uint32_t delta) {
    std::vector<uint8_t> bytes(id.begin(), id.end());
    PutU32(bytes, kStampBytes, ReadU32(bytes, kStampBytes) + delta);
    ObjectId out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

ObjectId ObjectIdPlusOne(const ObjectId& id) { return ObjectIdPlus(id, 1); }

std::vector<uint8_t> ObjectIdBytes(const ObjectId& id) { return std::vector<uint8_t>(id.begin(), id.end()); }

std::vector<uint8_t> TaggedObjectId(const ObjectId& id) {
    std::vector<uint8_t> bytes;
    AppendU32(bytes, kObjectIdTag);
    bytes.insert(bytes.end(), id.begin(), id.end());
    return bytes;
}

std::vector<uint8_t> CopyBlockBytes(const File& session, const Block& block) {
    const uint64_t end = std::min<uint64_t>(BlockEnd(block), session.image.size());
    // A block that starts at or past the end of the image gives an empty copy instead of a
    // reversed range.
    if (block.offset >= end) return {};
    return std::vector<uint8_t>(session.image.begin() + block.offset, session.image.begin() + end);
}

bool ImageContains(const File& session, const std::vector<uint8_t>& bytes) {
    // std::search finds an empty pattern at the first position, which would make the answer true
    // for nothing.
    if (bytes.empty()) return false;
    const auto& im = session.image;
    // The ID search runs over whole sessions many times per track.
    return std::search(im.begin(), im.end(), std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end())) !=
           im.end();
}

// Builds the result aside and swaps it in at the end, so the search iterators stay valid and from
// and to may differ in length. Replacement text is not searched again: replacing "AA" by "B" in
// "AAA" gives "BA" and a count of 1. Without a hit, bytes is left as it was.
size_t ReplaceAllBytes(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
    if (from.empty() || bytes.size() < from.size()) return 0;
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    size_t count = 0;
    auto cursor = bytes.begin();
    const std::boyer_moore_horspool_searcher searcher(from.begin(), from.end());
    for (;;) {
        auto hit = std::search(cursor, bytes.end(), searcher);
        out.insert(out.end(), cursor, hit);
        if (hit == bytes.end()) break;
        out.insert(out.end(), to.begin(), to.end());
        cursor = hit + static_cast<std::ptrdiff_t>(from.size());
        ++count;
    }
    if (count > 0) bytes.swap(out);
    return count;
}

// A failed read leaves the text empty, so the caller cannot tell it from a stored empty name.
std::string ReadBlockString(const File& session, const Block& block, uint32_t k) {
    std::string text;
    ReadTextAt(session.image, uint64_t(block.offset) + kBlockHeaderBytes + k,
               std::min<uint64_t>(BlockEnd(block), session.image.size()), text);
    return text;
}

// The caller must pass an end no greater than the image size, since only end bounds the reads.
bool ReadTextAt(const std::vector<uint8_t>& image, uint64_t position, uint64_t end, std::string& text) {
    if (position + 4 > end) return false;
    const uint32_t length = ReadU32(image, position);
    if (length > kMaxTrackNameBytes || position + 4 + length > end) return false;
    text.assign(image.begin() + position + 4, image.begin() + position + 4 + length);
    return true;
}

// The positions returned are image positions of the length field, not of the first letter. As the
// length is part of the pattern, "Audio 1" does not match inside "Audio 12".
std::vector<uint32_t> FindNameInBlock(const File& session, const Block& block, const std::string& text) {
    std::vector<uint32_t> positions;
    const std::vector<uint8_t> pattern = LengthPrefixed(text);
    const auto& im = session.image;
    const uint64_t body = uint64_t(block.offset) + kBlockHeaderBytes;
    const uint64_t end = std::min<uint64_t>(BlockEnd(block), im.size());
    // Also covers a body that begins past the end, where the search range would be reversed.
    if (body + pattern.size() > end) return positions;
    auto from = im.begin() + body;
    const auto last = im.begin() + end;
    for (;;) {
        auto hit = std::search(from, last, pattern.begin(), pattern.end());
        if (hit == last) break;
        const uint64_t start = hit - im.begin(), stop = start + pattern.size();
        const bool overlapsChild = std::any_of(block.children.begin(), block.children.end(), [&](const Block& c) {
            // Both ranges exclude their end, so a hit that stops exactly where a child starts is
            // kept.
            return start < BlockEnd(c) && c.offset < stop;
        });
        if (!overlapsChild) positions.push_back(static_cast<uint32_t>(start));
        // Moving on by one byte, not by the pattern's length, lets overlapping hits be found too.
        from = hit + 1;
    }
    return positions;
}

int ChildOrdinal(const Block& block, uint16_t contentType, const Block* child) {
    if (!child) return -1;
    int ordinal = 0;
    for (const Block& c : block.children) {
        if (c.contentType != contentType) continue;
        // Children are compared by offset, not by address, so child may point to a copy of the
        // block.
        if (c.offset == child->offset) return ordinal;
        ++ordinal;
    }
    return -1;
}

const Block* NthLastChild(const Block& block, uint16_t contentType, size_t n) {
    for (auto it = block.children.rbegin(); it != block.children.rend(); ++it) {
        if (it->contentType != contentType) continue;
        if (n == 0) return &*it;
        --n;
    }
    return nullptr;
}

uint32_t ChildInsertPoint(const Block& block) {
    if (!block.children.empty()) return block.children.front().offset;
    return block.offset + kBlockHeaderBytes + kChildCountBytes;
}

size_t CountChildren(const Block& block, uint16_t contentType) {
    return static_cast<size_t>(std::count_if(block.children.begin(), block.children.end(),
                                             [contentType](const Block& c) { return c.contentType == contentType; }));
}

// The extra bytes land right behind the new value, so one splice can raise a count and add an
// element at the front of what it counts.
void PushReplaceU32(std::vector<Splice>& splices, uint32_t position, uint32_t value, const std::vector<uint8_t>& extra) {
    Splice s;
    s.offset = position;
    s.removed = 4;
    AppendU32(s.bytes, value);
    s.bytes.insert(s.bytes.end(), extra.begin(), extra.end());
    s.parent = 0;
    splices.push_back(std::move(s));
}

void PushInsert(std::vector<Splice>& splices, uint32_t position, const std::vector<uint8_t>& bytes, const Block& block) {
    Splice s;
    s.offset = position;
    s.removed = 0;
    s.bytes = bytes;
    // An insertion removes nothing and so covers no byte that could tell its block; the receiving
    // block is therefore named by its offset.
    s.parent = block.offset;
    splices.push_back(std::move(s));
}

Splice ReplacementSplice(uint32_t start, uint32_t end, std::vector<uint8_t> bytes, uint32_t parent) {
    Splice s;
    s.offset = start;
    // start must not exceed end, or the unsigned difference wraps.
    s.removed = end - start;
    s.bytes = std::move(bytes);
    s.parent = parent;
    return s;
}

size_t SetTrackColour(std::vector<uint8_t>& bytes, uint16_t colour) {
    size_t count = 0;
    // Steps byte by byte because the pattern has no fixed alignment, and the closing zeros of one
    // pattern can be the opening zeros of the next.
    for (size_t p = 0; p + kColourPatternBytes <= bytes.size(); ++p) {
        if (!std::equal(std::begin(kColourHead), std::end(kColourHead), bytes.begin() + p)) continue;
        if (!std::equal(std::begin(kColourTail), std::end(kColourTail), bytes.begin() + p + kColourAt + 2)) continue;
        PutU16(bytes, p + kColourAt, colour);
        ++count;
    }
    return count;
}

// Checks fields in stored order, each giving the place of the next. For "Audio 2" with two
// channels and N = M = 0: K is at 21, p = 29, the ID at 37, N at 48, q = 52, M at 61, and the
// final 0 is byte 65 of 66. Use layout only after true, since a late failure leaves it partly
// filled.
bool ReadTrackRecordLayout(const std::vector<uint8_t>& copy, const ObjectId& idPlusOne, TrackRecordLayout& layout) {
    layout = {};
    const uint64_t size = copy.size();
    auto fits = [size](uint64_t at, uint64_t n) { return at + n <= size; };
    if (!fits(kTrackRecordNameLengthAt, 4)) return false;
    const uint32_t nameLength = ReadU32(copy, kTrackRecordNameLengthAt);
    if (nameLength > kMaxTrackNameBytes) return false;
    const uint64_t kAt = kTrackRecordNameLengthAt + 4 + uint64_t(nameLength) + 1;
    if (!fits(kAt, 4)) return false;
    const uint32_t k = ReadU32(copy, kAt);
    if (k < 1 || k > kMaxTrackChannels) return false;
    // From p on come a u32 0, the tag, the 8-byte ID, 3 bytes that are not checked and the u32 N,
    // 23 bytes in all.
    const uint64_t p = kAt + 4 + 2ull * k;
    if (!fits(p, 23) || ReadU32(copy, p) != 0 || ReadU32(copy, p + 4) != kObjectIdTag) return false;
    // The stamp as the track's, the second u32 a little above the track's.
    const uint32_t trackLow = ReadU32(std::vector<uint8_t>(idPlusOne.begin(), idPlusOne.end()), kStampBytes) - 1;
    // Unsigned difference: an ID below the track's wraps to a huge delta and fails the upper
    // limit.
    const uint32_t delta = ReadU32(copy, p + 8 + kStampBytes) - trackLow;
    if (!std::equal(idPlusOne.begin(), idPlusOne.begin() + kStampBytes, copy.begin() + p + 8) || delta < 1 ||
        delta > kMaxTrackIdDelta)
        return false;
    const uint32_t n = ReadU32(copy, p + 19);
    if (n > kMaxTrackRecordExtra) return false;
    const uint64_t q = p + 23 + 2ull * n;
    if (q == size) {
        // Pro Tools 12: nothing after the N numbers.
        for (uint32_t i = 0; i < k + n; ++i)
            layout.u16Numbers.push_back(static_cast<uint32_t>(i < k ? kAt + 4 + 2ull * i : p + 23 + 2ull * (i - k)));
        layout.idAt = static_cast<uint32_t>(p + 8);
        layout.idDelta = delta;
        return true;
    }
    // Behind the K + N u32 numbers one byte is skipped before M.
    const uint64_t r = q + 4ull * (k + n) + 1;
    if (!fits(r, 4)) return false;
    const uint32_t m = ReadU32(copy, r);
    if (m > kMaxTrackRecordExtra) return false;
    const uint64_t last = r + 4 + 4ull * m;
    // Requiring the record to end exactly here also proves that the numbers before it, read below,
    // lie inside the copy.
    if (last + 1 != size || copy[last] != 0) return false;
    for (uint32_t i = 0; i < k + n; ++i) {
        const uint64_t u16At = i < k ? kAt + 4 + 2ull * i : p + 23 + 2ull * (i - k);
        // The first K + N u32 numbers repeat the u16 ones; a mismatch means the fields were
        // misplaced.
        if (ReadU32(copy, q + 4ull * i) != ReadU16(copy, u16At)) return false;
        layout.u16Numbers.push_back(static_cast<uint32_t>(u16At));
        layout.u32Numbers.push_back(static_cast<uint32_t>(q + 4ull * i));
    }
    // The M numbers have no u16 twin and are listed after the K + N.
    for (uint32_t i = 0; i < m; ++i) layout.u32Numbers.push_back(static_cast<uint32_t>(r + 4 + 4ull * i));
    layout.idAt = static_cast<uint32_t>(p + 8);
    layout.idDelta = delta;
    return true;
}

bool ElementPoolCarriesNumbers(const Block& pool) {
    return pool.children.empty() || pool.children[0].contentType != kPoolNameHolderType ||
           pool.children[0].offset != BodyAt(pool, 0);
}

bool ElementPoolNumbersAt(const std::vector<uint8_t>& image, const Block& pool, uint32_t& position) {
    // Walk the body item by item: a byte is one item, a child block one.
    uint64_t at = uint64_t(pool.offset) + kBlockHeaderBytes;
    const uint64_t end = std::min<uint64_t>(BlockEnd(pool), image.size());
    size_t child = 0;
    uint64_t first = 0;
    for (uint32_t item = 0; item <= kElementPoolLastItem; ++item) {
        if (at >= end) return false;
        // Testing just the next child relies on the children being in offset order.
        const bool isChild = child < pool.children.size() && pool.children[child].offset == at;
        if (item == kElementPoolFirstItem) {
            if (isChild) return false;
            first = at;
        }
        if (item == kElementPoolLastItem) {
            // Items 43 to 82 are the 40 bytes of ten u32. Any child block between them, longer
            // than one byte, would put item 82 more than 39 bytes after item 43.
            if (isChild || at != first + kElementPoolSpan) return false;
            position = static_cast<uint32_t>(first);
            return true;
        }
        at = isChild ? BlockEnd(pool.children[child++]) : at + 1;
    }
    return false;
}

}  // namespace Ptx
