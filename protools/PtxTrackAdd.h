#pragma once
// Adding a track to a session: copying one track of a donor session under a
// new name and a new object ID.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

constexpr int kObjectIdAttempts = 1001;

// The new track's object ID. With keepDonorId it is the donor's, refused when
// the session already holds it or its ID + 1; otherwise drawn (two draws per
// attempt) until neither it nor its ID + 1 holds the block marker byte or
// occurs in either session. False with the reason in session.error.
bool DrawTrackObjectId(File& session, const File& donor, const ObjectId& donorId, bool keepDonorId,
                       std::mt19937& rng, uint32_t stamp, ObjectId& id);


constexpr uint16_t kTrackViewPartType = 0x2038;
constexpr uint16_t kTrackViewOwnerType = 0x2434;
constexpr uint16_t kTrackViewTailType = 0x2580;

// Checks the track view records of a donor subtree and rewrites them in its
// copy (whose byte 0 is the subtree's marker): the playlist number o + 1
// becomes g + 1 and the two flags become 0. Exactly one record must be found
// and pass; an audio track's must have the tail form.
bool RewriteTrackViewRecords(const Block& subtree, std::vector<uint8_t>& copy, bool audio, uint32_t o, uint32_t g);

// Copies the donor track (an audio track or a basic folder) into the session
// under newName, into folderName when not empty, and registers it in the
// session's index. False with the reason in session.error; the session may
// then be partly edited, which AddTrack undoes through Transact.
bool AddTrackImpl(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
                  const std::string& folderName, bool hasColour, int16_t colour, std::mt19937& rng, uint32_t stamp,
                  bool keepDonorId, std::string* report);
// colour null: the copy keeps the donor's colours.
bool AddTrack(File& session, const File& donor, const std::string& donorTrackName, const std::string& newName,
              const std::string& folderName, const int16_t* colour, std::mt19937& rng, uint32_t stamp,
              std::string* report, bool keepDonorId);

}  // namespace Ptx
