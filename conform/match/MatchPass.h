#pragma once
// One match pass: every frame of the new picture is aligned with a frame of
// the current one, or left unmatched, and the alignment is cut into matched
// segments of constant offset.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/PictureMatch.h"
#include "conform/match/FrameFeatures.h"

namespace PictureConform::detail {

// An unmatched new frame.
inline constexpr int32_t NoOffset = std::numeric_limits<int32_t>::min();

// Frames grown from one seed along one offset.
struct PassRun {
    int32_t offset = 0;
    int32_t newStart = 0;
    int32_t newEnd = 0;
    int32_t goodFrames = 0;
    double nccSum = 0.0;
};

struct PassResult {
    Features oldFeatures;
    Features newFeatures;
    std::vector<int32_t> offsets;       // per new frame; NoOffset = unmatched
    std::vector<MatchRegion> segments;  // matched regions of the path, in new-frame order
    std::vector<PassRun> runs;          // in seed order
};

// Reports progress in [lo, hi]; a cancelled pass returns what it had. The
// progress function may be called from worker threads. A finished pass given
// as spent lends its features' storage to this one.
PassResult MatchPass(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                     const Params& params, const std::atomic<bool>* cancel, const MatchProgressFn& progress, float lo,
                     float hi, PassResult* spent = nullptr);

// Per new frame, max(nccCandidates, 1) old frames confirmed by correlation,
// best first, -1 where there are fewer; report gets the pass's progress
// fraction, from worker threads.
std::vector<int32_t> FindCandidates(const Features& old, const Features& fresh, const Params& params,
                                    const std::atomic<bool>* cancel, const std::function<void(float)>& report);

// The matched segment of new frames [newStart, newEnd) at offset, strong of
// them correlating nccSum in all.
MatchRegion MatchedSegment(int32_t newStart, int32_t newEnd, int32_t offset, int32_t strong, double nccSum);

// Whether new frame f and old frame f - offset both start a shot (a cut
// before each, or both pictures' first frames) or both end the pictures.
bool ShotEndShared(const Features& old, const Features& fresh, int32_t f, int32_t offset);

// Where the path shows a new shot, between cuts, at more than one offset,
// and one of those offsets puts both the shot's ends on cuts of the old
// picture and matches all its matched frames, those frames take that offset.
void HoldShotOffsets(const Features& old, const Features& fresh, std::vector<int32_t>& offsets, const Params& params);

// Up to hashCandidates usable old frames nearest to hash (Hamming distance at
// most maxHashDistance), nearest first, ties to the earlier frame.
void NearestHashes(uint64_t hash, const std::vector<uint64_t>& oldHashes, const std::vector<int32_t>& oldFrames,
                   const Params& params, std::vector<std::pair<int32_t, int32_t>>& nearest);

}  // namespace PictureConform::detail
