#include "conform/match/MovedShots.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "conform/match/FrameFeatures.h"

namespace PictureConform::detail {

namespace {

constexpr int32_t kMinPlacedFrames = 12;  // shorter stretches stay as they are
constexpr int32_t kAgreeShare = 2;        // at least one frame pair in this many agrees
constexpr int32_t kDisagreeShare = 8;     // at most one frame pair in this many disagrees

struct Span {
    int32_t start = 0;
    int32_t end = 0;
};

struct Placement {
    int32_t offset = 0;
    int32_t start = 0;  // new frames
    int32_t end = 0;
    int32_t strong = 0;
    double nccSum = 0.0;
    double score = 0.0;
};

// The runs of set entries, each whole and, where cuts lie inside it, also in
// its pieces between the cuts.
std::vector<Span> FreeSpans(const std::vector<uint8_t>& free, const std::vector<uint8_t>& cut, bool pieces) {
    std::vector<Span> spans;
    const auto count = static_cast<int32_t>(free.size());
    for (int32_t a = 0; a < count;) {
        if (!free[a]) {
            ++a;
            continue;
        }
        int32_t b = a + 1;
        while (b < count && free[b]) ++b;
        spans.push_back({a, b});
        if (pieces) {
            int32_t from = a;
            for (int32_t f = a + 1; f < b; ++f)
                if (cut[f]) spans.push_back({from, f}), from = f;
            if (from != a) spans.push_back({from, b});
        }
        a = b;
    }
    return spans;
}

// How well the new frames of piece agree with the old frames of span at
// offset; false when they do not agree well enough to be the same shot.
bool Evaluate(const PassResult& pass, const Params& params, Span piece, Span span, int32_t offset, Placement& out) {
    const Features& old = pass.oldFeatures;
    const Features& fresh = pass.newFeatures;
    const int32_t a = std::max(piece.start, span.start + offset);
    const int32_t b = std::min(piece.end, span.end + offset);
    const int32_t frames = b - a;
    if (frames < kMinPlacedFrames || frames < piece.end - piece.start - params.editTolerance) return false;
    int32_t agree = 0, disagree = 0;
    Placement p;
    p.offset = offset;
    p.start = a;
    p.end = b;
    for (int32_t f = a; f < b; ++f) {
        const int32_t o = f - offset;
        p.score += FramePairScore(old, fresh, f, offset, params, true);
        if (old.filled[o] || fresh.filled[f]) continue;
        if (!old.unusable[o] && !fresh.unusable[f]) {
            const float r = FrameFeatureCorrelation(old, o, fresh, f);
            if (r >= params.goodNcc) {
                ++agree;
                ++p.strong;
                p.nccSum += r;
            } else if (r < params.minReplacedCorrelation) {
                ++disagree;
            }
        } else if (old.unusable[o] && fresh.unusable[f]) {
            ++(std::fabs(old.mean[o] - fresh.mean[f]) <= params.flatMeanTolerance ? agree : disagree);
        }
    }
    // A cut shared by both pictures right after the stretch fixes its end.
    const int64_t ob = static_cast<int64_t>(b) - offset;
    if (b < static_cast<int32_t>(fresh.cut.size()) && ob >= 0 && ob < static_cast<int64_t>(old.cut.size()) &&
        fresh.cut[b] && old.cut[ob])
        p.score += params.cutBonus;
    // A flat shot has only its tone and its length to go by: both must fit.
    const bool exactFit = a == piece.start && b == piece.end && std::abs(span.end - span.start - frames) <= 1;
    if (agree * kAgreeShare < frames || disagree * kDisagreeShare > frames ||
        (p.strong < params.minRunFrames && !exactFit))
        return false;
    out = p;
    return true;
}

// A stretch at the offset of the segments on both its sides was replaced in place, not moved.
bool ReplacedInPlace(const std::vector<MatchRegion>& segments, Span piece, int32_t offset) {
    bool before = false, after = false;
    for (const MatchRegion& s : segments) {
        before = before || (s.newEnd == piece.start && s.offset == offset);
        after = after || (s.newStart == piece.end && s.offset == offset);
    }
    return before && after;
}

// Whether old frame o lies in a segment other than skip.
bool UsedElsewhere(const std::vector<MatchRegion>& segments, size_t skip, int32_t o) {
    for (size_t k = 0; k < segments.size(); ++k)
        if (k != skip && segments[k].oldStart <= o && o < segments[k].oldEnd) return true;
    return false;
}

// A segment's single last (or first) frame next to an unmatched stretch, on an
// old frame another segment shows, is the cut's neighbour matched by chance:
// the stretch takes it back.
void GiveBackBorrowedEnds(std::vector<MatchRegion>& segments, std::vector<int32_t>& offsets,
                          std::vector<uint8_t>& newFree) {
    const auto newCount = static_cast<int32_t>(newFree.size());
    for (size_t k = 0; k < segments.size(); ++k) {
        MatchRegion& s = segments[k];
        if (s.newEnd - s.newStart <= 2) continue;
        if (s.newEnd < newCount && newFree[s.newEnd] && UsedElsewhere(segments, k, s.oldEnd - 1)) {
            --s.newEnd, --s.oldEnd;
            newFree[s.newEnd] = 1;
            offsets[s.newEnd] = NoOffset;
        }
        if (s.newStart > 0 && newFree[s.newStart - 1] && UsedElsewhere(segments, k, s.oldStart)) {
            newFree[s.newStart] = 1;
            offsets[s.newStart] = NoOffset;
            ++s.newStart, ++s.oldStart;
        }
    }
}

}  // namespace

bool PlaceMovedShots(PassResult& pass, const Params& params) {
    const auto newCount = static_cast<int32_t>(pass.newFeatures.cut.size());
    const auto oldCount = static_cast<int32_t>(pass.oldFeatures.cut.size());
    if (static_cast<int32_t>(pass.offsets.size()) != newCount) return false;
    std::vector<uint8_t> newFree(static_cast<size_t>(newCount), 0), oldFree(static_cast<size_t>(oldCount), 1);
    for (int32_t f = 0; f < newCount; ++f) newFree[f] = pass.offsets[f] == NoOffset;
    for (const MatchRegion& s : pass.segments)
        for (int32_t o = std::max(s.oldStart, 0); o < std::min(s.oldEnd, oldCount); ++o) oldFree[o] = 0;
    // Worked on copies: the pass stays as it was unless a shot is placed.
    std::vector<MatchRegion> segments = pass.segments;
    std::vector<int32_t> offsets = pass.offsets;
    GiveBackBorrowedEnds(segments, offsets, newFree);
    const std::vector<Span> gaps = FreeSpans(newFree, pass.newFeatures.cut, false);
    const std::vector<Span> unused = FreeSpans(oldFree, pass.oldFeatures.cut, true);
    if (gaps.empty() || unused.empty()) return false;

    std::vector<MatchRegion> placed;
    for (const Span& gap : gaps) {
        // The whole stretch first; failing that, its pieces between cuts.
        std::vector<Span> pieces{gap};
        for (int32_t f = gap.start + 1, from = gap.start; f <= gap.end; ++f)
            if (f == gap.end ? from != gap.start : pass.newFeatures.cut[f] != 0) pieces.push_back({from, f}), from = f;
        bool wholePlaced = false;
        for (size_t k = 0; k < pieces.size() && !wholePlaced; ++k) {
            const Span piece = pieces[k];
            if (k > 0 && piece.end - piece.start < kMinPlacedFrames) continue;
            Placement best;
            bool found = false;
            for (const Span& span : unused) {
                if (std::abs((piece.end - piece.start) - (span.end - span.start)) > params.editTolerance) continue;
                for (const int32_t offset : {piece.start - span.start, piece.end - span.end}) {
                    if (ReplacedInPlace(segments, piece, offset)) continue;
                    bool free = true;
                    for (int32_t o = std::max(piece.start - offset, span.start);
                         o < std::min(piece.end - offset, span.end) && free; ++o)
                        free = oldFree[o] != 0;
                    Placement p;
                    if (!free || !Evaluate(pass, params, piece, span, offset, p)) continue;
                    if (!found || p.score > best.score) best = p, found = true;
                }
            }
            if (!found) continue;
            for (int32_t o = best.start - best.offset; o < best.end - best.offset; ++o) oldFree[o] = 0;
            placed.push_back(MatchedSegment(best.start, best.end, best.offset, best.strong, best.nccSum));
            wholePlaced = k == 0;
        }
    }
    if (placed.empty()) return false;
    for (const MatchRegion& s : placed) std::fill(offsets.begin() + s.newStart, offsets.begin() + s.newEnd, s.offset);
    segments.insert(segments.end(), placed.begin(), placed.end());
    std::stable_sort(segments.begin(), segments.end(),
                     [](const MatchRegion& x, const MatchRegion& y) { return x.newStart < y.newStart; });
    pass.segments = std::move(segments);
    pass.offsets = std::move(offsets);
    return true;
}

}  // namespace PictureConform::detail
