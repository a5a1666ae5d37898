#pragma once
// Shots the pass could not follow frame by frame (near-flat, or worn down by
// a new encode) that the editor moved: their frames leave a stretch of the
// new picture unmatched and old frames of about their length unused. Such a
// stretch takes the unused old place its frames agree with.
#include <cstdint>

#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"

namespace PictureConform::detail {

// Adds a matched segment, in new-frame order, for every unmatched stretch of
// the new picture (whole, or a piece between cuts) whose frames agree with
// unused old frames of nearly its length; true when one was added.
bool PlaceMovedShots(PassResult& pass, const Params& params);

}  // namespace PictureConform::detail
