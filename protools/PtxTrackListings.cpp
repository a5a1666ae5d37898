/*
 * Works out the splices that add one track to a session's folder table, <ALL> groups, marker
 * records and edit window rows. Each step finds its blocks, checks their layout and queues count
 * changes and insertions in the shared TrackAddition. The new track takes index n, the old track
 * count, so the group, marker and row checks insist on exactly n tracks being listed. Positions
 * come from the session image as it stands, so they all refer to bytes before any splice.
 */
#include "protools/PtxTrackListings.h"

#include <algorithm>
#include <set>

namespace Ptx {

namespace {

// Folder table: u32 T, then entries of 5 bytes, u32 42, the folder's ID,
// u32 m and m members of 5 bytes, u32 42 and the member's ID.
constexpr uint32_t kFolderTableEntriesAt = 4;
constexpr uint32_t kListingLeadBytes = 5;
constexpr uint32_t kFolderEntryTagAt = 5;
constexpr uint32_t kFolderEntryIdAt = 9;
constexpr uint32_t kFolderEntryCountAt = 17;
// 5 lead bytes, a 4-byte tag, an 8-byte ID and the 4-byte count make 21; a member has no count,
// hence 17.
constexpr uint32_t kFolderEntryHeadBytes = 21;
constexpr uint32_t kFolderMemberTagAt = 5;
constexpr uint32_t kFolderMemberIdAt = 9;
constexpr uint32_t kFolderMemberBytes = 17;

// "<ALL>" group: the name at body offset 0, the count at 16, u16 indices from 20.
constexpr uint32_t kGroupCountAt = 16;
constexpr uint32_t kGroupIndicesAt = 20;

// Marker record: u32 name length at body offset 6; with L the name length
// the per-track count sits at body offset 76 + L after a u32 0xFFFFFFFF.
constexpr uint32_t kMarkerNameLengthAt = 6;
constexpr uint32_t kMarkerCountAfterName = 76;
constexpr uint32_t kMarkerCountLeadMark = 0xFFFFFFFFu;
constexpr uint32_t kLastMarkerRowSize = 10;
constexpr uint8_t kLastMarkerRowBody[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};

constexpr uint32_t kEditRowKeyAt = 0;

std::vector<uint8_t> FolderMember(const ObjectId& id) {
    std::vector<uint8_t> out(kListingLeadBytes, 0);
    const std::vector<uint8_t> tagged = TaggedObjectId(id);
    out.insert(out.end(), tagged.begin(), tagged.end());
    return out;
}

// Where the folder's entry keeps its member count and where its members end.
struct FolderEntryPlace {
    bool found = false;
    uint32_t countAt = 0;
    uint32_t count = 0;
    uint32_t membersEnd = 0;
};

// Walks on after the wanted folder turns up, since entriesEnd, where a new entry would go, is
// known only after the last entry. Returns false when an entry or member overruns the block or
// lacks its tag; an absent folder just leaves place.found false.
bool WalkFolderTable(const File& session, const Block& table, const ObjectId& folderId,
                     std::set<ObjectId>& members, FolderEntryPlace& place, uint32_t& entriesEnd) {
    const std::vector<uint8_t>& im = session.image;
    const uint64_t end = BlockEnd(table);
    // 64-bit positions keep the sums below from wrapping, and the check before each read stops an
    // oversized count at the block's end.
    uint64_t e = BodyAt(table, kFolderTableEntriesAt);
    if (e > end) return false;
    const uint32_t entries = ReadU32(im, BodyAt(table, 0));
    for (uint32_t t = 0; t < entries; ++t) {
        if (e + kFolderEntryHeadBytes > end || ReadU32(im, e + kFolderEntryTagAt) != kObjectIdTag) return false;
        const ObjectId id = ReadObjectId(session, static_cast<uint32_t>(e + kFolderEntryIdAt));
        const uint32_t m = ReadU32(im, e + kFolderEntryCountAt);
        uint64_t member = e + kFolderEntryHeadBytes;
        for (uint32_t j = 0; j < m; ++j, member += kFolderMemberBytes) {
            if (member + kFolderMemberBytes > end || ReadU32(im, member + kFolderMemberTagAt) != kObjectIdTag)
                return false;
            if (id == folderId) members.insert(ReadObjectId(session, static_cast<uint32_t>(member + kFolderMemberIdAt)));
        }
        // member now stands just past the last member, or past the head when m is 0, so a new
        // member can go there in both cases.
        if (id == folderId) {
            place.found = true;
            place.countAt = static_cast<uint32_t>(e + kFolderEntryCountAt);
            place.count = m;
            place.membersEnd = static_cast<uint32_t>(member);
        }
        e = member;
    }
    entriesEnd = static_cast<uint32_t>(e);
    return true;
}

// An "<ALL>" group that lists 0 .. n-1 in order, with room for its count.
bool AllGroupListsEveryTrack(const File& session, const Block& group, uint32_t n) {
    // The count lies before the indices, so this one end test covers all the reads below. For n =
    // 3 the indices take body offsets 20 to 25.
    const uint64_t indicesEnd = uint64_t(BodyAt(group, kGroupIndicesAt)) + 2ull * n;
    if (indicesEnd > BlockEnd(group)) return false;
    if (ReadU32(session.image, BodyAt(group, kGroupCountAt)) != n) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (ReadU16(session.image, BodyAt(group, kGroupIndicesAt) + 2 * i) != i) return false;
    return true;
}

// The marker record's per-track count position s, when the record has the
// shape the extension expects for n tracks.
bool MarkerRecordHolds(const File& session, const Block& record, uint32_t n, uint32_t& s) {
    const std::vector<uint8_t>& im = session.image;
    if (n == 0) return false;
    if (uint64_t(BodyAt(record, kMarkerNameLengthAt)) + 4 > BlockEnd(record)) return false;
    const uint32_t nameLength = ReadU32(im, BodyAt(record, kMarkerNameLengthAt));
    if (nameLength > kMaxTrackNameBytes) return false;
    if (record.children.size() < n) return false;
    const uint64_t countAt = uint64_t(BodyAt(record, kMarkerCountAfterName)) + nameLength;
    const uint32_t firstChild = record.children.front().offset;
    // The count and one byte per track have to fit before the first child. The u32 right before
    // that child repeats the count and is checked below.
    if (firstChild < countAt + 4 + n) return false;
    if (ReadU32(im, countAt - 4) != kMarkerCountLeadMark || ReadU32(im, countAt) != n) return false;
    if (ReadU32(im, firstChild - 4) != n) return false;
    // The first n children have to be marker rows and none after them may be, so a row inserted
    // behind row n - 1 stays with the others.
    for (size_t i = 0; i < record.children.size(); ++i)
        if ((record.children[i].contentType == kMarkerRowType) != (i < n)) return false;
    // ExtendMarkerRecord copies this row for the new track, so it has to hold the fixed body. The
    // size is tested first so that the 8 compared bytes belong to the row.
    const Block& last = record.children[n - 1];
    if (last.size != kLastMarkerRowSize ||
        !std::equal(std::begin(kLastMarkerRowBody), std::end(kLastMarkerRowBody), im.begin() + BodyAt(last, 0)))
        return false;
    s = static_cast<uint32_t>(countAt);
    return true;
}

// Recognises a list by its shape: a head child, a u32 equal to k right behind it, then k rows.
// Children after row k are not examined.
bool IsEditWindowRowList(const File& file, const Block& b, uint32_t k) {
    if (b.contentType != kEditWindowRowListType || b.children.size() < uint64_t(k) + 1) return false;
    if (b.children[0].contentType != kRowListHeadType) return false;
    for (uint32_t i = 1; i <= k; ++i)
        if (b.children[i].contentType != kEditWindowRowType) return false;
    const uint64_t countAt = BlockEnd(b.children[0]);
    if (countAt + 4 > BlockEnd(b) || ReadU32(file.image, countAt) != k) return false;
    return k == 0 || b.children[1].offset == countAt + 4;
}

// enclosed stays true for everything below an enclosing block, at any depth. The pointers lead
// into the file's own block tree.
void CollectEditWindowRows(const File& file, const std::vector<Block>& blocks, uint32_t k, bool enclosed,
                           std::vector<std::pair<const Block*, bool>>& found) {
    for (const Block& b : blocks) {
        if (IsEditWindowRowList(file, b, k)) found.emplace_back(&b, enclosed);
        CollectEditWindowRows(file, b.children, k, enclosed || b.contentType == kEditWindowEnclosingType, found);
    }
}

// A row's key, or -1 when its body is too short to hold one.
int EditRowKey(const File& file, const Block& row) {
    if (uint64_t(BodyAt(row, kEditRowKeyAt)) + 2 > BlockEnd(row)) return -1;
    return ReadU16(file.image, BodyAt(row, kEditRowKeyAt));
}

}  // namespace

bool ExtendFolderTable(File& session, TrackAddition& add) {
    if (add.folderName.empty()) return true;
    const Block* table = TopBlockOfType(session, kFolderTableType);
    if (!table || !table->children.empty()) return FailWith(session, "folder table not as expected");
    const std::vector<SessionTrackEntry>& tracks = add.sessionTracks;
    size_t folder = tracks.size();
    // Searching from the end picks the last track of that name when several share it.
    for (size_t i = tracks.size(); i-- > 0;) {
        if (tracks[i].name == add.folderName) {
            folder = i;
            break;
        }
    }
    if (folder == tracks.size() ||
        (tracks[folder].kind != kOtherFolderKind && tracks[folder].kind != kBasicFolderKind))
        return FailWith(session, "no such folder");
    const ObjectId folderId = ReadObjectId(session, tracks[folder].idTag + 4);

    std::set<ObjectId> members;
    FolderEntryPlace place;
    uint32_t entriesEnd = 0;
    if (!WalkFolderTable(session, *table, folderId, members, place, entriesEnd))
        return FailWith(session, "folder table not as expected");
    // The new track goes last in the list, so everything behind the folder must already be its
    // member. Tracks A, F, x, y pass when x and y are both in F and fail when y is outside it.
    for (size_t i = folder + 1; i < tracks.size(); ++i)
        if (!members.count(ReadObjectId(session, tracks[i].idTag + 4)))
            return FailWith(session, "the folder is not the last thing in the session");

    const std::vector<uint8_t> member = FolderMember(add.newId);
    if (place.found) {
        PushReplaceU32(add.splices, place.countAt, place.count + 1);
        PushInsert(add.splices, place.membersEnd, member, *table);
    } else {
        // A folder without an entry gets here only when no track follows it. Its first entry is 21
        // + 17 = 38 bytes with a member count of 1, and the table's entry count goes up by one.
        std::vector<uint8_t> entry(kListingLeadBytes, 0);
        const std::vector<uint8_t> taggedFolder = TaggedObjectId(folderId);
        entry.insert(entry.end(), taggedFolder.begin(), taggedFolder.end());
        AppendU32(entry, 1);
        entry.insert(entry.end(), member.begin(), member.end());
        PushReplaceU32(add.splices, BodyAt(*table, 0), ReadU32(session.image, BodyAt(*table, 0)) + 1);
        PushInsert(add.splices, entriesEnd, entry, *table);
    }
    return true;
}

bool ExtendAllGroup(File& session, TrackAddition& add) {
    const uint32_t n = static_cast<uint32_t>(add.sessionTracks.size());
    // Counts the groups handled; -1 marks a bad one, and 0 at the end fails as well. The splices
    // stay in a local list until all groups pass, so a failure here adds nothing to add.
    int extended = 0;
    std::vector<Splice> splices;
    VisitBlocks(session.blocks, [&](const Block& group, int) {
        if (extended < 0 || group.contentType != kTrackGroupType) return;
        if (ReadBlockString(session, group, 0) != kAllGroupName) return;
        if (!AllGroupListsEveryTrack(session, group, n)) {
            extended = -1;
            return;
        }
        std::vector<uint8_t> index;
        AppendU16(index, static_cast<uint16_t>(n));
        PushReplaceU32(splices, BodyAt(group, kGroupCountAt), n + 1);
        PushInsert(splices, BodyAt(group, kGroupIndicesAt) + 2 * n, index, group);
        ++extended;
    });
    if (extended <= 0) return FailWith(session, "<ALL> group not as expected");
    add.splices.insert(add.splices.end(), splices.begin(), splices.end());
    return true;
}

bool ExtendMarkerRecord(File& session, TrackAddition& add) {
    const uint32_t n = static_cast<uint32_t>(add.sessionTracks.size());
    bool ok = true;
    std::vector<Splice> splices;
    int newBlocks = 0;
    VisitBlocks(session.blocks, [&](const Block& record, int) {
        if (!ok || record.contentType != kMarkerRecordType) return;
        uint32_t s = 0;
        if (!MarkerRecordHolds(session, record, n, s)) {
            ok = false;
            return;
        }
        const Block& lastRow = record.children[n - 1];
        // Four edits keep the record's lists in step: both counts become n + 1, a zero byte
        // follows the n per-track bytes, and a copy of the last row follows that row. With n = 3
        // the byte goes in at s + 7.
        PushReplaceU32(splices, s, n + 1);
        PushInsert(splices, s + 4 + n, {0}, record);
        PushReplaceU32(splices, record.children.front().offset - 4, n + 1);
        PushInsert(splices, static_cast<uint32_t>(BlockEnd(lastRow)), CopyBlockBytes(session, lastRow), record);
        ++newBlocks;
    });
    if (!ok) return FailWith(session, "a marker record is not as expected");
    add.splices.insert(add.splices.end(), splices.begin(), splices.end());
    add.newBlocks += newBlocks;
    return true;
}

std::vector<const Block*> FindEditWindowRows(const File& file, uint32_t k) {
    std::vector<std::pair<const Block*, bool>> found;
    CollectEditWindowRows(file, file.blocks, k, false, found);
    std::vector<const Block*> out;
    for (const auto& [list, enclosed] : found)
        if (found.size() == 1 || enclosed) out.push_back(list);
    return out;
}

bool ExtendEditWindowRows(File& session, const File& donor, TrackAddition& add) {
    const uint32_t n = static_cast<uint32_t>(add.sessionTracks.size());
    const uint32_t nd = add.donorTrackCount;
    const std::vector<const Block*> sessionLists = FindEditWindowRows(session, n);
    const std::vector<const Block*> donorLists = FindEditWindowRows(donor, nd);
    if (sessionLists.size() != 1 || donorLists.size() != 1) return FailWith(session, "edit window rows not as expected");
    const Block& list = *sessionLists.front();

    const Block* donorRow = nullptr;
    // Rows need not be in track order, so the donor row is found by its key and not by its
    // position.
    for (uint32_t i = 1; i <= nd; ++i)
        if (EditRowKey(donor, donorLists.front()->children[i]) == int(add.donorTrackIndex))
            donorRow = &donorLists.front()->children[i];
    std::set<int> keys;
    for (uint32_t i = 1; i <= n; ++i) keys.insert(EditRowKey(session, list.children[i]));
    // n different keys from 0 to n - 1 must be each number once. For n = 3, keys 2, 0, 1 pass; 0,
    // 1, 1 leave a set of two, and 0, 1, 3 end too high. A -1 from a short row fails the lower
    // bound.
    const bool keysHold = keys.size() == n && (n == 0 || (*keys.begin() >= 0 && *keys.rbegin() == int(n) - 1));
    if (!donorRow || !keysHold) return FailWith(session, "edit window row keys not as expected");

    std::vector<uint8_t> row = CopyBlockBytes(donor, *donorRow);
    // The copied bytes start with the block header, so the key lies behind it. It becomes n, which
    // no session row uses yet.
    PutU16(row, kBlockHeaderBytes + kEditRowKeyAt, static_cast<uint16_t>(n));
    const uint32_t headEnd = static_cast<uint32_t>(BlockEnd(list.children[0]));
    PushReplaceU32(add.splices, headEnd, n + 1);
    // Without rows, the new one goes right behind the 4-byte count that follows the head.
    PushInsert(add.splices, n > 0 ? static_cast<uint32_t>(BlockEnd(list.children[n])) : headEnd + 4, row, list);
    add.newBlocks += 1;
    return true;
}

// Splices from steps that passed stay in add when a later one fails, so add is complete only when
// this returns true.
bool ExtendTrackListings(File& session, const File& donor, TrackAddition& add) {
    return ExtendFolderTable(session, add) && ExtendAllGroup(session, add) && ExtendMarkerRecord(session, add) &&
           ExtendEditWindowRows(session, donor, add);
}

}  // namespace Ptx
