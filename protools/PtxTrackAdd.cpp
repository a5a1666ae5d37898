#include "protools/PtxTrackAdd.h"

#include <algorithm>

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

}  // namespace Ptx
