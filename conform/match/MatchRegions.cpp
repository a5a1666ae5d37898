/*
 * Turns the final pass's segments into regions laid end to end over the new picture, and maps each
 * old frame to the region that carries it. Segments are split where their shot marks change, then
 * compete for the old frames they show, strongest first. The stretches left between them are
 * classified by comparing their neighbours' offsets and by how many old frames are still
 * unclaimed. So all claims must be settled before a gap is classified, and the old-frame map must
 * be complete before removed spans and change points are read from it.
 */
#include "conform/match/MatchRegions.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "conform/NewCutMapping.h"

namespace PictureConform::detail {

namespace {

constexpr const char* kNotANewVersion = "This doesn't look like a new version of the current picture";
constexpr const char* kLargeChanges = "Large changes - check carefully";
constexpr const char* kFragmented = "unusually fragmented match - check input";
// More segments than this, lasting under kFragmentSeconds on average, look like a wrong input.
constexpr size_t kFragmentSegments = 4;
constexpr double kFragmentSeconds = 2.0;

// Frames beyond the marks, or empty marks, count as unmarked.
uint8_t MarkAt(const std::vector<uint8_t>& marks, int32_t frame) {
    return frame >= 0 && frame < static_cast<int32_t>(marks.size()) ? marks[frame] : 0;
}

bool SameMarks(const ShotMarks& marks, int32_t a, int32_t b) {
    return MarkAt(marks.frameAmbiguous, a) == MarkAt(marks.frameAmbiguous, b) &&
           MarkAt(marks.frameSuspect, a) == MarkAt(marks.frameSuspect, b) &&
           MarkAt(marks.frameReasons, a) == MarkAt(marks.frameReasons, b);
}

// Cuts each segment into runs of frames with identical marks, as a region holds one value of each
// mark. A segment [100, 200) whose frames are suspect from 150 on becomes [100, 150) and [150,
// 200), both at the segment's offset.
std::vector<MatchRegion> SplitSegments(const PassResult& pass, const ShotMarks& marks, const Params& params) {
    const Features& old = pass.oldFeatures;
    const Features& fresh = pass.newFeatures;
    std::vector<MatchRegion> matched;
    for (const MatchRegion& segment : pass.segments) {
        for (int32_t a = segment.newStart; a < segment.newEnd;) {
            int32_t b = a + 1;
            while (b < segment.newEnd && SameMarks(marks, a, b)) ++b;
            MatchRegion region = segment;
            region.kind = RegionMatched;
            region.newStart = a;
            region.newEnd = b;
            region.oldStart = a - segment.offset;
            region.oldEnd = b - segment.offset;
            region.ambiguous = MarkAt(marks.frameAmbiguous, a);
            region.suspect = MarkAt(marks.frameSuspect, a);
            region.reasons = MarkAt(marks.frameReasons, a);
            // The segment's own figures cover all its frames, so strength is measured again for
            // this piece. These counts later decide which region owns a shared old frame.
            region.strongFrames = 0;
            double sum = 0.0;
            for (int32_t f = a; f < b; ++f) {
                const int32_t o = f - segment.offset;
                if (o < 0 || o >= static_cast<int32_t>(old.unusable.size()) || old.unusable[o] || fresh.unusable[f])
                    continue;
                const float r = FrameFeatureCorrelation(old, o, fresh, f);
                if (r >= params.goodNcc) ++region.strongFrames, sum += r;
            }
            // The mean is over strong frames only; weak ones lower strongFrames but not meanNcc.
            region.meanNcc = region.strongFrames > 0 ? sum / region.strongFrames : 0.0;
            matched.push_back(region);
            a = b;
        }
    }
    return matched;
}

// Claimed frames of [start, end) that lie inside the current picture.
int32_t CountClaimed(const std::vector<int32_t>& claim, int32_t start, int32_t end) {
    int32_t claimed = 0;
    for (int32_t o = std::max(start, 0); o < std::min<int32_t>(end, static_cast<int32_t>(claim.size())); ++o)
        claimed += claim[o] >= 0;
    return claimed;
}

// A gap starts out as new material and stays so unless ClassifyGap finds old frames it replaces.
MatchRegion GapRegion(int32_t start, int32_t end) {
    MatchRegion gap;
    gap.kind = RegionNew;
    gap.newStart = start;
    gap.newEnd = end;
    gap.primary = 1;
    return gap;
}

// Decides whether a gap between two matched regions replaces old material. Equal offsets on both
// sides mean the timing held through the gap; otherwise the old frames between the neighbours are
// the candidates. Each early return leaves the gap as RegionNew.
void ClassifyGap(const MatchRegion& before, const MatchRegion& after, const std::vector<int32_t>& claim,
                 const PassResult& pass, const Params& params, double rate, MatchRegion& gap) {
    const int32_t oldFrames = static_cast<int32_t>(claim.size());
    const int32_t g0 = gap.newStart, g1 = gap.newEnd;
    if (before.offset == after.offset) {
        const int32_t d = before.offset;
        // Widened to 64 bits so the subtraction cannot overflow. With both neighbours at offset
        // 10, the gap [200, 250) stands for old frames [190, 240).
        const int64_t start = static_cast<int64_t>(g0) - d, end = static_cast<int64_t>(g1) - d;
        if (start < 0 || end > oldFrames) return;
        const auto o0 = static_cast<int32_t>(start), o1 = static_cast<int32_t>(end);
        // Old frames mostly shown elsewhere were not replaced here. Of 50 frames, 25 claimed still
        // pass and 26 do not.
        if (2 * CountClaimed(claim, o0, o1) > o1 - o0) return;
        gap.kind = RegionReplacedSameTiming;
        gap.offset = d;
        gap.oldStart = o0;
        gap.oldEnd = o1;
        // Here the correlation does not decide the kind, since the timing already has; it is only
        // reported and used to flag a long replacement that looks different.
        gap.meanNcc = SampledRangeCorrelation(pass.oldFeatures, o0, o1, pass.newFeatures, g0, g1, params);
        gap.large = g1 - g0 > static_cast<double>(params.largeSeconds) * rate &&
                    gap.meanNcc < params.minReplacedCorrelation;
        return;
    }
    // Nothing lies between the neighbours in the old picture, or the second one jumps back, so the
    // gap is an insertion. If one neighbour ends at old frame 100 and the next starts there, the
    // new frames between them replace nothing.
    const int32_t o0 = before.oldEnd, o1 = after.oldStart;
    if (o1 <= o0) return;
    if (2 * CountClaimed(claim, o0, o1) > o1 - o0) return;
    // Without a shared offset, likeness is the evidence that the gap reworks these old frames;
    // below the threshold it stays new.
    if (SampledRangeCorrelation(pass.oldFeatures, o0, o1, pass.newFeatures, g0, g1, params) <
        params.minReplacedCorrelation)
        return;
    // The offset is left unset, because a retimed stretch has no single one.
    gap.kind = RegionReplacedRetimed;
    gap.oldStart = o0;
    gap.oldEnd = o1;
}

}  // namespace

// Both lists are rebuilt from scratch, so this can run again after regions or oldFrameRegion
// change. A map of 0, 0, -1, -1, 1 yields one removed span, [2, 4).
void FillRemovedAndChangePoints(MatchResult& result) {
    const auto oldFrames = static_cast<int32_t>(result.oldFrameRegion.size());
    result.removed.clear();
    for (int32_t o = 0; o < oldFrames;) {
        if (result.oldFrameRegion[o] >= 0) {
            ++o;
            continue;
        }
        int32_t j = o + 1;
        while (j < oldFrames && result.oldFrameRegion[j] < 0) ++j;
        result.removed.push_back({o, j});
        o = j;
    }

    result.changePoints.clear();
    auto unmatchedKind = [](const MatchRegion& r) { return r.kind == RegionNew || r.kind == RegionReplacedRetimed; };
    for (size_t k = 1; k < result.regions.size(); ++k) {
        const MatchRegion &q = result.regions[k - 1], &s = result.regions[k];
        // A boundary is a change unless both sides have old frames and these run on without a
        // break. So a same-timing replacement adds no points beside its matched neighbours, nor
        // does a split made only by marks.
        if (unmatchedKind(q) || unmatchedKind(s) || s.oldStart != q.oldEnd) result.changePoints.push_back({s.newStart, 0, 0, 0});
    }
    for (const FrameSpan& span : result.removed)
        result.changePoints.push_back({RemovedSpanNewFrame(result, span), 1, span.start, span.end});
    // Stability keeps removals that land on the same new frame in old-picture order.
    std::stable_sort(result.changePoints.begin(), result.changePoints.end(),
                     [](const ChangePoint& a, const ChangePoint& b) {
                         return a.newFrame != b.newFrame ? a.newFrame < b.newFrame : a.removed < b.removed;
                     });
}

void BuildMatchRegions(const PassResult& pass, const ShotMarks& marks, const Params& params, MatchResult& result) {
    const int32_t oldFrames = result.oldFrames;
    const int32_t newFrames = result.newFrames;
    const double rate = result.fpsDen != 0 ? static_cast<double>(result.fpsNum) / result.fpsDen : 0.0;
    std::vector<MatchRegion> matched = SplitSegments(pass, marks, params);
    const int32_t m = static_cast<int32_t>(matched.size());

    result.oldFrameRegion.assign(static_cast<size_t>(oldFrames), -1);
    // Holds the index in matched of the region that owns each old frame, -1 while unowned. These
    // are not yet indices into result.regions; regionOfMatched translates them once the regions
    // are laid out.
    std::vector<int32_t> claim(static_cast<size_t>(oldFrames), -1);
    // Counting stops at 2, which is enough to tell reuse and keeps the byte from wrapping.
    std::vector<uint8_t> uses(static_cast<size_t>(oldFrames), 0);
    for (const MatchRegion& region : matched)
        for (int32_t o = std::max(region.oldStart, 0); o < std::min(region.oldEnd, oldFrames); ++o)
            uses[o] = static_cast<uint8_t>(std::min(uses[o] + 1, 2));
    result.oldFrameReused.assign(static_cast<size_t>(oldFrames), 0);
    for (int32_t o = 0; o < oldFrames; ++o) result.oldFrameReused[o] = uses[o] == 2;

    // The strongest region owns old frames that several regions use.
    std::vector<int32_t> order(static_cast<size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    // Ties go to the smaller shift, then to the earlier region. Regions start at different new
    // frames, so the order is total and an unstable sort still gives one result.
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        const MatchRegion &x = matched[a], &y = matched[b];
        if (x.strongFrames != y.strongFrames) return x.strongFrames > y.strongFrames;
        const int64_t dx = std::llabs(x.offset), dy = std::llabs(y.offset);
        if (dx != dy) return dx < dy;
        return x.newStart < y.newStart;
    });
    for (int32_t t : order) {
        MatchRegion& region = matched[t];
        // A region with more than half its old frames already owned is a repeat and claims
        // nothing. Of 100 frames, 51 owned make it a repeat; with 50 it stays primary and takes
        // the other 50.
        if (2 * CountClaimed(claim, region.oldStart, region.oldEnd) > region.oldEnd - region.oldStart) {
            region.primary = 0;
            continue;
        }
        for (int32_t o = std::max(region.oldStart, 0); o < std::min(region.oldEnd, oldFrames); ++o)
            if (claim[o] < 0) claim[o] = t;
    }

    // A lone frame at a cut whose old frame a stronger region owns is the
    // cut's neighbour matched by chance, not material shown twice: it joins
    // the gap beside it.
    std::vector<int32_t> kept;
    for (int32_t t = 0; t < m; ++t) {
        const MatchRegion& r = matched[t];
        const auto continues = [&r](const MatchRegion& other) { return other.offset == r.offset; };
        // A cut here is an edge of the matched material or a change of offset. A single frame
        // split off by its marks, with neighbours at the same offset on both sides, has no cut and
        // is kept.
        const bool cutBefore = t == 0 || matched[t - 1].newEnd != r.newStart || !continues(matched[t - 1]);
        const bool cutAfter = t + 1 == m || matched[t + 1].newStart != r.newEnd || !continues(matched[t + 1]);
        // Only non-primary regions are dropped, and they own no old frames, so no claim can point
        // to a region that is missing from the result.
        if (!r.primary && r.newEnd - r.newStart == 1 && (cutBefore || cutAfter)) continue;
        kept.push_back(t);
    }

    // Gaps between the matched regions.
    result.regions.clear();
    std::vector<int32_t> regionOfMatched(static_cast<size_t>(m), -1);
    const auto k = static_cast<int32_t>(kept.size());
    // One more turn than there are kept regions, to cover the stretch after the last. With [10,
    // 50) and [50, 80) kept of 100 frames, the gaps are [0, 10) and [80, 100); lacking a neighbour
    // on one side, both stay new.
    for (int32_t i = 0; i <= k; ++i) {
        const MatchRegion* before = i == 0 ? nullptr : &matched[kept[i - 1]];
        const MatchRegion* after = i == k ? nullptr : &matched[kept[i]];
        const int32_t g0 = before ? before->newEnd : 0;
        const int32_t g1 = after ? after->newStart : newFrames;
        if (g1 > g0) {
            MatchRegion gap = GapRegion(g0, g1);
            if (before && after) ClassifyGap(*before, *after, claim, pass, params, rate, gap);
            result.regions.push_back(gap);
        }
        if (after) {
            // Read before the push, when the size is the index the region is about to get.
            regionOfMatched[kept[i]] = static_cast<int32_t>(result.regions.size());
            result.regions.push_back(*after);
        }
    }

    // Replacements carry the old frames nobody claimed; owners carry theirs.
    for (int32_t k = 0; k < static_cast<int32_t>(result.regions.size()); ++k) {
        const MatchRegion& region = result.regions[k];
        if (region.kind != RegionReplacedSameTiming && region.kind != RegionReplacedRetimed) continue;
        // Where two replacements span the same old frame, the earlier region keeps it.
        for (int32_t o = std::max(region.oldStart, 0); o < std::min(region.oldEnd, oldFrames); ++o)
            if (claim[o] < 0 && result.oldFrameRegion[o] < 0) result.oldFrameRegion[o] = k;
    }
    for (int32_t o = 0; o < oldFrames; ++o)
        if (claim[o] >= 0) result.oldFrameRegion[o] = regionOfMatched[claim[o]];

    FillRemovedAndChangePoints(result);

    // Coverage is the share of usable new frames that are primary matches or same-timing
    // replacements. Repeats, retimed stretches and new material count against it: 700 matched and
    // 100 replaced in place out of 1000 usable give 0.8. Without usable frames it is 0.
    const std::vector<uint8_t>& unusable = pass.newFeatures.unusable;
    int64_t usable = 0, covered = 0;
    for (const MatchRegion& region : result.regions) {
        const bool counts = (region.kind == RegionMatched && region.primary) || region.kind == RegionReplacedSameTiming;
        for (int32_t f = std::max(region.newStart, 0); f < std::min<int32_t>(region.newEnd, unusable.size()); ++f) {
            if (unusable[f]) continue;
            ++usable;
            covered += counts;
        }
    }
    result.coverage = usable > 0 ? static_cast<double>(covered) / usable : 0.0;
    // At the ratios' own precision, so that a coverage of exactly 0.6 is not below 0.6f.
    const auto coverage = static_cast<float>(result.coverage);
    // The regions stay in the result even with this verdict, and the large-changes warning is
    // added only when the verdict is not given.
    if (coverage < params.minRatio) {
        result.status = MatchNotANewVersion;
        result.message = kNotANewVersion;
    } else if (coverage < params.warnRatio) {
        result.warnings.push_back(kLargeChanges);
    }
    // Counts the pass's segments, not the regions, so splits by marks do not look like
    // fragmentation. Five segments over 216 new frames at 24 fps average 1.8 seconds and are
    // warned about; four never are.
    const size_t segmentCount = pass.segments.size();
    if (segmentCount > kFragmentSegments && rate > 0.0 && newFrames / rate / segmentCount < kFragmentSeconds)
        result.warnings.push_back(kFragmented);
}

}  // namespace PictureConform::detail
