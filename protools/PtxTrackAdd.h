#pragma once
// Adding a track to a session: copying one track of a donor session under a
// new name and a new object ID.
#include <cstdint>
#include <random>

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

}  // namespace Ptx
