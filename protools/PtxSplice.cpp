/*
 * Edits the bytes of a loaded session while keeping everything that depends on byte positions in
 * step: block sizes, the block tree, the index pointer and the offsets stored in the index.
 * ApplySplices checks the splices against the old tree, builds and patches a second image, moves
 * the tree in place and swaps the image in once the result checks out. RewriteIndex instead
 * replaces the index body with new records, working on copies. Both need a tree that matches the
 * image on entry, with blocks in ascending offsets, because look-ups are binary searches. The
 * remaining functions read, check and write index records or map old offsets to new ones.
 */
#include "protools/PtxSplice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

namespace Ptx {

namespace {

// Bytes 27-30: the index pointer, the only offset outside the index body.
constexpr size_t kIndexPointerEnd = kIndexPointerAt + 4;
// Record count, then the first record's step count.
constexpr uint32_t kIndexRecordsFrom = kBlockHeaderBytes + 4;
// Stored offsets below this are never taken for block offsets by the scan:
// the first block after the block at 20, at byte 31 when that one holds the
// pointer alone, as in the sessions Pro Tools saves.
constexpr uint32_t kMinScannedOffset = 31;
// Spare capacity only; the length of the image does not depend on it.
constexpr size_t kImageSlack = 4096;
// A starting capacity and not a limit: with more blocks the vectors simply grow.
constexpr size_t kFlatReserve = 16384;

// Needs the list sorted by offset. The offset must be the exact start of a top-level block of the
// index type; one that falls inside a block, or on a nested one, gives null.
const Block* TopLevelIndexAt(const std::vector<Block>& blocks, uint32_t offset) {
    auto it = std::lower_bound(blocks.begin(), blocks.end(), offset,
                               [](const Block& b, uint32_t o) { return b.offset < o; });
    if (it == blocks.end() || it->offset != offset || it->contentType != kIndexContentType) return nullptr;
    return &*it;
}

// An image of 29 or 30 bytes holds part of a pointer only: no index.
const Block* IndexBlockIn(const std::vector<uint8_t>& image, const std::vector<Block>& blocks) {
    if (image.size() < kIndexPointerEnd) return nullptr;
    return TopLevelIndexAt(blocks, ReadU32(image, kIndexPointerAt));
}

// Every block in offset order, with the offsets in an array of their own so
// that look-ups stay in cache on large sessions.
struct FlatTree {
    // These point into the tree the list was built from, so adding or removing blocks there can
    // leave them dangling, while a change of a block's offset or size shows through them.
    std::vector<const Block*> blocks;
    // Copies, parallel to blocks. They do not follow when the tree is moved, so after a move they
    // must be shifted or the whole list rebuilt before Find is used again.
    std::vector<uint32_t> offsets;

    explicit FlatTree(const std::vector<Block>& tree) {
        blocks.reserve(kFlatReserve);
        FlattenBlocks(tree, blocks);
        offsets.reserve(blocks.size());
        for (const Block* b : blocks) offsets.push_back(b->offset);
    }
    // Matches the first byte of a block and nothing else: an offset inside a block gives null. The
    // position found in offsets is the position in blocks.
    const Block* Find(uint32_t offset) const {
        auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
        return it != offsets.end() && *it == offset ? blocks[it - offsets.begin()] : nullptr;
    }
};

// Walks the body once: a record count, then per record its steps and its entries. Each read is
// preceded by a check of the bytes left, and any deviation ends the walk with false, possibly with
// some records already appended, which is why ReadIndexRecordsIn clears the list.
bool ParseIndexRecords(const std::vector<uint8_t>& image, const std::vector<Block>& blocks,
                       std::vector<IxRecord>& records) {
    const Block* index = IndexBlockIn(image, blocks);
    if (!index) return false;
    size_t pos = index->offset + kBlockHeaderBytes;
    const size_t end = static_cast<size_t>(BlockEnd(*index));
    // The subtraction is unsigned, so pos must not pass end; it stays within because each advance
    // covers bytes that has() already confirmed.
    auto has = [&](size_t n) { return end - pos >= n; };
    if (!has(4)) return false;
    const uint32_t recordCount = ReadU32(image, pos);
    pos += 4;
    // Counts are bounded before they drive a loop, so a garbage number cannot make the walk run
    // on.
    if (recordCount > kMaxIndexRecords) return false;
    for (uint32_t r = 0; r < recordCount; ++r) {
        IxRecord record;
        if (!has(4)) return false;
        const uint32_t stepCount = ReadU32(image, pos);
        pos += 4;
        if (stepCount < 1 || stepCount > kMaxRecordSteps) return false;
        for (uint32_t s = 0; s < stepCount; ++s) {
            if (!has(kStepBytes)) return false;
            IxStep step;
            step.contentType = ReadU16(image, pos);
            step.parent = ReadU32(image, pos + 2);
            step.flag = image[pos + 6];
            step.value = ReadU32(image, pos + 7);
            pos += kStepBytes;
            // The first step of a record has no parent and each later one must name one, so
            // exactly the first may carry kNoStepParent.
            if ((step.parent == kNoStepParent) != (s == 0) || step.flag > 1) return false;
            record.steps.push_back(step);
        }
        if (!has(4)) return false;
        const uint32_t entryCount = ReadU32(image, pos);
        pos += 4;
        if (entryCount > kMaxRecordEntries) return false;
        for (uint32_t e = 0; e < entryCount; ++e) {
            if (!has(5) || image[pos] != kEntryMarker) return false;
            const uint32_t byteLength = ReadU16(image, pos + 1);
            const uint32_t n = ReadU16(image, pos + 3);
            // The entry states its length twice, in bytes and in offsets, and the two must agree:
            // three offsets need a byte length of 12. The trailing bytes are included in the check
            // so that the zero test below stays inside the block.
            if (byteLength != 4 * n || !has(kEntryFixedBytes + byteLength)) return false;
            std::vector<uint32_t> entry(n);
            for (uint32_t i = 0; i < n; ++i) entry[i] = ReadU32(image, pos + 5 + 4 * i);
            const size_t trail = pos + 5 + byteLength;
            for (uint32_t i = 0; i < kEntryTrailBytes; ++i)
                if (image[trail + i] != 0) return false;
            pos = trail + kEntryTrailBytes;
            record.entries.push_back(std::move(entry));
        }
        records.push_back(std::move(record));
    }
    // Bytes left over after the last record mean the body does not have this layout, even though
    // each record read well.
    return pos == end;
}

// Nothing of a body that breaks the layout is handed out.
bool ReadIndexRecordsIn(const std::vector<uint8_t>& image, const std::vector<Block>& blocks,
                        std::vector<IxRecord>& records) {
    records.clear();
    if (ParseIndexRecords(image, blocks, records)) return true;
    records.clear();
    return false;
}

// Walks the parsed records a second time, counting positions instead of reading, to learn where in
// the image each offset is stored. The increments must mirror the layout in ParseIndexRecords
// field by field; the comparison at the end catches a difference in total length.
bool IndexRefsFromRecordsIn(const std::vector<uint8_t>& image, const std::vector<Block>& blocks,
                            const FlatTree& flat, std::vector<IndexRef>& refs) {
    refs.clear();
    std::vector<IxRecord> records;
    if (!ReadIndexRecordsIn(image, blocks, records)) return false;
    const Block* index = IndexBlockIn(image, blocks);
    uint64_t pos = index->offset + kIndexRecordsFrom;
    for (const IxRecord& record : records) {
        pos += 4;
        for (size_t s = 0; s < record.steps.size(); ++s) {
            // The first step holds kNoStepParent instead of an offset. Later parents are listed
            // without looking them up, so one that reaches no block makes ApplySplicesOnce refuse
            // the edit.
            if (s > 0)
                refs.push_back({static_cast<uint32_t>(pos + 2), record.steps[s].parent, record.steps[s].contentType});
            pos += kStepBytes;
        }
        pos += 4;
        for (const std::vector<uint32_t>& entry : record.entries) {
            // A value that is not the start of a block is left out, and so keeps its number when
            // blocks move. Child type 0 marks an entry offset, as opposed to a step's parent.
            for (size_t i = 0; i < entry.size(); ++i)
                if (flat.Find(entry[i]))
                    refs.push_back({static_cast<uint32_t>(pos + 5 + 4 * i), entry[i], 0});
            pos += kEntryFixedBytes + 4 * entry.size();
        }
    }
    // Holds when the counted positions end exactly where the block does; otherwise the caller
    // falls back to the scan.
    return pos == BlockEnd(*index);
}

// Looks at direct children only, since a step's parent is the block immediately around the step's
// own type.
bool HasChildOfType(const Block& block, uint16_t contentType) {
    for (const Block& c : block.children)
        if (c.contentType == contentType) return true;
    return false;
}

// Finds offsets by pattern when the body does not parse as records. Entries are collected first
// and their bytes marked, then step parents are sought in what remains, so the result is not in
// order of position. An image without an index gives an empty list.
std::vector<IndexRef> IndexRefsByScanIn(const std::vector<uint8_t>& image, const std::vector<Block>& blocks,
                                        const FlatTree& flat) {
    std::vector<IndexRef> refs;
    const Block* index = IndexBlockIn(image, blocks);
    if (!index) return refs;
    const size_t first = index->offset;
    const size_t end = static_cast<size_t>(BlockEnd(*index));
    // One flag per byte of the index block, set where an entry was recognised, so that the second
    // pass does not take bytes of an entry for a step's parent.
    std::vector<uint8_t> used(end - first, 0);
    // Entries: a marker, a byte length of four times the count, then offsets
    // of blocks.
    for (size_t pos = first + kBlockHeaderBytes; pos + 5 <= end;) {
        const uint32_t byteLength = ReadU16(image, pos + 1);
        const uint32_t n = ReadU16(image, pos + 3);
        // With two offsets the byte length must be 8 and the entry takes 13 bytes here; the
        // trailing zeros are not part of the pattern. An entry with no offsets has nothing to
        // patch and is passed over.
        bool entry = image[pos] == kEntryMarker && n > 0 && byteLength == 4 * n && pos + 5 + byteLength <= end;
        for (uint32_t i = 0; entry && i < n; ++i) {
            const uint32_t v = ReadU32(image, pos + 5 + 4 * i);
            entry = v >= kMinScannedOffset && flat.Find(v);
        }
        // One value that is not a block offset rejects the whole candidate, and the search resumes
        // a single byte on, because the marker value may also occur inside other fields.
        if (!entry) {
            ++pos;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i)
            refs.push_back({static_cast<uint32_t>(pos + 5 + 4 * i), ReadU32(image, pos + 5 + 4 * i), 0});
        std::fill(used.begin() + (pos - first), used.begin() + (pos + 5 + byteLength - first), 1);
        pos += 5 + byteLength;
    }
    // Step parents: a block offset right behind a content type that the
    // block holds among its children.
    for (size_t pos = first + kBlockHeaderBytes + 2; pos + 4 <= end; ++pos) {
        if (used[pos - first]) continue;
        const uint32_t v = ReadU32(image, pos);
        if (v < kMinScannedOffset) continue;
        const Block* target = flat.Find(v);
        const uint16_t childType = ReadU16(image, pos - 2);
        if (target && HasChildOfType(*target, childType))
            refs.push_back({static_cast<uint32_t>(pos), v, childType});
    }
    return refs;
}

// Prefers the record walk, which knows the exact place of each field, and uses the scan only when
// the walk refuses the body. Edits call this before and after the change and compare the counts.
std::vector<IndexRef> IndexRefsIn(const std::vector<uint8_t>& image, const std::vector<Block>& blocks,
                                  const FlatTree& flat) {
    std::vector<IndexRef> refs;
    if (IndexRefsFromRecordsIn(image, blocks, flat, refs)) return refs;
    return IndexRefsByScanIn(image, blocks, flat);
}

// Old offsets to new ones for splices sorted by offset (their ends ascend too).
struct OffsetShift {
    // Old offset of the first byte after each splice's removed range; ascending, as the binary
    // search requires.
    std::vector<uint64_t> ends;
    std::vector<int64_t> before;  // before[k]: the change of the first k splices

    // Takes splices as SortSplices leaves them; in another order the ends could descend and the
    // search would go wrong.
    explicit OffsetShift(const std::vector<Splice>& sorted) {
        before.push_back(0);
        for (const Splice& s : sorted) {
            ends.push_back(uint64_t(s.offset) + s.removed);
            before.push_back(before.back() + int64_t(s.bytes.size()) - int64_t(s.removed));
        }
    }
    // Counts the splices that end at or before p. Say one at 100 removes 4 bytes and inserts 10:
    // old 104 becomes 110, while 100 stays. A pure insertion at 100 ends at 100 itself, so a block
    // starting there moves behind the new bytes.
    uint32_t operator()(uint32_t p) const {
        const size_t k = std::upper_bound(ends.begin(), ends.end(), uint64_t(p)) - ends.begin();
        return static_cast<uint32_t>(int64_t(p) + before[k]);
    }
    // The same for offsets met in ascending order: k carries the splices
    // passed from one call to the next.
    uint32_t Ascending(uint32_t p, size_t& k) const {
        while (k < ends.size() && ends[k] <= uint64_t(p)) ++k;
        return static_cast<uint32_t>(int64_t(p) + before[k]);
    }
};

// Moves the session's tree in place and, unless committed, puts it back
// exactly: added children out, the old index block in, offsets and sizes as
// they were.
struct TreeMove {
    std::vector<Block>& tree;
    // Recorded from the tree before anything is changed; the destructor matches it to the tree by
    // position alone.
    std::vector<std::pair<uint32_t, uint32_t>> was;  // offset and size, pre-order
    bool indexReplaced = false;
    size_t indexSlot = 0;
    Block oldIndex;
    // Kept as offsets and not pointers, since inserting children may relocate blocks in memory.
    std::vector<std::pair<uint32_t, uint32_t>> added;  // receiving block and child, new offsets
    bool committed = false;

    // Changes offsets and sizes in the session's own blocks. The sizes are keyed by old offset, so
    // a block's size must be looked up before its offset is overwritten. The flat list's own
    // offsets stay old until EditKeepsTreeAndIndex renews them.
    TreeMove(std::vector<Block>& blocks, const FlatTree& flat, const OffsetShift& shift,
             const std::map<uint32_t, uint32_t>& sizes)
        : tree(blocks) {
        was.reserve(flat.blocks.size());
        // The flat list runs in ascending offsets, as the new sizes do: both
        // are walked alongside rather than searched per block.
        auto size = sizes.begin();
        size_t passed = 0;
        bool ascending = true;
        for (const Block* cb : flat.blocks) {
            // One out of order (no tree read from a file has one) is searched for.
            ascending = ascending && (was.empty() || cb->offset > was.back().first);
            // The old offset is stored first; the next round compares against it to see whether
            // the list still ascends.
            was.emplace_back(cb->offset, cb->size);
            // The list points into the session's own tree, which this edits.
            Block* b = const_cast<Block*>(cb);
            if (ascending) {
                while (size != sizes.end() && size->first < b->offset) ++size;
                if (size != sizes.end() && size->first == b->offset) b->size = size->second;
                b->offset = shift.Ascending(b->offset, passed);
            } else {
                auto it = sizes.find(b->offset);
                if (it != sizes.end()) b->size = it->second;
                b->offset = shift(b->offset);
            }
        }
    }
    // The order matters: added children are found by their new offsets, so they go first, and the
    // old index returns next. After that the tree has its former blocks in their former order, and
    // the recorded pairs fit by position.
    ~TreeMove() {
        if (committed) return;
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
            Block* into = FindBlock(tree, it->first);
            if (!into) continue;
            auto& kids = into->children;
            kids.erase(std::remove_if(kids.begin(), kids.end(),
                                      [&](const Block& c) { return c.offset == it->second; }),
                       kids.end());
        }
        // The slot is still right, because blocks are added to the children of other blocks and
        // not to the top level.
        if (indexReplaced) tree[indexSlot] = std::move(oldIndex);
        std::vector<const Block*> flat;
        FlattenBlocks(tree, flat);
        for (size_t i = 0; i < flat.size() && i < was.size(); ++i) {
            Block* b = const_cast<Block*>(flat[i]);
            b->offset = was[i].first;
            b->size = was[i].second;
        }
    }
    TreeMove(const TreeMove&) = delete;
    TreeMove& operator=(const TreeMove&) = delete;
};

// A splice touches a stored 4-byte offset when it removes any of its bytes
// or inserts between them.
bool TouchesStoredOffset(const std::vector<uint32_t>& places, const Splice& s) {
    // A field starting up to 3 bytes earlier still reaches the splice. For an insertion at 100,
    // fields at 97, 98 and 99 would be split, the one at 96 ends just before it, and the one at
    // 100 moves whole.
    const uint32_t from = s.offset >= 3 ? s.offset - 3 : 0;
    auto it = std::lower_bound(places.begin(), places.end(), from);
    return it != places.end() && uint64_t(*it) < uint64_t(s.offset) + s.removed;
}

}  // namespace

const Block* IndexBlock(const File& session) { return IndexBlockIn(session.image, session.blocks); }

bool ReadIndexRecords(const File& session, std::vector<IxRecord>& records) {
    return ReadIndexRecordsIn(session.image, session.blocks, records);
}

// Applies the limits the parser applies, so that whatever WriteIndexRecords puts out can be read
// again. It looks at the form only; whether offsets reach blocks is for IndexRecordsHold to say.
bool IndexRecordsFitLayout(const std::vector<IxRecord>& records, std::string* why) {
    auto refuse = [why](const char* text) {
        if (why) *why = text;
        return false;
    };
    if (records.size() > kMaxIndexRecords) return refuse("too many index records");
    for (const IxRecord& record : records) {
        if (record.steps.empty()) return refuse("a record has no step");
        if (record.steps.size() > kMaxRecordSteps) return refuse("a record has more than 16 steps");
        for (size_t s = 0; s < record.steps.size(); ++s) {
            if ((record.steps[s].parent == kNoStepParent) != (s == 0))
                return refuse("a step's parent does not fit its place in the record");
            if (record.steps[s].flag > 1) return refuse("a step's flag is not 0 or 1");
        }
        if (record.entries.size() > kMaxRecordEntries) return refuse("a record has too many entries");
        // The byte length of an entry is a 16-bit field: 16383 offsets take 65532 bytes, and one
        // more would make it wrap to 0.
        for (const std::vector<uint32_t>& entry : record.entries)
            if (entry.size() > kMaxEntryOffsets) return refuse("an entry has more than 16383 offsets");
    }
    return true;
}

// An empty result means the records do not fit the layout. An empty list of records is not that
// case: it gives four zero bytes, the record count.
std::vector<uint8_t> WriteIndexRecords(const std::vector<IxRecord>& records) {
    std::vector<uint8_t> body;
    if (!IndexRecordsFitLayout(records, nullptr)) return body;
    AppendU32(body, static_cast<uint32_t>(records.size()));
    for (const IxRecord& record : records) {
        AppendU32(body, static_cast<uint32_t>(record.steps.size()));
        for (const IxStep& step : record.steps) {
            AppendU16(body, step.contentType);
            AppendU32(body, step.parent);
            body.push_back(step.flag);
            AppendU32(body, step.value);
        }
        AppendU32(body, static_cast<uint32_t>(record.entries.size()));
        for (const std::vector<uint32_t>& entry : record.entries) {
            body.push_back(kEntryMarker);
            AppendU16(body, static_cast<uint16_t>(4 * entry.size()));
            AppendU16(body, static_cast<uint16_t>(entry.size()));
            for (uint32_t offset : entry) AppendU32(body, offset);
            // The parser insists on these zeros, so an entry without them would not read back.
            body.insert(body.end(), kEntryTrailBytes, 0);
        }
    }
    return body;
}

// Checks records against the tree they are to describe, without changing either. Parents must be
// blocks of the previous step's type, and elements must lie in, or be, a block of the last step's
// type.
bool IndexRecordsHold(const File& session, const std::vector<IxRecord>& records, std::string* why) {
    if (!IndexRecordsFitLayout(records, why)) return false;
    auto refuse = [why](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    // Every block with the position of its parent in the same list (-1: top level).
    struct Node {
        const Block* block;
        int parent;
    };
    std::vector<Node> nodes;
    nodes.reserve(kFlatReserve);
    // Pre-order: a block comes before its children, so the offsets ascend and the list can be
    // searched by halving.
    std::function<void(const std::vector<Block>&, int)> add = [&](const std::vector<Block>& list, int parent) {
        for (const Block& b : list) {
            nodes.push_back({&b, parent});
            // The block just pushed is the last node at the time the argument is computed, so its
            // position becomes the parent of its children.
            add(b.children, static_cast<int>(nodes.size()) - 1);
        }
    };
    add(session.blocks, -1);
    auto find = [&nodes](uint32_t offset) -> int {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), offset,
                                   [](const Node& n, uint32_t o) { return n.block->offset < o; });
        return it != nodes.end() && it->block->offset == offset ? static_cast<int>(it - nodes.begin()) : -1;
    };
    for (const IxRecord& record : records) {
        for (size_t s = 1; s < record.steps.size(); ++s) {
            const int p = find(record.steps[s].parent);
            if (p < 0 || nodes[p].block->contentType != record.steps[s - 1].contentType)
                return refuse("a step's parent is not a block of the previous step's type");
        }
        const IxStep& last = record.steps.back();
        // A record with a single step names no parent; 0 stands for the top level, matching
        // holderParent below.
        const uint32_t wantedParent = record.steps.size() >= 2 ? last.parent : 0;
        for (const std::vector<uint32_t>& entry : record.entries) {
            bool counted = false;
            for (uint32_t element : entry) {
                const int e = find(element);
                if (e < 0) return refuse("an element is not a block");
                int holder = e;
                // Climbs from the element itself, so an element that already has the last step's
                // type is its own holder.
                while (holder >= 0 && nodes[holder].block->contentType != last.contentType)
                    holder = nodes[holder].parent;
                if (holder < 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "an element (%06x ct %04x) is not inside a %04x block",
                                  unsigned(element), unsigned(nodes[e].block->contentType),
                                  unsigned(last.contentType));
                    return refuse(text);
                }
                const int up = nodes[holder].parent;
                const uint32_t holderParent = up >= 0 ? nodes[up].block->offset : 0;
                // One element whose holder sits directly under the named parent is enough; the
                // others may have holders elsewhere. An entry with no elements never sets this and
                // is refused.
                if (holderParent == wantedParent) counted = true;
            }
            if (!counted) return refuse("an element is not under its record's parent");
        }
    }
    return true;
}

// Builds the image and tree on the side and swaps them in at the very end, so a refusal leaves the
// session's own as they were. Offsets in the records must already be those of the current image.
bool RewriteIndex(File& session, const std::vector<IxRecord>& records) {
    const Block* index = IndexBlock(session);
    // The new body may differ in length, and nothing here moves later blocks or the offsets that
    // point to them, so no byte may follow the index.
    if (!index || BlockEnd(*index) != session.image.size())
        return FailWith(session, "the index is not the last block");
    std::string why;
    if (!IndexRecordsHold(session, records, &why)) return FailWith(session, "new index: " + why);
    const std::vector<uint8_t> body = WriteIndexRecords(records);
    const uint32_t at = index->offset;
    const std::string unreadable = "the new index does not read back";
    // The size field counts the two bytes of content type as well as the body: a body of 4 bytes
    // is recorded as 6.
    if (body.size() + 2 > kMaxBlockSizeField) return FailWith(session, unreadable);
    std::vector<uint8_t> image(session.image.begin(), session.image.begin() + at + kBlockHeaderBytes);
    image.insert(image.end(), body.begin(), body.end());
    PutU32(image, at + 3, static_cast<uint32_t>(body.size() + 2));

    std::vector<Block> tree = session.blocks;
    Block reparsed;
    if (!ParseBlockAt(image, at, image.size(), reparsed, 0)) return FailWith(session, unreadable);
    if (reparsed.offset == kFirstBlockAt) reparsed.contentType = 0;
    Block* old = FindBlock(tree, at);
    *old = std::move(reparsed);
    std::string detail;
    std::vector<IxRecord> back;
    // Besides the tree check, the records are read back and written again; equal bytes prove that
    // nothing was lost or read differently.
    if (!CheckBlockTree(image, tree, 0, image.size(), detail) || !ReadIndexRecordsIn(image, tree, back) ||
        WriteIndexRecords(back) != body)
        return FailWith(session, unreadable);
    session.image.swap(image);
    session.blocks.swap(tree);
    return true;
}

std::vector<IndexRef> IndexRefs(const File& session) {
    // The temporary flat list lives until the call returns, which is enough because the references
    // hold plain numbers and no pointers into it.
    return IndexRefsIn(session.image, session.blocks, FlatTree(session.blocks));
}

bool IndexRefsFromRecords(const File& session, std::vector<IndexRef>& refs) {
    return IndexRefsFromRecordsIn(session.image, session.blocks, FlatTree(session.blocks), refs);
}

std::vector<IndexRef> IndexRefsByScan(const File& session) {
    return IndexRefsByScanIn(session.image, session.blocks, FlatTree(session.blocks));
}

// The same mapping as OffsetShift for a list in arbitrary order, at the price of a pass over it
// per call. With one splice at 200 that removes 8 bytes and inserts 20, 208 becomes 220 and 199
// stays; offsets inside the removed range are returned unchanged.
uint32_t SplicedOffset(const std::vector<Splice>& splices, uint32_t oldOffset) {
    int64_t p = oldOffset;
    for (const Splice& s : splices)
        if (uint64_t(s.offset) + s.removed <= oldOffset) p += int64_t(s.bytes.size()) - int64_t(s.removed);
    return static_cast<uint32_t>(p);
}

// Appends the chain of blocks around the range, outermost first, and stops at the deepest one that
// holds it. The path is not cleared here. An insertion point on the end of a block counts as
// outside it, so appending to a block needs the splice's parent to be named.
void CoveringBlocks(const std::vector<Block>& blocks, uint32_t start, uint32_t end,
                    std::vector<const Block*>& path) {
    const std::vector<Block>* list = &blocks;
    for (;;) {
        // Siblings lie in file order without overlapping: only the last one
        // starting at or before start can hold it, found by halving.
        auto after = std::upper_bound(list->begin(), list->end(), start,
                                      [](uint32_t at, const Block& b) { return at < b.offset; });
        if (after == list->begin()) return;
        const Block& b = *(after - 1);
        // An insertion point on a block's first byte is not inside it.
        const bool holds =
            end <= BlockEnd(b) && start < BlockEnd(b) && (start != end || b.offset < start);
        const Block* inside = holds ? &b : nullptr;
        if (!inside) return;
        path.push_back(inside);
        list = &inside->children;
    }
}

namespace {

// Sorted by offset, pure insertions before a removal at the same offset so
// the two never overlap; each inside the image and clear of the others.
bool SortSplices(File& session, std::vector<Splice>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Splice& a, const Splice& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.removed < b.removed;
    });
    uint64_t previousEnd = 0;
    for (const Splice& s : list) {
        if (s.offset < kMinSpliceOffset || uint64_t(s.offset) + s.removed > session.image.size())
            return FailWith(session, "splice out of range");
        if (s.offset < previousEnd) return FailWith(session, "overlapping splices");
        previousEnd = uint64_t(s.offset) + s.removed;
    }
    return true;
}

// Where each splice lands, and how much each enclosing block grows.
struct Landing {
    // Old offsets, in the order of the sorted list; they go through the shift before use on the
    // moved tree.
    std::vector<uint32_t> receiving;  // per splice: the receiving block's offset
    std::vector<int> receivingDepth;
    std::map<uint32_t, int64_t> totals;  // block offset -> size change
};

// Reads the old tree only. Decides for each splice which block takes it and adds the change in
// length to that block and to those around it, since a block's size includes its children.
bool FindLandings(File& session, const std::vector<Splice>& list, Landing& out) {
    out.receiving.resize(list.size());
    out.receivingDepth.resize(list.size());
    std::vector<const Block*> path;
    for (size_t i = 0; i < list.size(); ++i) {
        const Splice& s = list[i];
        const uint64_t start = s.offset, end = start + s.removed;
        path.clear();
        // A named parent settles places that position alone leaves open. If a block ends at 150,
        // an insertion at 150 belongs to whatever surrounds it, unless that block is given as
        // parent.
        if (s.parent != 0) {
            if (!FindBlockPath(session.blocks, s.parent, path))
                return FailWith(session, "splice parent is not a block");
            const Block& p = *path.back();
            if (start < uint64_t(p.offset) + kBlockHeaderBytes || end > BlockEnd(p))
                return FailWith(session, "splice outside its parent");
        } else {
            CoveringBlocks(session.blocks, s.offset, static_cast<uint32_t>(end), path);
            if (path.empty()) return FailWith(session, "splice outside every block");
            // Header bytes hold the block's size and type, which must not be cut or pushed apart
            // by a splice.
            if (start < uint64_t(path.back()->offset) + kBlockHeaderBytes)
                return FailWith(session, "splice touches a block header");
        }
        // An insertion exactly between two children passes. A removal that overlaps a child is
        // refused, even when it would take out the whole child.
        for (const Block& c : path.back()->children)
            if (start < BlockEnd(c) && c.offset < end) return FailWith(session, "splice crosses a child block");
        const int64_t change = int64_t(s.bytes.size()) - int64_t(s.removed);
        // Splices in the same block add up: one that adds 12 bytes and one that removes 5 leave
        // it, and each block around it, 7 larger.
        for (const Block* b : path) out.totals[b->offset] += change;
        out.receiving[i] = path.back()->offset;
        out.receivingDepth[i] = static_cast<int>(path.size()) - 1;
    }
    return true;
}

// A stored offset whose bytes a splice removes or splits has nowhere to go.
bool SplicesSpareStoredOffsets(File& session, const std::vector<Splice>& list, const std::vector<IndexRef>& refs,
                               bool hasPointer) {
    std::vector<uint32_t> places;
    places.reserve(refs.size() + 1);
    if (hasPointer) places.push_back(static_cast<uint32_t>(kIndexPointerAt));
    for (const IndexRef& r : refs) places.push_back(r.at);
    // The record walk finds them in order already.
    if (!std::is_sorted(places.begin(), places.end())) std::sort(places.begin(), places.end());
    for (const Splice& s : list)
        if (TouchesStoredOffset(places, s)) return FailWith(session, "splice touches a stored block offset");
    return true;
}

// The new image, in order; insertedAt: where each splice's bytes begin in it.
std::vector<uint8_t> SplicedImage(const std::vector<uint8_t>& old, const std::vector<Splice>& list,
                                  std::vector<uint32_t>& insertedAt) {
    size_t inserted = 0;
    for (const Splice& s : list) inserted += s.bytes.size();
    std::vector<uint8_t> image;
    image.reserve(old.size() + kImageSlack + inserted);
    insertedAt.resize(list.size());
    size_t cursor = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        image.insert(image.end(), old.begin() + cursor, old.begin() + list[i].offset);
        insertedAt[i] = static_cast<uint32_t>(image.size());
        image.insert(image.end(), list[i].bytes.begin(), list[i].bytes.end());
        cursor = list[i].offset + list[i].removed;
    }
    image.insert(image.end(), old.begin() + cursor, old.end());
    return image;
}

// The grown blocks' size fields, the index pointer and every stored offset,
// written into the new image; newSizes: block offset (old) -> new size.
bool PatchSizesAndOffsets(File& session, std::vector<uint8_t>& image, const FlatTree& oldFlat,
                          const Landing& landing, const OffsetShift& shift, const std::vector<IndexRef>& refs,
                          bool hasPointer, uint32_t oldPointer, std::map<uint32_t, uint32_t>& newSizes) {
    for (const auto& [offset, change] : landing.totals) {
        // Computed in 64 bits, so that a shrinking block shows up as a small or negative number
        // instead of wrapping.
        const int64_t size = int64_t(oldFlat.Find(offset)->size) + change;
        if (size < kMinBlockSize || size > kMaxBlockSizeField)
            return FailWith(session, "a block size would go out of range");
        newSizes[offset] = static_cast<uint32_t>(size);
        // A block that receives bytes starts before them, so its header moves only by the splices
        // ahead of it.
        PutU32(image, shift(offset) + 3, static_cast<uint32_t>(size));
    }
    if (hasPointer) PutU32(image, kIndexPointerAt, shift(oldPointer));
    // Both the place and the value move: the field may have shifted inside the image, and so may
    // the block it names.
    for (const IndexRef& r : refs) PutU32(image, shift(r.at), shift(r.target));
    return true;
}

// The index block re-read from the new image in the moved tree's slot.
bool ReparseIndex(File& session, const std::vector<uint8_t>& image, bool hadIndex, uint32_t newPointer,
                  TreeMove& move) {
    std::vector<Block>& tree = move.tree;
    // The tree already carries new offsets here, so the shifted pointer is the right key.
    auto it = std::lower_bound(tree.begin(), tree.end(), newPointer,
                               [](const Block& b, uint32_t o) { return b.offset < o; });
    Block reparsed;
    // An edit therefore needs a session whose pointer reached a top-level index block before the
    // change.
    if (!hadIndex || it == tree.end() || it->offset != newPointer ||
        !ParseBlockAt(image, newPointer, image.size(), reparsed, 0))
        return FailWith(session, "the index is not where the pointer says");
    if (reparsed.offset == kFirstBlockAt) reparsed.contentType = 0;
    move.indexSlot = static_cast<size_t>(it - tree.begin());
    // The old block goes to the move object before the slot is overwritten; with indexReplaced
    // set, the destructor can put it back.
    move.oldIndex = std::move(*it);
    move.indexReplaced = true;
    *it = std::move(reparsed);
    return true;
}

// The whole blocks in the inserted bytes join their receiving blocks; there
// must be exactly expectedBlocks of them.
bool JoinInsertedBlocks(File& session, const std::vector<uint8_t>& image, const std::vector<Splice>& list,
                        const Landing& landing, const std::vector<uint32_t>& insertedAt, const OffsetShift& shift,
                        int expectedBlocks, TreeMove& move) {
    int found = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].bytes.empty()) continue;
        // Looked up afresh for each splice, since children inserted for an earlier one may have
        // relocated blocks.
        Block* into = FindBlock(move.tree, shift(landing.receiving[i]));
        if (!into) return FailWith(session, "the edited block went missing");
        // Leaf types take inserted bytes as plain content, so blocks in them neither join the tree
        // nor count as found.
        if (IsLeafContentType(into->contentType)) continue;
        const uint64_t end = uint64_t(insertedAt[i]) + list[i].bytes.size();
        for (uint64_t pos = insertedAt[i]; pos < end;) {
            Block added;
            // Inserted bytes may hold plain data between blocks; where no block parses, the search
            // goes on one byte later.
            if (!ParseBlockAt(image, pos, end, added, landing.receivingDepth[i] + 1)) {
                ++pos;
                continue;
            }
            // Skips the whole block, so blocks nested in it are not counted separately:
            // expectedBlocks means the outermost ones.
            pos += kSizeFieldEnd + added.size;
            auto at = std::lower_bound(into->children.begin(), into->children.end(), added.offset,
                                       [](const Block& b, uint32_t o) { return b.offset < o; });
            move.added.emplace_back(into->offset, added.offset);
            into->children.insert(at, std::move(added));
            ++found;
        }
    }
    if (found != expectedBlocks) return FailWith(session, "the inserted blocks did not parse as blocks");
    return true;
}

// The moved tree must be the new image's, and every stored offset must still
// reach a block of its old content type.
bool EditKeepsTreeAndIndex(File& session, const std::vector<uint8_t>& image, FlatTree& flat,
                           const OffsetShift& shift, const std::vector<IndexRef>& refs,
                           const std::vector<uint16_t>& targetTypes, const TreeMove& move) {
    const std::vector<Block>& tree = move.tree;
    std::string detail;
    if (!CheckBlockTree(image, tree, 0, image.size(), detail))
        return FailWith(session, "the edited file is not the same tree (" + detail + ")");

    if (!IndexBlockIn(image, tree)) return FailWith(session, "the index is not where the pointer says");
    // The tree moved in place keeps its order and its blocks' addresses, so
    // unless blocks joined it (added, or children of the re-parsed index) the
    // old list with moved offsets is the new one, without walking it again.
    const bool sameBlocks =
        move.added.empty() && move.oldIndex.children.empty() && tree[move.indexSlot].children.empty();
    if (sameBlocks) {
        for (uint32_t& o : flat.offsets) o = shift(o);
    } else {
        flat = FlatTree(tree);
    }
    for (size_t i = 0; i < refs.size(); ++i) {
        // Reads the value from the new image instead of computing it, so this tests what was
        // actually written.
        const Block* target = flat.Find(ReadU32(image, shift(refs[i].at)));
        if (!target || target->contentType != targetTypes[i])
            return FailWith(session, "an index entry lost its block");
        if (refs[i].childType != 0 && !HasChildOfType(*target, refs[i].childType))
            return FailWith(session, "an index parent entry lost its child");
    }
    // Looking the references up again shows whether the edit gave the index more or fewer
    // recognisable offsets than were patched.
    if (IndexRefsIn(image, tree, flat).size() != refs.size())
        return FailWith(session, "the index has a different number of offsets after the edit");
    return true;
}

// Checks that need the old tree come first, then the new image is made, and the tree is moved
// last, so that an early refusal has nothing to undo.
bool ApplySplicesOnce(File& session, std::vector<Splice> splices, int expectedBlocks) {
    std::vector<Splice> list = std::move(splices);
    if (!SortSplices(session, list)) return false;
    Landing landing;
    if (!FindLandings(session, list, landing)) return false;

    const std::vector<uint8_t>& old = session.image;
    FlatTree oldFlat(session.blocks);
    const std::vector<IndexRef> refs = IndexRefsIn(old, session.blocks, oldFlat);
    const bool hasPointer = old.size() >= kIndexPointerEnd;
    const uint32_t oldPointer = hasPointer ? ReadU32(old, kIndexPointerAt) : 0;
    if (!SplicesSpareStoredOffsets(session, list, refs, hasPointer)) return false;

    std::vector<uint32_t> insertedAt;
    std::vector<uint8_t> image = SplicedImage(old, list, insertedAt);
    const OffsetShift shift(list);
    std::map<uint32_t, uint32_t> newSizes;
    if (!PatchSizesAndOffsets(session, image, oldFlat, landing, shift, refs, hasPointer, oldPointer, newSizes))
        return false;
    std::vector<uint16_t> targetTypes(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        const Block* target = oldFlat.Find(refs[i].target);
        // Types are noted while the tree still has its old offsets; afterwards the index block
        // itself is exchanged.
        if (!target) return FailWith(session, "an index entry lost its block");
        targetTypes[i] = target->contentType;
    }

    // From here on the tree is moved in place; any failure puts it back
    // before returning, and the session's image is only replaced at the end.
    const bool hadIndex = hasPointer && TopLevelIndexAt(session.blocks, oldPointer);
    TreeMove move(session.blocks, oldFlat, shift, newSizes);
    if (!ReparseIndex(session, image, hadIndex, shift(oldPointer), move)) return false;
    // With expectedBlocks at 0 the inserted bytes are not searched for blocks at all.
    if (expectedBlocks > 0 &&
        !JoinInsertedBlocks(session, image, list, landing, insertedAt, shift, expectedBlocks, move))
        return false;
    if (!EditKeepsTreeAndIndex(session, image, oldFlat, shift, refs, targetTypes, move)) return false;

    // Set only after the last check; until then each return lets the destructor restore the tree
    // to match the old image.
    move.committed = true;
    session.image.swap(image);
    return true;
}

}  // namespace

// One instance for the whole program, created on first use.
SpliceTotals& GetSpliceTotals() {
    static SpliceTotals totals;
    return totals;
}

// Wraps the edit with a timer. Refused edits count towards the totals too.
bool ApplySplices(File& session, std::vector<Splice> splices, int expectedBlocks) {
    const auto start = std::chrono::steady_clock::now();
    const bool applied = ApplySplicesOnce(session, std::move(splices), expectedBlocks);
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    SpliceTotals& totals = GetSpliceTotals();
    // Relaxed order is enough, since the counters are plain sums and no other data is published
    // through them.
    totals.calls.fetch_add(1, std::memory_order_relaxed);
    totals.nanoseconds.fetch_add(uint64_t(spent.count()), std::memory_order_relaxed);
    return applied;
}

}  // namespace Ptx
