#include "protools/PtxTrackAdd.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "protools/PtxSplice.h"
#include "protools/PtxTrackIndex.h"
#include "protools/PtxTrackListings.h"

namespace Ptx {

namespace {

// The random half: both high bytes odd and never 0, the low half even, so ID
// + 1 only sets the lowest bit.
constexpr uint32_t kIdHighMask = 0xFEFE;
constexpr uint32_t kIdHighSet = 0x0101;
constexpr uint32_t kIdLowMask = 0x7FFE;
constexpr uint32_t kIdLowAdd = 0x100;

bool IdHoldsMarker(const ObjectId& id) { return std::find(id.begin(), id.end(), kBlockMarker) != id.end(); }

}  // namespace

bool DrawTrackObjectId(File& session, const File& donor, const ObjectId& donorId, bool keepDonorId,
                       std::mt19937& rng, uint32_t stamp, ObjectId& id) {
    if (keepDonorId) {
        if (ImageContains(session, ObjectIdBytes(donorId)) || ImageContains(session, ObjectIdBytes(ObjectIdPlusOne(donorId))))
            return FailWith(session, "the session already has the donor's ID");
        id = donorId;
        return true;
    }
    for (int attempt = 0; attempt < kObjectIdAttempts; ++attempt) {
        const uint32_t a = static_cast<uint32_t>(rng());
        const uint32_t b = static_cast<uint32_t>(rng());
        std::vector<uint8_t> bytes;
        AppendU32(bytes, stamp);
        AppendU32(bytes, (((a & kIdHighMask) | kIdHighSet) << 16) | ((b & kIdLowMask) + kIdLowAdd));
        ObjectId candidate{};
        std::copy(bytes.begin(), bytes.end(), candidate.begin());
        const ObjectId plusOne = ObjectIdPlusOne(candidate);
        if (IdHoldsMarker(candidate) || IdHoldsMarker(plusOne)) continue;
        const std::vector<uint8_t> idBytes = ObjectIdBytes(candidate), plusOneBytes = ObjectIdBytes(plusOne);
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
constexpr size_t kOwnerFromLastInTail = 3;
constexpr uint32_t kTailFlagAfterLastChild = 4;

// One track view record, positions relative to the copy's start.
bool RewriteOneTrackView(const Block& record, uint32_t base, std::vector<uint8_t>& copy, bool audio, uint32_t o,
                         uint32_t g) {
    const std::vector<Block>& kids = record.children;
    const uint64_t end = BlockEnd(record) - base;
    size_t owner = kids.size();
    for (size_t i = 0; i < kids.size(); ++i) {
        if (kids[i].contentType != kTrackViewOwnerType) continue;
        if (owner != kids.size()) return false;
        owner = i;
    }
    if (owner == kids.size() || kids[0].contentType != kTrackViewPartType) return false;
    if (owner + 1 >= kids.size() || kids[owner + 1].contentType != kTrackViewPartType ||
        kids[owner + 1].offset != BlockEnd(kids[owner]) + 4)
        return false;
    const bool tail = kids.size() >= kTailFormMinChildren && kids.back().contentType == kTrackViewTailType &&
                      owner == kids.size() - kOwnerFromLastInTail;
    if (audio && !tail) return false;
    const uint64_t playlistAt = BlockEnd(kids[owner]) - base;
    if (ReadU32(copy, playlistAt) != o + 1) return false;
    const uint64_t flagAt = BlockEnd(kids[0]) - base;
    if (flagAt >= end || copy[flagAt] > 1) return false;
    uint64_t tailFlagAt = 0;
    if (tail) {
        tailFlagAt = BlockEnd(kids.back()) - base + kTailFlagAfterLastChild;
        if (tailFlagAt + 4 > end || ReadU32(copy, tailFlagAt) > 1) return false;
    }
    PutU32(copy, playlistAt, g + 1);
    copy[flagAt] = 0;
    if (tail) PutU32(copy, tailFlagAt, 0);
    return true;
}

}  // namespace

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
constexpr size_t kFolderColourBytes = 10;
constexpr uint8_t kFolderF1Head[] = {0xE0, 0x3F, 0x00, 0x00};
constexpr uint8_t kFolderF1Tail[] = {0x01, 0x00, 0x09, 0x3D};
constexpr uint8_t kFolderF2Head[] = {0x37, 0x20, 0x00};
constexpr uint8_t kFolderF2Tail[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x5C};
constexpr size_t kFolderF2SetAt = 6;
constexpr uint32_t kOwnershipBytes = 12;
constexpr uint16_t kOwnershipOne = 1;
constexpr uint16_t kOwnershipEnd = 0xFFFF;
constexpr int kFolderNameCopies = 5;
constexpr int kAudioNameCopies = 6;  // plus one per channel
constexpr size_t kReportMaxBytes = 255;

bool BodyU32Is(const File& f, const Block& b, uint32_t k, uint64_t value) {
    if (uint64_t(BodyAt(b, k)) + 4 > BlockEnd(b)) return false;
    return ReadU32(f.image, BodyAt(b, k)) == value;
}

bool BlockHolds(const File& f, const Block& b, const std::vector<uint8_t>& bytes) {
    const auto from = f.image.begin() + b.offset, to = f.image.begin() + static_cast<std::ptrdiff_t>(BlockEnd(b));
    return std::search(from, to, bytes.begin(), bytes.end()) != to;
}

bool WindowIs(const std::vector<uint8_t>& bytes, size_t at, const uint8_t* head, size_t headBytes, const uint8_t* tail,
              size_t tailBytes) {
    return std::equal(head, head + headBytes, bytes.begin() + at) &&
           std::equal(tail, tail + tailBytes, bytes.begin() + at + kFolderColourBytes - tailBytes);
}

// F2 gets its seventh byte set to 1, F1 the colour; each exactly once.
bool SetFolderColour(std::vector<uint8_t>& copy, uint16_t colour) {
    int f1 = 0, f2 = 0;
    for (size_t at = 0; at + kFolderColourBytes <= copy.size(); ++at) {
        if (WindowIs(copy, at, kFolderF2Head, sizeof kFolderF2Head, kFolderF2Tail, sizeof kFolderF2Tail)) {
            copy[at + kFolderF2SetAt] = 0x01;
            ++f2;
        } else if (WindowIs(copy, at, kFolderF1Head, sizeof kFolderF1Head, kFolderF1Tail, sizeof kFolderF1Tail)) {
            PutU16(copy, at + sizeof kFolderF1Head, colour);
            ++f1;
        }
    }
    return f1 == 1 && f2 == 1;
}

// The ten pool numbers at position, when they run v, v + 1, ... v + 9.
bool PoolNumbersConsecutive(const std::vector<uint8_t>& image, uint32_t position) {
    const uint32_t first = ReadU32(image, position);
    for (int i = 1; i < kElementPoolNumbers; ++i)
        if (ReadU32(image, position + 4 * i) != first + uint32_t(i)) return false;
    return true;
}

}  // namespace

bool AddTrackImpl(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
                  const std::string& folderName, bool hasColour, int16_t colour, std::mt19937& rng, uint32_t stamp,
                  bool keepDonorId, std::string* report) {
    // 1-5: names, the two track lists, the donor track and its ID.
    if (newName.empty() || newName.size() > kMaxTrackNameBytes) return FailWith(session, "bad name");
    std::vector<SessionTrackEntry> tracks, donorTracks;
    const Block* trackList = TopBlockOfType(session, kTrackListType);
    if (!trackList || !ReadTrackList(session, *trackList, tracks))
        return FailWith(session, "the session's track list is not as expected");
    const Block* donorList = TopBlockOfType(donor, kTrackListType);
    if (!donorList || !ReadTrackList(donor, *donorList, donorTracks))
        return FailWith(session, "the donor's track list is not as expected");
    for (const SessionTrackEntry& e : tracks)
        if (e.name == newName) return FailWith(session, "the session already has a track called " + newName);
    size_t d = donorTracks.size();
    for (size_t i = 0; i < donorTracks.size(); ++i) {
        if (donorTracks[i].name != donorTrackName) continue;
        if (d != donorTracks.size()) return FailWith(session, "two donor tracks of that name");
        d = i;
    }
    if (d == donorTracks.size()) return FailWith(session, "no such donor track");
    const SessionTrackEntry& donorEntry = donorTracks[d];
    if (donorEntry.kind != kAudioTrackKind && donorEntry.kind != kBasicFolderKind)
        return FailWith(session, "the donor track is neither an audio track nor a basic folder");
    const bool folder = donorEntry.kind == kBasicFolderKind;
    const uint32_t n = static_cast<uint32_t>(tracks.size()), nd = static_cast<uint32_t>(donorTracks.size());
    const ObjectId donorId = ReadObjectId(donor, donorEntry.idTag + 4);
    const ObjectId donorIdPlusOne = ObjectIdPlusOne(donorId);
    ObjectId id{};
    if (!DrawTrackObjectId(session, donor, donorId, keepDonorId, rng, stamp, id)) return false;
    // The track record's ID: ID + 1, or as far above ID as the donor's is.
    ObjectId recordId = ObjectIdPlusOne(id);
    const std::vector<uint8_t> donorIdBytes = ObjectIdBytes(donorId), idBytes = ObjectIdBytes(id);

    // 7-8: the entry and the two rows.
    std::vector<uint8_t> entry(donor.image.begin() + donorEntry.start, donor.image.begin() + donorEntry.end);
    std::copy(id.begin(), id.end(), entry.begin() + (donorEntry.idTag - donorEntry.start + 4));
    PutU16(entry, donorEntry.idTag - donorEntry.start + 12, static_cast<uint16_t>(n + 1));
    const Block& donorRowOne = donorList->children[d];
    const Block& donorRowTwo = donorList->children[nd + d];
    std::vector<uint8_t> rows[2];
    for (int r = 0; r < 2; ++r) {
        const Block& row = r == 0 ? donorRowOne : donorRowTwo;
        if (ReadBlockString(donor, row, kTrackRowNameAt) != donorTrackName)
            return FailWith(session, "the donor's track list entries are not in row order");
        rows[r] = CopyBlockBytes(donor, row);
    }
    for (std::vector<uint8_t>& row : rows) {
        if (ReplaceAllBytes(row, donorIdBytes, idBytes) != 2) return FailWith(session, "donor 0x251A IDs not as expected");
        if (hasColour) PutU16(row, row.size() - 2, static_cast<uint16_t>(colour));
    }

    // 9-10: channels and the track record.
    const Block* channels = TopBlockOfType(session, kChannelListType);
    const Block* records = TopBlockOfType(session, kTrackRecordListType);
    const Block* donorChannels = TopBlockOfType(donor, kChannelListType);
    const Block* donorRecords = TopBlockOfType(donor, kTrackRecordListType);
    if (!channels || !records || !donorChannels || !donorRecords)
        return FailWith(session, "no channel or track record list");
    const uint32_t c = static_cast<uint32_t>(CountChildren(*channels, kChannelRecordType));
    if (!BodyU32Is(session, *channels, kListCountAt, c)) return FailWith(session, "the session's lane count disagrees");
    const Block* donorRecord = nullptr;
    std::vector<uint8_t> recordCopy, channelCopy;
    std::vector<const Block*> donorChannelRecords;
    if (!folder) {
        for (const Block& r : donorRecords->children)
            if (r.contentType == kTrackRecordType && ReadBlockString(donor, r, 0) == donorTrackName) donorRecord = &r;
        if (!donorRecord) return FailWith(session, "no donor track record");
        recordCopy = CopyBlockBytes(donor, *donorRecord);
        TrackRecordLayout layout;
        if (!ReadTrackRecordLayout(recordCopy, donorIdPlusOne, layout))
            return FailWith(session, "donor track record not as expected");
        std::vector<int> ordinals;
        int ordinal = 0;
        for (const Block& ch : donorChannels->children) {
            if (ch.contentType != kChannelRecordType) continue;
            if (ReadBlockString(donor, ch, kChannelRecordNameAt) == donorTrackName) {
                if (!ch.children.empty()) return FailWith(session, "the donor track is not empty");
                const std::vector<uint8_t> bytes = CopyBlockBytes(donor, ch);
                channelCopy.insert(channelCopy.end(), bytes.begin(), bytes.end());
                donorChannelRecords.push_back(&ch);
                ordinals.push_back(ordinal);
            }
            ++ordinal;
        }
        std::set<uint32_t> numbers;
        for (uint32_t at : layout.u16Numbers) numbers.insert(ReadU16(recordCopy, at));
        for (uint32_t at : layout.u32Numbers) numbers.insert(ReadU32(recordCopy, at));
        const size_t h = ordinals.size();
        if (h == 0 || numbers.size() != h || *numbers.begin() != uint32_t(ordinals.front()) ||
            *numbers.rbegin() != uint32_t(ordinals.back()) || size_t(ordinals.back() - ordinals.front() + 1) != h)
            return FailWith(session, "donor lanes disagree with its record");
        const uint32_t f = static_cast<uint32_t>(ordinals.front());
        for (uint32_t at : layout.u16Numbers) {
            const uint64_t v = uint64_t(c) + ReadU16(recordCopy, at) - f;
            if (v > 0xFFFF) return FailWith(session, "too many lanes");
            PutU16(recordCopy, at, static_cast<uint16_t>(v));
        }
        for (uint32_t at : layout.u32Numbers) PutU32(recordCopy, at, c + ReadU32(recordCopy, at) - f);
        // The record keeps the donor's relation between the two IDs.
        recordId = ObjectIdPlus(id, layout.idDelta);
        if (layout.idDelta != 1 && (std::find(recordId.begin(), recordId.end(), kBlockMarker) != recordId.end() ||
                                    ImageContains(session, ObjectIdBytes(recordId))))
            return FailWith(session, "no free object ID");
        std::copy(recordId.begin(), recordId.end(), recordCopy.begin() + layout.idAt);
    }
    const uint32_t h = static_cast<uint32_t>(donorChannelRecords.size());

    // 11-13: track record count, playlist, subtree.
    const uint32_t t = static_cast<uint32_t>(CountChildren(*records, kTrackRecordType));
    if (!BodyU32Is(session, *records, kListCountAt, t))
        return FailWith(session, "the session's track record count disagrees");
    const Block* playlists = TopBlockOfType(session, kPlaylistListType);
    const Block* donorPlaylists = TopBlockOfType(donor, kPlaylistListType);
    if (!playlists || !donorPlaylists) return FailWith(session, "no playlist list");
    const Block* donorPlaylist = nullptr;
    for (const Block& p : donorPlaylists->children)
        if (p.contentType == kPlaylistType && ReadBlockString(donor, p, kPlaylistNameAt) == donorTrackName)
            donorPlaylist = &p;
    const uint32_t g = static_cast<uint32_t>(CountChildren(*playlists, kPlaylistType));
    const bool playlistsHold = g > 0 || (playlists->children.empty() && playlists->size == kEmptyPlaylistListSize);
    if (!donorPlaylist || !BodyU32Is(session, *playlists, kPlaylistCountAt, g) || !playlistsHold)
        return FailWith(session, "playlist list not as expected");
    std::vector<uint8_t> playlistCopy = CopyBlockBytes(donor, *donorPlaylist);
    if (ReplaceAllBytes(playlistCopy, donorIdBytes, idBytes) != 1)
        return FailWith(session, "donor playlist ID not as expected");
    const Block* subtrees = TopBlockOfType(session, kTrackSubtreeListType);
    const Block* donorSubtrees = TopBlockOfType(donor, kTrackSubtreeListType);
    if (!subtrees || !donorSubtrees || !BodyU32Is(session, *subtrees, kListCountAt, subtrees->children.size()) ||
        (subtrees->children.empty() && subtrees->size != kEmptySubtreeListSize))
        return FailWith(session, "track subtree list not as expected");
    const Block* donorSubtree = nullptr;
    for (const Block& s : donorSubtrees->children) {
        if (s.contentType != (folder ? kFolderSubtreeType : kAudioSubtreeType) || !BlockHolds(donor, s, donorIdBytes))
            continue;
        if (donorSubtree) return FailWith(session, "two donor subtrees");
        donorSubtree = &s;
    }
    if (!donorSubtree) return FailWith(session, "no donor track subtree");
    std::vector<uint8_t> subtreeCopy = CopyBlockBytes(donor, *donorSubtree);
    if (ReplaceAllBytes(subtreeCopy, donorIdBytes, idBytes) != 3)
        return FailWith(session, "donor subtree IDs not as expected");

    // 14-19: colour, references, pools, ownership, track view.
    if (hasColour) {
        if (!folder && SetTrackColour(subtreeCopy, static_cast<uint16_t>(colour)) != 1)
            return FailWith(session, "donor track colour not found");
        if (folder && !SetFolderColour(subtreeCopy, static_cast<uint16_t>(colour)))
            return FailWith(session, "donor folder colour not found");
    }
    const std::vector<uint8_t> recordIdBytes = ObjectIdBytes(recordId);
    for (size_t at = 0; at + 12 <= subtreeCopy.size(); ++at) {
        if (ReadU32(subtreeCopy, at) != kObjectIdTag) continue;
        const std::vector<uint8_t> ref(subtreeCopy.begin() + at + 4, subtreeCopy.begin() + at + 12);
        if (ref != idBytes && ref != recordIdBytes && !ImageContains(session, ref))
            return FailWith(session, "the donor track uses an object this session lacks (its output?)");
    }
    uint32_t highestPool = 0;
    bool poolsHold = true;
    VisitBlocks(session.blocks, [&](const Block& b, int) {
        uint32_t at = 0;
        if (b.contentType != kElementPoolType || !poolsHold || !ElementPoolCarriesNumbers(b)) return;
        if (!ElementPoolNumbersAt(session.image, b, at)) {
            poolsHold = false;
            return;
        }
        for (int i = 0; i < kElementPoolNumbers; ++i) highestPool = std::max(highestPool, ReadU32(session.image, at + 4 * i));
    });
    if (!poolsHold) return FailWith(session, "an element pool is not where expected");
    int donorPools = 0;
    VisitBlocks(donorSubtree->children, [&](const Block& b, int) {
        uint32_t at = 0;
        if (b.contentType != kElementPoolType) return;
        if (!ElementPoolNumbersAt(donor.image, b, at) || !PoolNumbersConsecutive(donor.image, at)) {
            donorPools = -1000;
            return;
        }
        for (int i = 0; i < kElementPoolNumbers; ++i)
            PutU32(subtreeCopy, at - donorSubtree->offset + 4 * i, highestPool + 1 + uint32_t(i));
        ++donorPools;
    });
    if (donorPools != (folder ? 0 : 1)) return FailWith(session, "donor element pool not as expected");
    const int o = ChildOrdinal(*donorPlaylists, kPlaylistType, donorPlaylist);
    if (donorSubtree->children.empty() || o < 0) return FailWith(session, "donor playlist not as expected");
    if (!folder) {
        const uint32_t k = static_cast<uint32_t>(ChildOrdinal(*donorRecords, kTrackRecordType, donorRecord));
        const uint64_t e = BlockEnd(donorSubtree->children[0]) - donorSubtree->offset;
        if (e + kOwnershipBytes > subtreeCopy.size() || ReadU32(subtreeCopy, e) != k ||
            ReadU16(subtreeCopy, e + 4) != kOwnershipOne || ReadU32(subtreeCopy, e + 6) != k ||
            ReadU16(subtreeCopy, e + 10) != kOwnershipEnd)
            return FailWith(session, "donor playlist ownership not as expected");
        PutU32(subtreeCopy, e, t);
        PutU32(subtreeCopy, e + 6, t);
    }
    if (!RewriteTrackViewRecords(*donorSubtree, subtreeCopy, !folder, static_cast<uint32_t>(o), g))
        return FailWith(session, "donor track view record not as expected");

    // 20: the splices of the track's own records.
    TrackAddition add;
    add.sessionTracks = tracks;
    add.donorTrackCount = nd;
    add.donorTrackIndex = static_cast<uint32_t>(d);
    add.newId = id;
    add.folderName = folderName;
    std::vector<Splice>& splices = add.splices;
    const uint32_t a = ReadU32(session.image, BodyAt(*trackList, kTrackListAFieldAt));
    const uint32_t s = trackList->offset + 2 * a;
    PushReplaceU32(splices, s + 23, n + 1);
    if (n > 0) {
        PushInsert(splices, trackList->children[0].offset, entry, *trackList);
        Splice between;
        between.offset = static_cast<uint32_t>(BlockEnd(trackList->children[n - 1]));
        between.removed = 4;
        between.bytes = rows[0];
        AppendU32(between.bytes, n + 1);
        between.parent = trackList->offset;
        splices.push_back(std::move(between));
        PushInsert(splices, static_cast<uint32_t>(BlockEnd(trackList->children[2 * n - 1])), rows[1], *trackList);
    } else {
        Splice all;
        all.offset = s + 27;
        all.removed = 4;
        all.bytes = entry;
        all.bytes.insert(all.bytes.end(), rows[0].begin(), rows[0].end());
        AppendU32(all.bytes, 1);
        all.bytes.insert(all.bytes.end(), rows[1].begin(), rows[1].end());
        all.parent = trackList->offset;
        splices.push_back(std::move(all));
    }
    add.newBlocks += 2;
    auto afterLast = [](const Block& list, uint16_t type) {
        const Block* last = NthLastChild(list, type, 0);
        return last ? static_cast<uint32_t>(BlockEnd(*last)) : ChildInsertPoint(list);
    };
    if (!folder) {
        PushReplaceU32(splices, BodyAt(*records, kListCountAt), t + 1);
        PushInsert(splices, afterLast(*records, kTrackRecordType), recordCopy, *records);
        add.newBlocks += 1;
        PushReplaceU32(splices, BodyAt(*channels, kListCountAt), c + h);
        PushInsert(splices, afterLast(*channels, kChannelRecordType), channelCopy, *channels);
        add.newBlocks += static_cast<int>(h);
    }
    PushReplaceU32(splices, BodyAt(*playlists, kPlaylistCountAt), g + 1);
    const Block* lastPlaylist = NthLastChild(*playlists, kPlaylistType, 0);
    PushInsert(splices, static_cast<uint32_t>(lastPlaylist ? BlockEnd(*lastPlaylist) : BlockEnd(*playlists)),
               playlistCopy, *playlists);
    add.newBlocks += 1;
    PushReplaceU32(splices, BodyAt(*subtrees, kListCountAt), static_cast<uint32_t>(subtrees->children.size() + 1));
    PushInsert(splices,
               subtrees->children.empty() ? ChildInsertPoint(*subtrees)
                                          : static_cast<uint32_t>(BlockEnd(subtrees->children.back())),
               subtreeCopy, *subtrees);
    add.newBlocks += 1;

    // 21-22: the records that list every track, then one edit.
    if (!ExtendTrackListings(session, donor, add)) return false;
    const size_t sizeBefore = session.image.size();
    if (!ApplySplices(session, add.splices, add.newBlocks)) return false;

    // 23: the copy's name.
    if (newName != donorTrackName) {
        std::vector<Splice> renames;
        const Block* newChannels = TopBlockOfType(session, kChannelListType);
        std::set<uint32_t> newChannelOffsets;
        for (uint32_t i = 0; i < h && newChannels; ++i)
            if (const Block* ch = NthLastChild(*newChannels, kChannelRecordType, i)) newChannelOffsets.insert(ch->offset);
        const std::vector<uint8_t> newNameBytes = LengthPrefixed(newName);
        const uint32_t nameBytes = static_cast<uint32_t>(4 + donorTrackName.size());
        const std::vector<uint8_t> tagAndId = TaggedObjectId(id);
        VisitBlocks(session.blocks, [&](const Block& b, int) {
            if (!TrackCopyContentTypes().count(b.contentType)) return;
            for (uint32_t at : FindNameInBlock(session, b, donorTrackName)) {
                bool ours = false;
                if (b.contentType == kTrackListType) {
                    const uint64_t tagAt = uint64_t(at) + nameBytes + 6;
                    ours = tagAt + tagAndId.size() <= BlockEnd(b) &&
                           std::equal(tagAndId.begin(), tagAndId.end(), session.image.begin() + tagAt);
                } else if (b.contentType == kChannelRecordType) {
                    ours = newChannelOffsets.count(b.offset) > 0;
                } else if (b.contentType == kTrackRecordType) {
                    ours = BlockHolds(session, b, recordIdBytes);
                } else {
                    ours = BlockHolds(session, b, idBytes);
                }
                if (ours) renames.push_back({at, nameBytes, newNameBytes, 0});
            }
        });
        const size_t expected = folder ? kFolderNameCopies : h + kAudioNameCopies;
        if (renames.size() != expected)
            return FailWith(session, "the new track's name was found " + std::to_string(renames.size()) + " times, not " +
                                         std::to_string(expected));
        if (!ApplySplices(session, renames, 0)) return false;
    }

    // 24: the index.
    TrackRegistration registration;
    registration.donorRowOne = &donorRowOne;
    registration.donorRowTwo = &donorRowTwo;
    registration.donorTrackRecord = donorRecord;
    registration.donorPlaylist = donorPlaylist;
    registration.donorSubtree = donorSubtree;
    registration.donorChannels = donorChannelRecords;
    registration.sessionTracks = n;
    if (!RegisterTrackInIndex(session, donor, registration)) return false;

    if (report) {
        char idText[2 * kObjectIdBytes + 1] = {};
        for (size_t i = 0; i < kObjectIdBytes; ++i) std::snprintf(idText + 2 * i, 3, "%02x", id[i]);
        char text[1024];
        std::snprintf(text, sizeof text, "added %s (%u ch, from %s), %u blocks, ID %s pool %u; %zu -> %zu bytes",
                      newName.c_str(), h, donorTrackName.c_str(), unsigned(add.newBlocks), idText, highestPool + 1,
                      sizeBefore, session.image.size());
        *report = std::string(text).substr(0, kReportMaxBytes);
    }
    return true;
}

bool AddTrack(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
              const std::string& folderName, const int16_t* colour, std::mt19937& rng, uint32_t stamp,
              std::string* report, bool keepDonorId) {
    return session.Transact([&] {
        return AddTrackImpl(session, donor, donorTrackName, newName, folderName, colour != nullptr,
                            colour ? *colour : int16_t(0), rng, stamp, keepDonorId, report);
    });
}

}  // namespace Ptx
