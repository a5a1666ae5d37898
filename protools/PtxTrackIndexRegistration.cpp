/*
 * Registers a track whose blocks are already in the session by merging index records for them. The
 * new blocks are paired with the donor's, which gives an offset map, and the donor's records are
 * read through that map. Queued list entries are appended first, because the old list counts they
 * yield decide the numbers and places of the per-track records; array records are merged in
 * between. If that merge fails, the session's own records for one of its existing tracks serve as
 * the pattern instead. Merging works on record vectors in memory, and the index is rewritten after
 * a merge has succeeded.
 */
#include "protools/PtxTrackIndexRegistration.h"

#include <algorithm>

#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

// Shared by three failures: a list block is missing from the session, the track list has too few
// rows, or a new block's tree differs from the donor's.
const char* const kNewBlocksDiffer = "index: the new blocks do not match the donor's";

// The three kinds exclude one another. A record without steps, or one with several steps whose
// first flag is neither 0 nor 1, belongs to none of them, and the merge passes over it.
bool IsListRecord(const IxRecord& r) { return r.steps.size() == 1; }
bool IsArrayRecord(const IxRecord& r) { return r.steps.size() >= 2 && r.steps[0].flag == 0; }
// The first step's value of such a record is the position of the track's entry in the list record
// of the same type, so it must be renumbered when the record is copied.
bool IsPerTrackRecord(const IxRecord& r) { return r.steps.size() >= 2 && r.steps[0].flag == 1; }
uint16_t RecordType(const IxRecord& r) { return r.steps.empty() ? 0 : r.steps[0].contentType; }

// Positions in the session's record vector that must follow insertions.
struct RetargetedRecords {
    std::vector<size_t> positions;
    bool Has(size_t p) const { return std::find(positions.begin(), positions.end(), p) != positions.end(); }
    // Must be called after each insertion into the vector, with the index used for it. Inserting 2
    // records at 5 moves a stored position 5 to 7 and leaves 4 alone.
    void Inserted(size_t at, size_t count) {
        for (size_t& p : positions)
            if (p >= at) p += count;
    }
};

// A per-track record's anchor: the third step's parent, else its first element.
bool TrackRecordAnchor(const IxRecord& r, uint32_t& anchor) {
    // An anchor is a block offset, which lets the caller tell whether the record's block lies
    // before or behind the new one. With two steps and no first element there is none, and the
    // caller leaves the record as it is.
    if (r.steps.size() >= 3) {
        anchor = r.steps[2].parent;
        return true;
    }
    if (r.entries.empty() || r.entries[0].empty()) return false;
    anchor = r.entries[0][0];
    return true;
}

// Maps every step parent after the first; false when one has no counterpart.
bool MapStepParents(std::vector<IxStep>& steps, const BlockOffsetMap& copies, const BlockOffsetMap& lists) {
    // The first step is skipped because it names no parent block. The steps are changed in place,
    // so after a false return some parents are already mapped and the vector must be discarded.
    for (size_t i = 1; i < steps.size(); ++i)
        if (!MapDonorOffset(copies, lists, steps[i].parent, steps[i].parent)) return false;
    return true;
}

// The copies of the entry's elements that are copied blocks, in order.
std::vector<uint32_t> CopiedElements(const std::vector<uint32_t>& entry, const BlockOffsetMap& copies) {
    // Elements of other tracks are dropped silently; callers compare sizes or test for an empty
    // result when that matters.
    std::vector<uint32_t> out;
    for (uint32_t e : entry) {
        auto it = copies.find(e);
        if (it != copies.end()) out.push_back(it->second);
    }
    return out;
}

// New entries for the list of one type, plus the place each donor entry took among them. If the
// track owns donor entries 2 and 5, they map to 0 and 1; with 4 entries already in the session's
// list, they end up as 4 and 5.
struct ListQueue {
    std::vector<std::vector<uint32_t>> entries;
    std::map<size_t, size_t> positionOfDonorEntry;
};

bool QueueListEntries(const IxRecord& list, const BlockOffsetMap& copies, std::map<uint16_t, ListQueue>& queues,
                      UnmappedRecords unmapped, std::string& error) {
    for (size_t j = 0; j < list.entries.size(); ++j) {
        const std::vector<uint32_t> copied = CopiedElements(list.entries[j], copies);
        // An entry without a copied block belongs to other tracks.
        if (copied.empty()) continue;
        if (copied.size() != list.entries[j].size()) {
            // The skipped entry gets no position, so per-track records that point at it fail to
            // translate later and are left out as well.
            if (unmapped == UnmappedRecords::LeaveOut) continue;
            error = "index: a donor list element mixes tracks";
            return false;
        }
        ListQueue& queue = queues[RecordType(list)];
        queue.positionOfDonorEntry[j] = queue.entries.size();
        queue.entries.push_back(copied);
    }
    return true;
}

bool AppendQueuedLists(std::vector<IxRecord>& records, const std::map<uint16_t, ListQueue>& queues,
                       std::map<uint16_t, size_t>& oldCounts, RetargetedRecords& retargeted, std::string& error) {
    for (const auto& [type, queue] : queues) {
        IxRecord* list = nullptr;
        // The scan goes through all records even after a hit, since a second list of the type
        // would make it unclear which one the numbers in the per-track records refer to.
        for (IxRecord& r : records) {
            if (!IsListRecord(r) || RecordType(r) != type) continue;
            if (list) {
                error = "index: two lists of one type";
                return false;
            }
            list = &r;
        }
        // An empty list is refused too: the code below needs a last entry, and c0 - 1 would wrap
        // around at zero.
        if (!list || list->entries.empty()) {
            error = "index: the session lacks a list the track needs";
            return false;
        }
        // The count before appending is the number of the first new entry, and
        // TranslatePerTrackRecord adds it to queue positions. It must be taken before the insert
        // below.
        const size_t c0 = list->entries.size();
        oldCounts[type] = c0;
        const uint32_t first = queue.entries.front().front();
        // Records that point at the list's last entry follow it to the end
        // when they belong to a block behind the new one.
        for (size_t i = 0; i < records.size(); ++i) {
            IxRecord& r = records[i];
            uint32_t anchor = 0;
            if (!IsPerTrackRecord(r) || RecordType(r) != type || r.steps[0].value != c0 - 1) continue;
            // Records whose second step has one of these two types stay with the entry they name,
            // whatever their anchor.
            if (r.steps[1].contentType == kFixedEntryStepTypeA || r.steps[1].contentType == kFixedEntryStepTypeB)
                continue;
            if (!TrackRecordAnchor(r, anchor) || anchor <= first) continue;
            // With c0 = 4 and two queued entries, a record pointing at 3 now points at 5, the last
            // entry after the append. Its position is noted so that the new track's records go in
            // front of it.
            r.steps[0].value = static_cast<uint32_t>(c0 - 1 + queue.entries.size());
            retargeted.positions.push_back(i);
        }
        list->entries.insert(list->entries.end(), queue.entries.begin(), queue.entries.end());
    }
    return true;
}

bool MergeArrayRecord(std::vector<IxRecord>& records, const IxRecord& donorArray, const BlockOffsetMap& copies,
                      const BlockOffsetMap& lists, uint32_t sessionTracks, RetargetedRecords& retargeted,
                      UnmappedRecords unmapped, std::string& error) {
    // Works on a copy of the steps, so the donor's record stays intact while the parents become
    // session offsets that can be compared with the session's arrays.
    std::vector<IxStep> steps = donorArray.steps;
    if (!MapStepParents(steps, copies, lists)) {
        if (unmapped == UnmappedRecords::LeaveOut) return true;
        error = "index: a donor array names an unknown block";
        return false;
    }
    IxRecord* match = nullptr;
    for (IxRecord& r : records) {
        if (r.steps.size() != steps.size() || r.entries.size() != donorArray.entries.size()) continue;
        bool same = true;
        for (size_t i = 0; i < steps.size() && same; ++i) {
            const IxStep& a = r.steps[i];
            const IxStep& b = steps[i];
            // A session array matches if its steps agree in type, flag, value and mapped parent.
            // The first step has no parent to map, so the session's one must hold the no-parent
            // marker.
            same = a.contentType == b.contentType && a.flag == b.flag && a.value == b.value &&
                   a.parent == (i == 0 ? kNoStepParent : b.parent);
        }
        if (!same) continue;
        // Two matches would leave open which array gets the elements, so the merge stops. The
        // pointer stays valid because nothing is inserted into the vector before it is used.
        if (match) {
            error = "index: two matching arrays";
            return false;
        }
        match = &r;
    }
    if (match) {
        // The entry counts were compared above, so entry j exists on both sides. The track's
        // elements go behind those already there; an entry that holds none of its blocks adds
        // nothing.
        for (size_t j = 0; j < donorArray.entries.size(); ++j) {
            const std::vector<uint32_t> copied = CopiedElements(donorArray.entries[j], copies);
            match->entries[j].insert(match->entries[j].end(), copied.begin(), copied.end());
        }
        return true;
    }
    if (unmapped == UnmappedRecords::LeaveOut) return true;
    // In a session that had no tracks a missing array is expected and is created below. Once there
    // are tracks, its absence means the index is arranged differently, and the caller falls back
    // to a track of the session.
    if (sessionTracks > 0) {
        error = "index: the session lacks an array the track needs";
        return false;
    }
    IxRecord copy;
    copy.steps = steps;
    for (const std::vector<uint32_t>& entry : donorArray.entries) {
        copy.entries.push_back(CopiedElements(entry, copies));
        // A new array has no elements but this track's, so an entry without one would be empty.
        if (copy.entries.back().empty()) {
            error = "index: a donor array element has no entry of the track";
            return false;
        }
    }
    // One past the largest possible insert position stands for "not found"; the loop otherwise
    // leaves the place right behind the last list record of the same type.
    size_t at = records.size() + 1;
    for (size_t i = 0; i < records.size(); ++i)
        if (IsListRecord(records[i]) && RecordType(records[i]) == RecordType(copy)) at = i + 1;
    if (at > records.size()) {
        error = "index: nowhere to put the track list's array";
        return false;
    }
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    retargeted.Inserted(at, 1);
    return true;
}

bool TranslatePerTrackRecord(const IxRecord& donorRecord, const BlockOffsetMap& copies, const BlockOffsetMap& lists,
                             const std::map<uint16_t, ListQueue>& queues,
                             const std::map<uint16_t, size_t>& oldCounts, IxRecord& copy, std::string& error) {
    copy = donorRecord;
    const uint16_t type = RecordType(copy);
    auto queue = queues.find(type);
    // The default iterator is a mere placeholder: the test below checks for a missing queue first
    // and then does not look at it.
    auto position = queue == queues.end() ? std::map<size_t, size_t>::const_iterator()
                                          : queue->second.positionOfDonorEntry.find(copy.steps[0].value);
    if (queue == queues.end() || position == queue->second.positionOfDonorEntry.end()) {
        error = "index: a donor record names another track";
        return false;
    }
    // Donor entry 7 queued at position 0 becomes entry 4 when the session's list held 4 entries.
    // The count exists for each queued type because AppendQueuedLists has run before.
    copy.steps[0].value = static_cast<uint32_t>(oldCounts.at(type) + position->second);
    if (!MapStepParents(copy.steps, copies, lists)) {
        error = "index: a donor record names an unknown block";
        return false;
    }
    // Elements are looked up among the copied blocks alone, not the list pairs: a per-track record
    // that lists anything outside the track cannot be carried over.
    for (std::vector<uint32_t>& entry : copy.entries) {
        for (uint32_t& element : entry) {
            auto it = copies.find(element);
            if (it == copies.end()) {
                error = "index: a donor record names another block";
                return false;
            }
            element = it->second;
        }
    }
    return true;
}

bool InsertPerTrackGroups(std::vector<IxRecord>& records, const std::map<uint16_t, std::vector<IxRecord>>& groups,
                          const std::map<uint16_t, size_t>& oldCounts, RetargetedRecords& retargeted,
                          std::string& error) {
    for (const auto& [type, group] : groups) {
        auto old = oldCounts.find(type);
        const size_t oldCount = old == oldCounts.end() ? 0 : old->second;
        // The group goes behind the type's list, its arrays and the records of older entries,
        // hence in front of records moved to the end. Positions are searched anew for each type
        // because earlier groups have shifted the vector.
        size_t at = records.size() + 1;
        for (size_t i = 0; i < records.size(); ++i) {
            const IxRecord& r = records[i];
            if (RecordType(r) != type) continue;
            if (IsListRecord(r) || IsArrayRecord(r) ||
                (IsPerTrackRecord(r) && r.steps[0].value < oldCount && !retargeted.Has(i)))
                at = i + 1;
        }
        if (at > records.size()) {
            error = "index: nowhere to put the track's records";
            return false;
        }
        records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), group.begin(), group.end());
        retargeted.Inserted(at, group.size());
    }
    return true;
}

// Pairs a block of one track with the block of another at the same place:
// the same content type, and among its parent's children of that type the
// same ordinal. Blocks without a counterpart stay unpaired.
void PairAlikeBlocks(const Block& from, const Block& to, BlockOffsetMap& pairs) {
    // Children are matched by type and ordinal, not by index, so extra children of other types do
    // no harm. If one block has three children of a type and the other two, the third gets no
    // pair, nor does anything inside it.
    if (from.contentType != to.contentType) return;
    pairs[from.offset] = to.offset;
    std::map<uint16_t, size_t> seen;
    for (const Block& child : from.children) {
        const size_t k = seen[child.contentType]++;
        size_t j = 0;
        for (const Block& other : to.children)
            if (other.contentType == child.contentType && j++ == k) {
                PairAlikeBlocks(child, other, pairs);
                break;
            }
    }
}

void CollectOffsets(const Block& b, std::set<uint32_t>& out) {
    out.insert(b.offset);
    for (const Block& c : b.children) CollectOffsets(c, out);
}

const Block* LastNamedChild(const File& session, const Block& list, uint16_t type, uint32_t nameAt,
                            const std::string& name) {
    // If several children share the name, the last one wins; null if there is none.
    const Block* found = nullptr;
    for (const Block& c : list.children)
        if (c.contentType == type && ReadBlockString(session, c, nameAt) == name) found = &c;
    return found;
}

// A list's child of one kind stands for one of another kind in the list's
// records, but nothing inside either pairs.
void PairListMembers(const Block& from, const Block& to, BlockOffsetMap& pairs) {
    if (from.contentType == to.contentType)
        PairAlikeBlocks(from, to, pairs);
    else
        pairs[from.offset] = to.offset;
}

// The session's own track (entry i of n, the new one being entry n) whose
// blocks the new track's follow: of the same kind, else (for a folder in a
// session without one) an audio track; with as many channels as the new one,
// else with the most.
bool FindSessionTrack(const File& session, const Block* const lists[5], const std::vector<SessionTrackEntry>& tracks,
                      uint32_t n, bool folder, size_t h, TrackBlocks& out) {
    const Block& trackList = *lists[0];
    size_t best = tracks.size();
    std::vector<const Block*> bestLanes;
    // For an audio track both passes look for the same kind. For a folder the second pass runs if
    // the first found no folder.
    for (const uint16_t kind : {folder ? kBasicFolderKind : kAudioTrackKind, kAudioTrackKind}) {
        for (size_t i = 0; i < n && i < tracks.size(); ++i) {
            if (tracks[i].kind != kind) continue;
            std::vector<const Block*> lanes;
            for (const Block& c : lists[2]->children)
                if (c.contentType == kChannelRecordType &&
                    ReadBlockString(session, c, kChannelRecordNameAt) == tracks[i].name)
                    lanes.push_back(&c);
            // The first candidate is taken, then replaced until one has exactly h channels. With h
            // = 2 and tracks of 1, 6, 2 and 2 channels, the choice moves from the first to the
            // second to the third and stays there.
            const bool better = best == tracks.size() ||
                                (bestLanes.size() != h && (lanes.size() == h || lanes.size() > bestLanes.size()));
            if (better) {
                best = i;
                bestLanes = lanes;
            }
        }
        if (best != tracks.size()) break;
    }
    if (best == tracks.size()) return false;
    const SessionTrackEntry& e = tracks[best];
    const bool audio = e.kind == kAudioTrackKind;
    out.rowOne = &trackList.children[best];
    // The second rows start behind all n + 1 first rows, the new track's included: with n = 3,
    // track 1 has children 1 and 5.
    out.rowTwo = &trackList.children[n + 1 + best];
    out.channels = bestLanes;
    out.record = audio ? LastNamedChild(session, *lists[1], kTrackRecordType, 0, e.name) : nullptr;
    out.playlist = LastNamedChild(session, *lists[3], kPlaylistType, kPlaylistNameAt, e.name);
    // Subtrees are matched by object ID rather than by name: the one whose bytes contain the
    // track's ID is taken, the last if several do.
    const std::vector<uint8_t> id = ObjectIdBytes(ReadObjectId(session, e.idTag + 4));
    for (const Block& s : lists[4]->children) {
        if (s.contentType != (audio ? kAudioSubtreeType : kFolderSubtreeType)) continue;
        const auto from = session.image.begin() + s.offset;
        const auto to = session.image.begin() + static_cast<std::ptrdiff_t>(BlockEnd(s));
        if (std::search(from, to, id.begin(), id.end()) != to) out.subtree = &s;
    }
    // Guarantees what the caller dereferences: a playlist, a subtree, a record for an audio track,
    // and at least one channel if the new track has any.
    return (!audio || out.record) && out.playlist && out.subtree && (h == 0 || !out.channels.empty());
}

// Indexes the new track as the session indexes one of its own tracks: that
// track's records, read through the pairs of its blocks with the new ones,
// are merged as a donor's would be; those naming a block the new track lacks
// are left out. Channels beyond that track's follow its last channel.
bool RegisterLikeSessionTrack(const File& session, const Block* const lists[5], const TrackBlocks& added, uint32_t n,
                              std::vector<IxRecord>& records, std::string& error) {
    std::vector<SessionTrackEntry> tracks;
    // The new track must already be in the list, as its last entry. This failure and the next set
    // no error text, so RegisterTrackInIndex reports the donor merge's error instead.
    if (!ReadTrackList(session, *lists[0], tracks) || tracks.size() != n + 1) return false;
    TrackBlocks own;
    if (!FindSessionTrack(session, lists, tracks, n, added.record == nullptr, added.channels.size(), own)) return false;
    BlockOffsetMap pairs;
    PairAlikeBlocks(*own.rowOne, *added.rowOne, pairs);
    PairAlikeBlocks(*own.rowTwo, *added.rowTwo, pairs);
    if (own.record && added.record) PairAlikeBlocks(*own.record, *added.record, pairs);
    PairAlikeBlocks(*own.playlist, *added.playlist, pairs);
    PairListMembers(*own.subtree, *added.subtree, pairs);
    const size_t paired = std::min(own.channels.size(), added.channels.size());
    for (size_t i = 0; i < paired; ++i) PairAlikeBlocks(*own.channels[i], *added.channels[i], pairs);
    // Every block outside both tracks stands for itself.
    std::set<uint32_t> tracksBlocks;
    for (const TrackBlocks* t : std::initializer_list<const TrackBlocks*>{&own, &added}) {
        for (const Block* b : {t->rowOne, t->rowTwo, t->record, t->playlist, t->subtree})
            if (b) CollectOffsets(*b, tracksBlocks);
        for (const Block* c : t->channels) CollectOffsets(*c, tracksBlocks);
    }
    std::vector<const Block*> flat;
    FlattenBlocks(session.blocks, flat);
    // Offsets of both tracks are kept out of this identity map. A block of the followed track
    // without a pair therefore maps to nothing, and records naming it are dropped instead of tying
    // the new track to the old one's block.
    BlockOffsetMap others;
    for (const Block* b : flat)
        if (!tracksBlocks.count(b->offset)) others[b->offset] = b->offset;
    // The merge needs its source as a separate vector, since it keeps pointers into the source
    // while it inserts into the target.
    const std::vector<IxRecord> ownRecords = records;
    if (!MergeTrackIndexRecords(records, ownRecords, pairs, others, n, error, UnmappedRecords::LeaveOut)) return false;
    // If the followed track has 1 channel and the new one 3, the loop runs for channels 1 and 2.
    // The map holds just the last channel's blocks, so list entries merged earlier for rows or
    // playlist are not added twice.
    for (size_t i = paired; i < added.channels.size(); ++i) {
        BlockOffsetMap lane;
        PairAlikeBlocks(*own.channels.back(), *added.channels[i], lane);
        const std::vector<IxRecord> before = records;
        if (!MergeTrackIndexRecords(records, before, lane, others, n, error, UnmappedRecords::LeaveOut)) return false;
    }
    return true;
}

}  // namespace

// Unlike PairAlikeBlocks this demands the same shape throughout. On false the map may already hold
// some pairs, so it must not be used.
bool MatchBlockTrees(const Block& donor, const Block& session, BlockOffsetMap& copies) {
    if (donor.contentType != session.contentType || donor.children.size() != session.children.size()) return false;
    copies[donor.offset] = session.offset;
    for (size_t i = 0; i < donor.children.size(); ++i)
        if (!MatchBlockTrees(donor.children[i], session.children[i], copies)) return false;
    return true;
}

// The copies take precedence over the lists. When nothing is found, out keeps its value, which is
// why callers can pass the same variable for input and output.
bool MapDonorOffset(const BlockOffsetMap& copies, const BlockOffsetMap& lists, uint32_t offset, uint32_t& out) {
    for (const BlockOffsetMap* map : {&copies, &lists}) {
        auto it = map->find(offset);
        if (it != map->end()) {
            out = it->second;
            return true;
        }
    }
    return false;
}

// The first step's parent is not looked at, as it names no block.
bool RecordMentions(const std::set<uint32_t>& copied, const IxRecord& record) {
    for (size_t i = 1; i < record.steps.size(); ++i)
        if (copied.count(record.steps[i].parent)) return true;
    for (const std::vector<uint32_t>& entry : record.entries)
        for (uint32_t e : entry)
            if (copied.count(e)) return true;
    return false;
}

// The source and target vectors must be distinct. On failure the target may be half merged, so the
// caller needs its own copy if it wants to go on. With LeaveOut, error can hold the text of a
// skipped record although the result is true; the return value decides.
bool MergeTrackIndexRecords(std::vector<IxRecord>& records, const std::vector<IxRecord>& donorRecords,
                            const BlockOffsetMap& copies, const BlockOffsetMap& lists, uint32_t sessionTracks,
                            std::string& error, UnmappedRecords unmapped) {
    std::set<uint32_t> copied;
    for (const auto& pair : copies) copied.insert(pair.first);

    std::map<uint16_t, ListQueue> queues;
    std::vector<const IxRecord*> arrays, perTrack;
    for (const IxRecord& r : donorRecords) {
        if (!RecordMentions(copied, r)) continue;
        if (IsListRecord(r)) {
            if (!QueueListEntries(r, copies, queues, unmapped, error)) return false;
        } else if (IsArrayRecord(r)) {
            arrays.push_back(&r);
        } else if (IsPerTrackRecord(r)) {
            perTrack.push_back(&r);
        }
    }

    std::map<uint16_t, size_t> oldCounts;
    RetargetedRecords retargeted;
    if (!AppendQueuedLists(records, queues, oldCounts, retargeted, error)) return false;
    for (const IxRecord* a : arrays)
        if (!MergeArrayRecord(records, *a, copies, lists, sessionTracks, retargeted, unmapped, error)) return false;
    std::map<uint16_t, std::vector<IxRecord>> groups;
    // Copies are grouped by type in donor order, and each group is later inserted as one run.
    for (const IxRecord* p : perTrack) {
        IxRecord copy;
        if (!TranslatePerTrackRecord(*p, copies, lists, queues, oldCounts, copy, error)) {
            if (unmapped == UnmappedRecords::LeaveOut) continue;
            return false;
        }
        groups[RecordType(copy)].push_back(std::move(copy));
    }
    return InsertPerTrackGroups(records, groups, oldCounts, retargeted, error);
}

bool RegisterTrackInIndex(File& session, const File& donor, const TrackRegistration& added) {
    static const uint16_t kListTypes[] = {kTrackListType, kTrackRecordListType, kChannelListType, kPlaylistListType,
                                          kTrackSubtreeListType};
    const Block* lists[5] = {};
    for (size_t i = 0; i < 5; ++i) {
        lists[i] = TopBlockOfType(session, kListTypes[i]);
        if (!lists[i]) return FailWith(session, kNewBlocksDiffer);
    }
    const Block& trackList = *lists[0];
    const uint32_t n = added.sessionTracks;
    const TrackBlocks& donorTrack = added.donor;
    const size_t h = donorTrack.channels.size();
    // The list is taken as n + 1 first rows followed by n + 1 second rows. With n = 3 the new
    // track has children 3 and 7, so fewer than 8 children would put the indexes below out of
    // range.
    if (trackList.children.size() < 2ull * (n + 1)) return FailWith(session, kNewBlocksDiffer);

    // The new track's blocks: the last of each kind in the session.
    TrackBlocks copy;
    copy.rowOne = &trackList.children[n];
    copy.rowTwo = &trackList.children[2 * n + 1];
    copy.record = donorTrack.record ? NthLastChild(*lists[1], kTrackRecordType, 0) : nullptr;
    copy.playlist = NthLastChild(*lists[3], kPlaylistType, 0);
    copy.subtree = lists[4]->children.empty() ? nullptr : &lists[4]->children.back();
    // Counting down from h - 1 restores the donor's order: with three channels the third last
    // comes first and the last comes last, so channel i pairs with the donor's channel i.
    for (size_t i = 0; i < h; ++i) copy.channels.push_back(NthLastChild(*lists[2], kChannelRecordType, h - 1 - i));

    BlockOffsetMap copies;
    auto matches = [&copies](const Block* donorBlock, const Block* sessionBlock) {
        // A missing block on either side counts as a mismatch, so null pointers do not reach
        // MatchBlockTrees.
        return donorBlock && sessionBlock && MatchBlockTrees(*donorBlock, *sessionBlock, copies);
    };
    bool same = matches(donorTrack.rowOne, copy.rowOne) && matches(donorTrack.rowTwo, copy.rowTwo);
    if (same && donorTrack.record) same = matches(donorTrack.record, copy.record);
    same = same && matches(donorTrack.playlist, copy.playlist) && matches(donorTrack.subtree, copy.subtree);
    for (size_t i = 0; i < h && same; ++i) same = matches(donorTrack.channels[i], copy.channels[i]);
    if (!same) return FailWith(session, kNewBlocksDiffer);

    // The list blocks were not copied, yet donor steps may name them as parents; these pairs lead
    // such a parent to the session's list of the same type.
    BlockOffsetMap listPairs;
    for (size_t i = 0; i < 5; ++i)
        if (const Block* d = TopBlockOfType(donor, kListTypes[i])) listPairs[d->offset] = lists[i]->offset;

    std::vector<IxRecord> records, donorRecords;
    if (!ReadIndexRecords(session, records) || !ReadIndexRecords(donor, donorRecords))
        return FailWith(session, "an index does not parse");
    std::string error;
    // Merging into a copy keeps the records as read for the second attempt below.
    std::vector<IxRecord> merged = records;
    if (MergeTrackIndexRecords(merged, donorRecords, copies, listPairs, n, error)) return RewriteIndex(session, merged);
    // The session groups its index otherwise: follow a track of its own.
    std::string ownError;
    // Without an earlier track there is no pattern to follow, and the donor merge's error is
    // reported.
    if (n == 0 || !RegisterLikeSessionTrack(session, lists, copy, n, records, ownError))
        return FailWith(session, ownError.empty() ? error : ownError);
    return RewriteIndex(session, records);
}

}  // namespace Ptx
