#pragma once
// The checks of the final pass's matched shots: per new frame, whether its
// offset is uncertain (ambiguous) or its content disagrees with its match
// (suspect), with the reason bits that marked it.
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"

namespace PictureConform::detail {

struct ShotMarks {
    std::vector<uint8_t> frameAmbiguous;  // per new frame
    std::vector<uint8_t> frameSuspect;
    std::vector<uint8_t> frameReasons;
};

ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, const Params& params);

}  // namespace PictureConform::detail
