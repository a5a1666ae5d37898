#pragma once
// Registering a copied track in the session's index: every new block is
// proved to have its donor block's shape, which pairs donor blocks with new
// ones, and the donor's index records that mention the donor track are
// translated through those pairs and merged into the session's records.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"

namespace Ptx {

// Donor block offset -> session block offset.
using BlockOffsetMap = std::map<uint32_t, uint32_t>;

// Second-step content types whose per-track records keep their entry.
constexpr uint16_t kFixedEntryStepTypeA = 0x4828;
constexpr uint16_t kFixedEntryStepTypeB = 0x4829;

// True when both trees have the same content types and child counts all the
// way down; each pair is recorded before its children are compared.
bool MatchBlockTrees(const Block& donor, const Block& session, BlockOffsetMap& copies);
// The copy of a donor block, else the session's counterpart of a list block.
bool MapDonorOffset(const BlockOffsetMap& copies, const BlockOffsetMap& lists, uint32_t offset, uint32_t& out);
// Whether a later step's parent or an entry element is one of the copied blocks.
bool RecordMentions(const std::set<uint32_t>& copied, const IxRecord& record);

// What a merge does with a donor record that names a block without a copy.
enum class UnmappedRecords { Refuse, LeaveOut };

// Merges the donor records that mention the copied blocks into the session's
// records; sessionTracks is the track count before the addition. On false the
// reason is in error and records may be half merged.
bool MergeTrackIndexRecords(std::vector<IxRecord>& records, const std::vector<IxRecord>& donorRecords,
                            const BlockOffsetMap& copies, const BlockOffsetMap& lists, uint32_t sessionTracks,
                            std::string& error, UnmappedRecords unmapped = UnmappedRecords::Refuse);

// One track's blocks in a session.
struct TrackBlocks {
    const Block* rowOne = nullptr;
    const Block* rowTwo = nullptr;
    const Block* record = nullptr;  // null for a folder
    const Block* playlist = nullptr;
    const Block* subtree = nullptr;
    std::vector<const Block*> channels;  // its channel records, in order
};

// The donor blocks a track addition copied, and what it added.
struct TrackRegistration {
    TrackBlocks donor;
    uint32_t sessionTracks = 0;  // before the addition
};

// Matches the new blocks of the edited session with the donor's, merges the
// donor's index records and rewrites the session's index. A session that
// groups its index otherwise than the donor (as sessions Pro Tools saves do)
// has the new track indexed as it indexes a track of its own of that kind.
bool RegisterTrackInIndex(File& session, const File& donor, const TrackRegistration& added);

}  // namespace Ptx
