#pragma once
// The session-wide records that list every track: the folder table, the
// "<ALL>" groups, the marker records and the edit window rows. Adding a track
// extends each of them by one; these functions check a record's shape and
// append the splices (and new-block counts) that do it, changing nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

constexpr uint16_t kFolderTableType = 0x210C;
constexpr uint16_t kTrackGroupType = 0x202A;
constexpr uint16_t kMarkerRecordType = 0x2077;
constexpr uint16_t kMarkerRowType = 0x2506;
constexpr uint16_t kEditWindowRowListType = 0x258A;
constexpr uint16_t kRowListHeadType = 0x2581;
constexpr uint16_t kEditWindowRowType = 0x2589;
constexpr uint16_t kEditWindowEnclosingType = 0x2587;

constexpr const char* kAllGroupName = "<ALL>";

// What the extensions share while one track is being added.
struct TrackAddition {
    std::vector<SessionTrackEntry> sessionTracks;  // the session's track list before the addition
    uint32_t donorTrackCount = 0;                  // the donor's track count
    uint32_t donorTrackIndex = 0;                  // the copied track's index in the donor's list
    ObjectId newId{};
    std::string folderName;                        // empty: the track goes into no folder
    std::vector<Splice> splices;
    int newBlocks = 0;
};

// Only with a folder name: the new track becomes a member of that folder.
bool ExtendFolderTable(File& session, TrackAddition& add);
bool ExtendAllGroup(File& session, TrackAddition& add);
bool ExtendMarkerRecord(File& session, TrackAddition& add);
// The edit window row lists of file for k tracks; those inside an enclosing
// block win when there are several.
std::vector<const Block*> FindEditWindowRows(const File& file, uint32_t k);
bool ExtendEditWindowRows(File& session, const File& donor, TrackAddition& add);
// All four, in the order the track operation needs them.
bool ExtendTrackListings(File& session, const File& donor, TrackAddition& add);

}  // namespace Ptx
