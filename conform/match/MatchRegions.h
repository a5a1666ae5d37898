#pragma once
// The last stage of a match: the final pass's segments and the shot marks
// become the new picture's regions, the per-old-frame map, the removed
// spans, the change points, the coverage and the verdict.
#include "conform/PictureMatch.h"
#include "conform/match/MatchPass.h"
#include "conform/match/ShotChecks.h"

namespace PictureConform::detail {

// Reads result's frame rate and frame counts; fills regions, removed,
// changePoints, oldFrameRegion, oldFrameReused, coverage, and sets status 1
// or appends the last two warnings.
void BuildMatchRegions(const PassResult& pass, const ShotMarks& marks, const Params& params, MatchResult& result);

// From result's regions and oldFrameRegion: the removed spans (runs of old
// frames without a region) and the change points, edits before removals.
void FillRemovedAndChangePoints(MatchResult& result);

}  // namespace PictureConform::detail
