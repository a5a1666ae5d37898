/*
 * Adds a track to a session by copying a donor track's records out of another session file. The
 * steps share one TrackCopy: they first read and check both files and build patched copies of the
 * records, with new IDs and with numbers that continue the session's own. The copies and the
 * raised counts are then planned as splices and applied in one edit. After that the new track is
 * renamed and entered in the index, both of which need the blocks in place. Each step relies on
 * fields set by the ones before it, so their order is fixed.
 */
#include "protools/PtxTrackAdd.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "protools/PtxSplice.h"
#include "protools/PtxTrackIndexRegistration.h"
#include "protools/PtxTrackListings.h"

namespace Ptx {

namespace {

// The random half: both high bytes odd and never 0, the low half even, so ID
// + 1 only sets the lowest bit.
constexpr uint32_t kIdHighMask = 0xFEFE;
constexpr uint32_t kIdHighSet = 0x0101;
// Masking and then adding puts the low half between 0x0100 and 0x80FE: always even, with an upper
// byte that is never 0.
constexpr uint32_t kIdLowMask = 0x7FFE;
constexpr uint32_t kIdLowAdd = 0x100;

// DrawTrackObjectId turns down an ID with the block marker among its bytes, so that no copy of the
// ID puts a marker byte into the image.
bool IdHoldsMarker(const ObjectId& id) { return std::find(id.begin(), id.end(), kBlockMarker) != id.end(); }

}  // namespace

// With keepDonorId the donor's ID is taken over or the call fails; no other ID is tried. Otherwise
// random candidates are drawn until one fits or kObjectIdAttempts runs out. id is written on
// success alone.
bool DrawTrackObjectId(File& session, const File& donor, const ObjectId& donorId, bool keepDonorId,
                       std::mt19937& rng, uint32_t stamp, ObjectId& id) {
    if (keepDonorId) {
        // ID + 1 has to be free as well, because the track record normally carries it.
        if (ImageContains(session, ObjectIdBytes(donorId)) || ImageContains(session, ObjectIdBytes(ObjectIdPlusOne(donorId))))
            return FailWith(session, "the session already has the donor's ID");
        id = donorId;
        return true;
    }
    for (int attempt = 0; attempt < kObjectIdAttempts; ++attempt) {
        // Two separate statements fix the order of the draws, so the same generator state and
        // stamp lead to the same candidates.
        const uint32_t a = static_cast<uint32_t>(rng());
        const uint32_t b = static_cast<uint32_t>(rng());
        std::vector<uint8_t> bytes;
        AppendU32(bytes, stamp);
        // For a = b = 0x1234 the high half is 0x1234 with both low bits set, 0x1335, and the low
        // half is 0x1234 + 0x100 = 0x1334, which gives 0x13351334.
        AppendU32(bytes, (((a & kIdHighMask) | kIdHighSet) << 16) | ((b & kIdLowMask) + kIdLowAdd));
        ObjectId candidate{};
        std::copy(bytes.begin(), bytes.end(), candidate.begin());
        const ObjectId plusOne = ObjectIdPlusOne(candidate);
        if (IdHoldsMarker(candidate) || IdHoldsMarker(plusOne)) continue;
        const std::vector<uint8_t> idBytes = ObjectIdBytes(candidate), plusOneBytes = ObjectIdBytes(plusOne);
        // The donor is searched too. RewriteSubtreeCopy accepts any reference equal to the new ID
        // as the track itself, so an ID that names some other donor object would be misread there.
        if (ImageContains(session, idBytes) || ImageContains(session, plusOneBytes) || ImageContains(donor, idBytes) ||
            ImageContains(donor, plusOneBytes))
            continue;
        id = candidate;
        return true;
    }
    return FailWith(session, "no free object ID");
}


namespace {

constexpr size_t kTailFormMinChildren = 5;
// In the tail form the owner is third from the end: with five children it is child 2, followed by
// a part at 3 and the tail at 4.
constexpr size_t kOwnerFromLastInTail = 3;
constexpr uint32_t kTailFlagAfterLastChild = 4;

// One track view record, positions relative to the copy's start.
bool RewriteOneTrackView(const Block& record, uint32_t base, std::vector<uint8_t>& copy, bool audio, uint32_t o,
                         uint32_t g) {
    const std::vector<Block>& kids = record.children;
    // The record comes from the donor's tree while the edits go to the copy, so base is taken off
    // each position. With the subtree at 5000, a record that ends at 5300 ends at 300 in the copy.
    const uint64_t end = BlockEnd(record) - base;
    // The value kids.size() stands for "none found yet"; a second owner makes the record ambiguous
    // and fails it.
    size_t owner = kids.size();
    for (size_t i = 0; i < kids.size(); ++i) {
        if (kids[i].contentType != kTrackViewOwnerType) continue;
        if (owner != kids.size()) return false;
        owner = i;
    }
    // An empty child list already stops at the first condition, so kids[0] is not read then.
    if (owner == kids.size() || kids[0].contentType != kTrackViewPartType) return false;
    // The gap of exactly four bytes between the owner and the next part is the playlist number
    // read below.
    if (owner + 1 >= kids.size() || kids[owner + 1].contentType != kTrackViewPartType ||
        kids[owner + 1].offset != BlockEnd(kids[owner]) + 4)
        return false;
    const bool tail = kids.size() >= kTailFormMinChildren && kids.back().contentType == kTrackViewTailType &&
                      owner == kids.size() - kOwnerFromLastInTail;
    // A folder's record may have either form; an audio track's must have the tail.
    if (audio && !tail) return false;
    const uint64_t playlistAt = BlockEnd(kids[owner]) - base;
    // The record stores the playlist's ordinal plus one. For donor playlist 2 it must hold 3, and
    // if the session has 7 playlists, 8 is written in its place.
    if (ReadU32(copy, playlistAt) != o + 1) return false;
    const uint64_t flagAt = BlockEnd(kids[0]) - base;
    if (flagAt >= end || copy[flagAt] > 1) return false;
    uint64_t tailFlagAt = 0;
    if (tail) {
        tailFlagAt = BlockEnd(kids.back()) - base + kTailFlagAfterLastChild;
        if (tailFlagAt + 4 > end || ReadU32(copy, tailFlagAt) > 1) return false;
    }
    // Writing starts after the last check, so a false return leaves the copy as it was.
    PutU32(copy, playlistAt, g + 1);
    copy[flagAt] = 0;
    if (tail) PutU32(copy, tailFlagAt, 0);
    return true;
}

}  // namespace

// Expects exactly one track view record in the subtree. Positions come from the donor's tree, so
// the copy must still have the subtree's length and earlier edits may not insert or remove bytes.
// With two records the first has been rewritten by the time false is returned, so a failed copy
// has to be dropped.
bool RewriteTrackViewRecords(const Block& subtree, std::vector<uint8_t>& copy, bool audio, uint32_t o, uint32_t g) {
    if (copy.size() != BlockEnd(subtree) - subtree.offset) return false;
    int found = 0;
    bool passed = false;
    VisitBlocks(subtree.children, [&](const Block& b, int) {
        if (b.contentType != kTrackViewRecordType) return;
        if (++found == 1) passed = RewriteOneTrackView(b, subtree.offset, copy, audio, o, g);
    });
    return found == 1 && passed;
}

namespace {

constexpr uint32_t kListCountAt = 0;
constexpr size_t kEmptySubtreeListSize = 6;
// Both patterns are matched as ten-byte windows with a head and a tail; the bytes between them are
// free. F1 leaves two bytes after its four-byte head, which is where the colour goes.
constexpr size_t kFolderColourBytes = 10;
constexpr uint8_t kFolderF1Head[] = {0xE0, 0x3F, 0x00, 0x00};
constexpr uint8_t kFolderF1Tail[] = {0x01, 0x00, 0x09, 0x3D};
constexpr uint8_t kFolderF2Head[] = {0x37, 0x20, 0x00};
constexpr uint8_t kFolderF2Tail[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x5C};
// Position 6 lies inside the F2 tail, where a match requires 0. Once it is set to 1 the window no
// longer matches, so the same copy cannot be coloured twice.
constexpr size_t kFolderF2SetAt = 6;
// Two 32-bit track record ordinals, each followed by a 16-bit mark: 4 + 2 + 4 + 2 bytes.
constexpr uint32_t kOwnershipBytes = 12;
constexpr uint16_t kOwnershipOne = 1;
constexpr uint16_t kOwnershipEnd = 0xFFFF;
constexpr int kFolderNameCopies = 5;
constexpr int kAudioNameCopies = 6;  // plus one per channel
constexpr size_t kReportMaxBytes = 255;

// A field that would run past the block's end counts as a mismatch and is not read.
bool BodyU32Is(const File& f, const Block& b, uint32_t k, uint64_t value) {
    if (uint64_t(BodyAt(b, k)) + 4 > BlockEnd(b)) return false;
    return ReadU32(f.image, BodyAt(b, k)) == value;
}

// Searches the block's whole extent, nested blocks included, so a match inside a child counts as
// well.
bool BlockHolds(const File& f, const Block& b, const std::vector<uint8_t>& bytes) {
    const auto from = f.image.begin() + b.offset, to = f.image.begin() + static_cast<std::ptrdiff_t>(BlockEnd(b));
    return std::search(from, to, bytes.begin(), bytes.end()) != to;
}

// The caller must make sure that kFolderColourBytes bytes are there from at on. The tail is lined
// up with the window's end, not with the head.
bool WindowIs(const std::vector<uint8_t>& bytes, size_t at, const uint8_t* head, size_t headBytes, const uint8_t* tail,
              size_t tailBytes) {
    return std::equal(head, head + headBytes, bytes.begin() + at) &&
           std::equal(tail, tail + tailBytes, bytes.begin() + at + kFolderColourBytes - tailBytes);
}

// F2 gets its seventh byte set to 1, F1 the colour; each exactly once.
bool SetFolderColour(std::vector<uint8_t>& copy, uint16_t colour) {
    int f1 = 0, f2 = 0;
    // The bound is written as a sum, so a copy shorter than ten bytes makes no pass instead of
    // wrapping below zero.
    for (size_t at = 0; at + kFolderColourBytes <= copy.size(); ++at) {
        if (WindowIs(copy, at, kFolderF2Head, sizeof kFolderF2Head, kFolderF2Tail, sizeof kFolderF2Tail)) {
            copy[at + kFolderF2SetAt] = 0x01;
            ++f2;
        } else if (WindowIs(copy, at, kFolderF1Head, sizeof kFolderF1Head, kFolderF1Tail, sizeof kFolderF1Tail)) {
            PutU16(copy, at + sizeof kFolderF1Head, colour);
            ++f1;
        }
    }
    // The bytes are already changed when a wrong number of matches shows up here, so the caller
    // must give up the copy on false.
    return f1 == 1 && f2 == 1;
}

// The ten pool numbers at position, when they run v, v + 1, ... v + 9.
bool PoolNumbersConsecutive(const std::vector<uint8_t>& image, uint32_t position) {
    // Reads 4 * kElementPoolNumbers bytes without a bounds check; the position has to come from
    // ElementPoolNumbersAt. The run matters because RewriteSubtreeCopy replaces the numbers by
    // another consecutive run.
    const uint32_t first = ReadU32(image, position);
    for (int i = 1; i < kElementPoolNumbers; ++i)
        if (ReadU32(image, position + 4 * i) != first + uint32_t(i)) return false;
    return true;
}

// What one track addition reads and builds on its way, step by step.
struct TrackCopy {
    File& session;
    const File& donor;
    const std::string& donorTrackName;
    const std::string& newName;
    bool hasColour = false;
    int16_t colour = 0;
    // The two track lists and the donor track.
    std::vector<SessionTrackEntry> tracks, donorTracks;
    // The block pointers into the session hold until the first ApplySplices. Those into the donor
    // last longer, because the donor is const here and is not edited.
    const Block* trackList = nullptr;
    const Block* donorList = nullptr;
    // Index of the donor track in donorTracks, which is also its row number in each of the donor
    // list's two sets of rows.
    size_t d = 0;
    uint32_t n = 0, nd = 0;
    bool folder = false;
    ObjectId donorId{}, id{}, recordId{};
    std::vector<uint8_t> donorIdBytes, idBytes;
    // The entry and the two rows.
    std::vector<uint8_t> entry, rows[2];
    const Block* donorRowOne = nullptr;
    const Block* donorRowTwo = nullptr;
    // Channels and the track record.
    const Block* channels = nullptr;
    const Block* records = nullptr;
    const Block* donorChannels = nullptr;
    const Block* donorRecords = nullptr;
    // c is the session's channel record count before the addition and so the number of the first
    // new lane; h is the count of new lanes and stays 0 for a folder.
    uint32_t c = 0, h = 0;
    const Block* donorRecord = nullptr;
    std::vector<uint8_t> recordCopy, channelCopy;
    std::vector<const Block*> donorChannelRecords;
    // Track record count, playlist, subtree.
    uint32_t t = 0, g = 0;
    const Block* playlists = nullptr;
    const Block* donorPlaylists = nullptr;
    const Block* donorPlaylist = nullptr;
    std::vector<uint8_t> playlistCopy;
    const Block* subtrees = nullptr;
    const Block* donorSubtree = nullptr;
    std::vector<uint8_t> subtreeCopy;
    // Highest element pool number found in the session; the copy's numbers start one above it.
    uint32_t highestPool = 0;

    TrackCopy(File& s, const File& dn, const std::string& donorName, const std::string& name)
        : session(s), donor(dn), donorTrackName(donorName), newName(name) {}
    bool Fail(const std::string& message) { return FailWith(session, message); }
};

// Steps 1-6: names, the two track lists, the donor track and the new ID.
bool FindDonorTrack(TrackCopy& x, std::mt19937& rng, uint32_t stamp, bool keepDonorId) {
    if (x.newName.empty() || x.newName.size() > kMaxTrackNameBytes) return x.Fail("bad name");
    x.trackList = TopBlockOfType(x.session, kTrackListType);
    if (!x.trackList || !ReadTrackList(x.session, *x.trackList, x.tracks))
        return x.Fail("the session's track list is not as expected");
    x.donorList = TopBlockOfType(x.donor, kTrackListType);
    if (!x.donorList || !ReadTrackList(x.donor, *x.donorList, x.donorTracks))
        return x.Fail("the donor's track list is not as expected");
    for (const SessionTrackEntry& e : x.tracks)
        if (e.name == x.newName) return x.Fail("the session already has a track called " + x.newName);
    x.d = x.donorTracks.size();
    for (size_t i = 0; i < x.donorTracks.size(); ++i) {
        if (x.donorTracks[i].name != x.donorTrackName) continue;
        // Later steps find the donor's records by this name, so two tracks sharing it could not be
        // told apart.
        if (x.d != x.donorTracks.size()) return x.Fail("two donor tracks of that name");
        x.d = i;
    }
    if (x.d == x.donorTracks.size()) return x.Fail("no such donor track");
    const SessionTrackEntry& donorEntry = x.donorTracks[x.d];
    if (donorEntry.kind != kAudioTrackKind && donorEntry.kind != kBasicFolderKind)
        return x.Fail("the donor track is neither an audio track nor a basic folder");
    x.folder = donorEntry.kind == kBasicFolderKind;
    x.n = static_cast<uint32_t>(x.tracks.size());
    x.nd = static_cast<uint32_t>(x.donorTracks.size());
    // The ID follows its four-byte tag.
    x.donorId = ReadObjectId(x.donor, donorEntry.idTag + 4);
    if (!DrawTrackObjectId(x.session, x.donor, x.donorId, keepDonorId, rng, stamp, x.id)) return false;
    // The track record's ID: ID + 1, or as far above ID as the donor's is.
    x.recordId = ObjectIdPlusOne(x.id);
    x.donorIdBytes = ObjectIdBytes(x.donorId);
    x.idBytes = ObjectIdBytes(x.id);
    return true;
}

// Steps 7-8: the entry and the two rows.
bool CopyTrackListRows(TrackCopy& x) {
    const SessionTrackEntry& donorEntry = x.donorTracks[x.d];
    x.entry.assign(x.donor.image.begin() + donorEntry.start, x.donor.image.begin() + donorEntry.end);
    std::copy(x.id.begin(), x.id.end(), x.entry.begin() + (donorEntry.idTag - donorEntry.start + 4));
    // The entry's 16-bit number comes after the four-byte tag and the eight-byte ID, hence + 12.
    // It counts from 1, so the new last track gets n + 1.
    PutU16(x.entry, donorEntry.idTag - donorEntry.start + 12, static_cast<uint16_t>(x.n + 1));
    // The list holds all first rows and then all second rows in the same order. With 5 donor
    // tracks, track 2 has children 2 and 7; the name check below confirms that both belong to it.
    x.donorRowOne = &x.donorList->children[x.d];
    x.donorRowTwo = &x.donorList->children[x.nd + x.d];
    for (int r = 0; r < 2; ++r) {
        const Block& row = r == 0 ? *x.donorRowOne : *x.donorRowTwo;
        if (ReadBlockString(x.donor, row, kTrackRowNameAt) != x.donorTrackName)
            return x.Fail("the donor's track list entries are not in row order");
        x.rows[r] = CopyBlockBytes(x.donor, row);
    }
    for (std::vector<uint8_t>& row : x.rows) {
        // IDs have one fixed size, so the replacement keeps the row's length. Any count other than
        // two means the row is not laid out as assumed.
        if (ReplaceAllBytes(row, x.donorIdBytes, x.idBytes) != 2) return x.Fail("donor 0x251A IDs not as expected");
        if (x.hasColour) PutU16(row, row.size() - 2, static_cast<uint16_t>(x.colour));
    }
    return true;
}

// Steps 9-10: channels and the track record; a folder has neither.
bool CopyTrackRecordAndChannels(TrackCopy& x) {
    x.channels = TopBlockOfType(x.session, kChannelListType);
    x.records = TopBlockOfType(x.session, kTrackRecordListType);
    x.donorChannels = TopBlockOfType(x.donor, kChannelListType);
    x.donorRecords = TopBlockOfType(x.donor, kTrackRecordListType);
    if (!x.channels || !x.records || !x.donorChannels || !x.donorRecords)
        return x.Fail("no channel or track record list");
    x.c = static_cast<uint32_t>(CountChildren(*x.channels, kChannelRecordType));
    // The stored count must agree with the tree, since both the new count and the new lane numbers
    // are worked out from it.
    if (!BodyU32Is(x.session, *x.channels, kListCountAt, x.c)) return x.Fail("the session's lane count disagrees");
    // The folder leaves here and not earlier because the later steps still read x.records and the
    // counts.
    if (x.folder) return true;
    for (const Block& r : x.donorRecords->children)
        if (r.contentType == kTrackRecordType && ReadBlockString(x.donor, r, 0) == x.donorTrackName) x.donorRecord = &r;
    if (!x.donorRecord) return x.Fail("no donor track record");
    x.recordCopy = CopyBlockBytes(x.donor, *x.donorRecord);
    TrackRecordLayout layout;
    if (!ReadTrackRecordLayout(x.recordCopy, ObjectIdPlusOne(x.donorId), layout))
        return x.Fail("donor track record not as expected");
    std::vector<int> ordinals;
    int ordinal = 0;
    // Lane numbers in the track record count channel records alone, so children of other types do
    // not raise the ordinal.
    for (const Block& ch : x.donorChannels->children) {
        if (ch.contentType != kChannelRecordType) continue;
        if (ReadBlockString(x.donor, ch, kChannelRecordNameAt) == x.donorTrackName) {
            if (!ch.children.empty()) return x.Fail("the donor track is not empty");
            const std::vector<uint8_t> bytes = CopyBlockBytes(x.donor, ch);
            x.channelCopy.insert(x.channelCopy.end(), bytes.begin(), bytes.end());
            x.donorChannelRecords.push_back(&ch);
            ordinals.push_back(ordinal);
        }
        ++ordinal;
    }
    std::set<uint32_t> numbers;
    for (uint32_t at : layout.u16Numbers) numbers.insert(ReadU16(x.recordCopy, at));
    for (uint32_t at : layout.u32Numbers) numbers.insert(ReadU32(x.recordCopy, at));
    const size_t h = ordinals.size();
    // Proves that the record names exactly the lanes found. Lanes 4 and 5 need two distinct
    // numbers, lowest 4 and highest 5, and 5 - 4 + 1 = 2 shows that there is no gap between them.
    if (h == 0 || numbers.size() != h || *numbers.begin() != uint32_t(ordinals.front()) ||
        *numbers.rbegin() != uint32_t(ordinals.back()) || size_t(ordinals.back() - ordinals.front() + 1) != h)
        return x.Fail("donor lanes disagree with its record");
    x.h = static_cast<uint32_t>(h);
    const uint32_t f = static_cast<uint32_t>(ordinals.front());
    for (uint32_t at : layout.u16Numbers) {
        // Moves the lane numbers from the donor's run to the end of the session's. With 10 lanes
        // in the session and a donor run that starts at 4, number 5 becomes 10 + 5 - 4 = 11. A
        // result over 0xFFFF does not fit the 16-bit field.
        const uint64_t v = uint64_t(x.c) + ReadU16(x.recordCopy, at) - f;
        if (v > 0xFFFF) return x.Fail("too many lanes");
        PutU16(x.recordCopy, at, static_cast<uint16_t>(v));
    }
    for (uint32_t at : layout.u32Numbers) PutU32(x.recordCopy, at, x.c + ReadU32(x.recordCopy, at) - f);
    // The record keeps the donor's relation between the two IDs.
    x.recordId = ObjectIdPlus(x.id, layout.idDelta);
    // A distance of 1 gives the ID + 1 that DrawTrackObjectId has already looked for in the
    // session. Any other distance gives an ID not yet checked, so it is tested here.
    if (layout.idDelta != 1 && (std::find(x.recordId.begin(), x.recordId.end(), kBlockMarker) != x.recordId.end() ||
                                ImageContains(x.session, ObjectIdBytes(x.recordId))))
        return x.Fail("no free object ID");
    std::copy(x.recordId.begin(), x.recordId.end(), x.recordCopy.begin() + layout.idAt);
    return true;
}

// Steps 11-13: the track record count, the playlist and the subtree.
bool CopyPlaylistAndSubtree(TrackCopy& x) {
    x.t = static_cast<uint32_t>(CountChildren(*x.records, kTrackRecordType));
    if (!BodyU32Is(x.session, *x.records, kListCountAt, x.t))
        return x.Fail("the session's track record count disagrees");
    x.playlists = TopBlockOfType(x.session, kPlaylistListType);
    x.donorPlaylists = TopBlockOfType(x.donor, kPlaylistListType);
    if (!x.playlists || !x.donorPlaylists) return x.Fail("no playlist list");
    for (const Block& p : x.donorPlaylists->children)
        if (p.contentType == kPlaylistType && ReadBlockString(x.donor, p, kPlaylistNameAt) == x.donorTrackName)
            x.donorPlaylist = &p;
    x.g = static_cast<uint32_t>(CountChildren(*x.playlists, kPlaylistType));
    // An empty list must also have the expected size, since the insert position in
    // PlanTrackSplices assumes that nothing else is in it.
    const bool playlistsHold =
        x.g > 0 || (x.playlists->children.empty() && x.playlists->size == kEmptyPlaylistListSize);
    if (!x.donorPlaylist || !BodyU32Is(x.session, *x.playlists, kPlaylistCountAt, x.g) || !playlistsHold)
        return x.Fail("playlist list not as expected");
    x.playlistCopy = CopyBlockBytes(x.donor, *x.donorPlaylist);
    if (ReplaceAllBytes(x.playlistCopy, x.donorIdBytes, x.idBytes) != 1)
        return x.Fail("donor playlist ID not as expected");
    x.subtrees = TopBlockOfType(x.session, kTrackSubtreeListType);
    const Block* donorSubtrees = TopBlockOfType(x.donor, kTrackSubtreeListType);
    // This list counts children of every type, unlike the channel, record and playlist lists,
    // which count one type each.
    if (!x.subtrees || !donorSubtrees || !BodyU32Is(x.session, *x.subtrees, kListCountAt, x.subtrees->children.size()) ||
        (x.subtrees->children.empty() && x.subtrees->size != kEmptySubtreeListSize))
        return x.Fail("track subtree list not as expected");
    for (const Block& s : donorSubtrees->children) {
        // The subtree is recognised by the donor track's ID in its bytes, not by a name; a second
        // one that holds the ID is an error.
        if (s.contentType != (x.folder ? kFolderSubtreeType : kAudioSubtreeType) ||
            !BlockHolds(x.donor, s, x.donorIdBytes))
            continue;
        if (x.donorSubtree) return x.Fail("two donor subtrees");
        x.donorSubtree = &s;
    }
    if (!x.donorSubtree) return x.Fail("no donor track subtree");
    x.subtreeCopy = CopyBlockBytes(x.donor, *x.donorSubtree);
    if (ReplaceAllBytes(x.subtreeCopy, x.donorIdBytes, x.idBytes) != 3)
        return x.Fail("donor subtree IDs not as expected");
    return true;
}

// Steps 14-19: the subtree copy's colour, references, pools, ownership and
// track view.
bool RewriteSubtreeCopy(TrackCopy& x) {
    std::vector<uint8_t>& copy = x.subtreeCopy;
    if (x.hasColour) {
        if (!x.folder && SetTrackColour(copy, static_cast<uint16_t>(x.colour)) != 1)
            return x.Fail("donor track colour not found");
        if (x.folder && !SetFolderColour(copy, static_cast<uint16_t>(x.colour)))
            return x.Fail("donor folder colour not found");
    }
    const std::vector<uint8_t> recordIdBytes = ObjectIdBytes(x.recordId);
    // Each tag followed by an ID is a reference that must resolve in the session: to the new
    // track, to its record or to something already there. This has to run after the donor's ID has
    // been replaced, or the track's references to itself would fail. Steps of one byte find tags
    // at any alignment.
    for (size_t at = 0; at + 12 <= copy.size(); ++at) {
        if (ReadU32(copy, at) != kObjectIdTag) continue;
        const std::vector<uint8_t> ref(copy.begin() + at + 4, copy.begin() + at + 12);
        if (ref != x.idBytes && ref != recordIdBytes && !ImageContains(x.session, ref))
            return x.Fail("the donor track uses an object this session lacks (its output?)");
    }
    // The visit is not cut short, so after a bad pool the flag makes the remaining calls return at
    // once.
    bool poolsHold = true;
    VisitBlocks(x.session.blocks, [&](const Block& b, int) {
        uint32_t at = 0;
        if (b.contentType != kElementPoolType || !poolsHold || !ElementPoolCarriesNumbers(b)) return;
        if (!ElementPoolNumbersAt(x.session.image, b, at)) {
            poolsHold = false;
            return;
        }
        for (int i = 0; i < kElementPoolNumbers; ++i)
            x.highestPool = std::max(x.highestPool, ReadU32(x.session.image, at + 4 * i));
    });
    if (!poolsHold) return x.Fail("an element pool is not where expected");
    int donorPools = 0;
    const Block& subtree = *x.donorSubtree;
    VisitBlocks(subtree.children, [&](const Block& b, int) {
        uint32_t at = 0;
        if (b.contentType != kElementPoolType) return;
        if (!ElementPoolNumbersAt(x.donor.image, b, at) || !PoolNumbersConsecutive(x.donor.image, at)) {
            // Far below zero, so that a good pool visited after this one does not bring the count
            // back to 1.
            donorPools = -1000;
            return;
        }
        // With 240 as the session's highest number the copy gets 241, 242 and so on. The position
        // is the donor's, made relative to the subtree's start.
        for (int i = 0; i < kElementPoolNumbers; ++i)
            PutU32(copy, at - subtree.offset + 4 * i, x.highestPool + 1 + uint32_t(i));
        ++donorPools;
    });
    if (donorPools != (x.folder ? 0 : 1)) return x.Fail("donor element pool not as expected");
    const int o = ChildOrdinal(*x.donorPlaylists, kPlaylistType, x.donorPlaylist);
    if (subtree.children.empty() || o < 0) return x.Fail("donor playlist not as expected");
    if (!x.folder) {
        const uint32_t k = static_cast<uint32_t>(ChildOrdinal(*x.donorRecords, kTrackRecordType, x.donorRecord));
        const uint64_t e = BlockEnd(subtree.children[0]) - subtree.offset;
        // The ownership bytes directly follow the subtree's first child and must name the donor's
        // track record twice. Checking the whole pattern first keeps the two writes below from
        // landing on other data.
        if (e + kOwnershipBytes > copy.size() || ReadU32(copy, e) != k || ReadU16(copy, e + 4) != kOwnershipOne ||
            ReadU32(copy, e + 6) != k || ReadU16(copy, e + 10) != kOwnershipEnd)
            return x.Fail("donor playlist ownership not as expected");
        // The new track record goes behind the last one, so its ordinal equals the old record
        // count.
        PutU32(copy, e, x.t);
        PutU32(copy, e + 6, x.t);
    }
    // The edits so far kept the copy's length, which this call requires.
    if (!RewriteTrackViewRecords(subtree, copy, !x.folder, static_cast<uint32_t>(o), x.g))
        return x.Fail("donor track view record not as expected");
    return true;
}

uint32_t AfterLastChild(const Block& list, uint16_t type) {
    const Block* last = NthLastChild(list, type, 0);
    return last ? static_cast<uint32_t>(BlockEnd(*last)) : ChildInsertPoint(list);
}

// Step 20: the splices of the track's own records.
void PlanTrackSplices(TrackCopy& x, TrackAddition& add) {
    // All offsets here refer to the image before the edit. Nothing is moved yet; the splices go to
    // ApplySplices together with those that ExtendTrackListings adds.
    const Block& trackList = *x.trackList;
    const uint32_t n = x.n;
    std::vector<Splice>& splices = add.splices;
    const uint32_t a = ReadU32(x.session.image, BodyAt(trackList, kTrackListAFieldAt));
    // The track count is the four bytes at s + 23, so what follows it, the entries or an empty
    // list's second count, starts at s + 27.
    const uint32_t s = trackList.offset + 2 * a;
    PushReplaceU32(splices, s + 23, n + 1);
    if (n > 0) {
        // The entries end where the first row begins, so inserting there puts the new entry last.
        PushInsert(splices, trackList.children[0].offset, x.entry, trackList);
        Splice between;
        // Between the two sets of rows stands a second copy of the count. One splice replaces it
        // by the new first row and the raised count, which fixes their order. With 3 tracks it
        // sits behind child 2, and the new second row goes behind child 5.
        between.offset = static_cast<uint32_t>(BlockEnd(trackList.children[n - 1]));
        between.removed = 4;
        between.bytes = x.rows[0];
        AppendU32(between.bytes, n + 1);
        between.parent = trackList.offset;
        splices.push_back(std::move(between));
        PushInsert(splices, static_cast<uint32_t>(BlockEnd(trackList.children[2 * n - 1])), x.rows[1], trackList);
    } else {
        // Without tracks, the entry, both rows and the count all belong at one position, so they
        // are written as a single replacement of the old count.
        Splice all;
        all.offset = s + 27;
        all.removed = 4;
        all.bytes = x.entry;
        all.bytes.insert(all.bytes.end(), x.rows[0].begin(), x.rows[0].end());
        AppendU32(all.bytes, 1);
        all.bytes.insert(all.bytes.end(), x.rows[1].begin(), x.rows[1].end());
        all.parent = trackList.offset;
        splices.push_back(std::move(all));
    }
    // The two rows are blocks, the entry is not. newBlocks has to match what the splices insert,
    // or ApplySplices refuses the edit: a stereo track's own records make 2 + 1 + 2 + 1 + 1 = 7, a
    // folder's 4.
    add.newBlocks += 2;
    if (!x.folder) {
        PushReplaceU32(splices, BodyAt(*x.records, kListCountAt), x.t + 1);
        PushInsert(splices, AfterLastChild(*x.records, kTrackRecordType), x.recordCopy, *x.records);
        add.newBlocks += 1;
        PushReplaceU32(splices, BodyAt(*x.channels, kListCountAt), x.c + x.h);
        PushInsert(splices, AfterLastChild(*x.channels, kChannelRecordType), x.channelCopy, *x.channels);
        add.newBlocks += static_cast<int>(x.h);
    }
    PushReplaceU32(splices, BodyAt(*x.playlists, kPlaylistCountAt), x.g + 1);
    const Block* lastPlaylist = NthLastChild(*x.playlists, kPlaylistType, 0);
    // With no playlist the copy goes to the very end of the list block; CopyPlaylistAndSubtree has
    // made sure that the list has no children then.
    PushInsert(splices, static_cast<uint32_t>(lastPlaylist ? BlockEnd(*lastPlaylist) : BlockEnd(*x.playlists)),
               x.playlistCopy, *x.playlists);
    add.newBlocks += 1;
    const Block& subtrees = *x.subtrees;
    PushReplaceU32(splices, BodyAt(subtrees, kListCountAt), static_cast<uint32_t>(subtrees.children.size() + 1));
    PushInsert(splices,
               subtrees.children.empty() ? ChildInsertPoint(subtrees)
                                         : static_cast<uint32_t>(BlockEnd(subtrees.children.back())),
               x.subtreeCopy, subtrees);
    add.newBlocks += 1;
}

// Step 23: the copy takes its new name, wherever it carries the donor's.
bool RenameTrackCopy(TrackCopy& x) {
    // The session may already hold a track with the donor's name, whose records must keep it. So
    // each place where the name occurs is tested for belonging to the new track before it is
    // changed, and the number of hits must be exact.
    if (x.newName == x.donorTrackName) return true;
    File& session = x.session;
    std::vector<Splice> renames;
    // Looked up again, because x.channels points into the tree from before the edit.
    const Block* newChannels = TopBlockOfType(session, kChannelListType);
    std::set<uint32_t> newChannelOffsets;
    // The new channel records were inserted behind the last one, so they are the last h of their
    // type.
    for (uint32_t i = 0; i < x.h && newChannels; ++i)
        if (const Block* ch = NthLastChild(*newChannels, kChannelRecordType, i)) newChannelOffsets.insert(ch->offset);
    const std::vector<uint8_t> newNameBytes = LengthPrefixed(x.newName);
    const uint32_t nameBytes = static_cast<uint32_t>(4 + x.donorTrackName.size());
    const std::vector<uint8_t> tagAndId = TaggedObjectId(x.id);
    const std::vector<uint8_t> recordIdBytes = ObjectIdBytes(x.recordId);
    VisitBlocks(session.blocks, [&](const Block& b, int) {
        if (!TrackCopyContentTypes().count(b.contentType)) return;
        for (uint32_t at : FindNameInBlock(session, b, x.donorTrackName)) {
            bool ours = false;
            if (b.contentType == kTrackListType) {
                // The list holds every track's entry in one block, so finding the ID somewhere in
                // it proves nothing. The tag and ID must stand six bytes behind this very name:
                // for "Bass", 4 + 4 + 6 = 14 bytes after the name's length field.
                const uint64_t tagAt = uint64_t(at) + nameBytes + 6;
                ours = tagAt + tagAndId.size() <= BlockEnd(b) &&
                       std::equal(tagAndId.begin(), tagAndId.end(), session.image.begin() + tagAt);
            } else if (b.contentType == kChannelRecordType) {
                // Channel records are told apart by their place in the list, not by an ID.
                ours = newChannelOffsets.count(b.offset) > 0;
            } else if (b.contentType == kTrackRecordType) {
                // The track record is known by recordId, which may lie further from the track's ID
                // than 1.
                ours = BlockHolds(session, b, recordIdBytes);
            } else {
                ours = BlockHolds(session, b, x.idBytes);
            }
            if (ours) renames.push_back({at, nameBytes, newNameBytes, 0});
        }
    });
    // Five for a folder; for audio, 7 with one channel and 8 with two. Any other count means that
    // a copy of the name was missed or wrongly claimed.
    const size_t expected = x.folder ? kFolderNameCopies : x.h + kAudioNameCopies;
    if (renames.size() != expected)
        return x.Fail("the new track's name was found " + std::to_string(renames.size()) + " times, not " +
                      std::to_string(expected));
    // A longer or shorter name resizes blocks but adds none, hence 0.
    return ApplySplices(session, renames, 0);
}

// Step 24: the index learns of the new blocks.
bool RegisterTrackCopy(TrackCopy& x) {
    TrackRegistration registration;
    // These pointers belong to the donor's tree, which the session's edits leave alone, so they
    // still hold after two rounds of splices.
    registration.donor = {x.donorRowOne, x.donorRowTwo, x.donorRecord, x.donorPlaylist, x.donorSubtree,
                          x.donorChannelRecords};
    // The number of tracks before the addition, not the present one.
    registration.sessionTracks = x.n;
    return RegisterTrackInIndex(x.session, x.donor, registration);
}

// Step 25: one line on what was added.
std::string TrackReport(const TrackCopy& x, int newBlocks, size_t sizeBefore) {
    char idText[2 * kObjectIdBytes + 1] = {};
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator takes the extra element of idText.
    for (size_t i = 0; i < kObjectIdBytes; ++i) std::snprintf(idText + 2 * i, 3, "%02x", x.id[i]);
    char text[1024];
    std::snprintf(text, sizeof text, "added %s (%u ch, from %s), %u blocks, ID %s pool %u; %zu -> %zu bytes",
                  x.newName.c_str(), x.h, x.donorTrackName.c_str(), unsigned(newBlocks), idText, x.highestPool + 1,
                  sizeBefore, x.session.image.size());
    // Long names can make the line longer than this, so it is cut and then loses its end.
    return std::string(text).substr(0, kReportMaxBytes);
}

}  // namespace

// Up to ApplySplices the steps read and plan. A false from the rename or the registration comes
// after the first edit has gone in, so this call alone is not all or nothing; AddTrack runs it
// inside session.Transact.
bool AddTrackImpl(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
                  const std::string& folderName, bool hasColour, int16_t colour, std::mt19937& rng, uint32_t stamp,
                  bool keepDonorId, std::string* report) {
    TrackCopy x(session, donor, donorTrackName, newName);
    x.hasColour = hasColour;
    x.colour = colour;
    // The order matters: the steps run left to right and stop at the first failure, which has set
    // the session's error.
    if (!FindDonorTrack(x, rng, stamp, keepDonorId) || !CopyTrackListRows(x) || !CopyTrackRecordAndChannels(x) ||
        !CopyPlaylistAndSubtree(x) || !RewriteSubtreeCopy(x))
        return false;
    TrackAddition add;
    add.sessionTracks = x.tracks;
    add.donorTrackCount = x.nd;
    add.donorTrackIndex = static_cast<uint32_t>(x.d);
    add.newId = x.id;
    add.folderName = folderName;
    PlanTrackSplices(x, add);
    // Steps 21-22: the records that list every track, then one edit.
    if (!ExtendTrackListings(session, donor, add)) return false;
    const size_t sizeBefore = session.image.size();
    if (!ApplySplices(session, add.splices, add.newBlocks)) return false;
    if (!RenameTrackCopy(x) || !RegisterTrackCopy(x)) return false;
    if (report) *report = TrackReport(x, add.newBlocks, sizeBefore);
    return true;
}

// A null colour leaves the copied records with the donor's colour. The pointer is read inside the
// call and is not kept.
bool AddTrack(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
              const std::string& folderName, const int16_t* colour, std::mt19937& rng, uint32_t stamp,
              std::string* report, bool keepDonorId) {
    return session.Transact([&] {
        return AddTrackImpl(session, donor, donorTrackName, newName, folderName, colour != nullptr,
                            colour ? *colour : int16_t(0), rng, stamp, keepDonorId, report);
    });
}

}  // namespace Ptx
