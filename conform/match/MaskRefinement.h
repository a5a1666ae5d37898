#pragma once
// Between the two match passes the mask is fitted to the pictures: cells that
// differ much between reliably matched frames leave it, content cells that
// agree come back.
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"

namespace PictureConform::detail {

// The mask for the second pass: the refined one, or mask itself when too
// little was reliably matched or too few cells would remain.
std::vector<uint8_t> RefineMask(const PassResult& firstPass, const Fingerprint& current, const Fingerprint& incoming,
                                const std::vector<uint8_t>& mask, const std::vector<uint8_t>& contentMask,
                                const Params& params);

}  // namespace PictureConform::detail
