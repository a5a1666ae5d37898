/*
 * Rebuilds a match's regions from what two EDLs say about each new frame. LineUpEdls gives the
 * EDLs' old frame for every new one, and the clean frames measure how well they agree: below 90%
 * the match is returned unchanged, from 98% the EDLs may override uncertain frames. Decide settles
 * each frame, equal neighbours are gathered into regions, and the old-frame maps, removed spans
 * and change points are derived anew from those regions.
 */
#include "conform/edl/EdlConfirm.h"

#include <algorithm>
#include <numeric>

#include "conform/edl/EdlLineUp.h"
#include "conform/match/MatchRegions.h"
#include "core/CLocale.h"

namespace {

using PictureConform::MatchRegion;
using PictureConform::MatchResult;

// Fewer covered clean frames than this (two seconds at 24) say nothing.
constexpr int64_t kMinCoveredFrames = 48;
constexpr double kMinAgreement = 0.9;
// At the smallest coverage, 47 of 48 frames is 97.9%: enough to use the EDLs, too little to let
// them override.
constexpr double kStrongAgreement = 0.98;
constexpr uint8_t kReasonEdlDisagrees = 0x80;
// The longest note with its numbers filled in stays under 100 characters.
constexpr size_t kNoteBytes = 160;

constexpr const char* kNotCovered = "the EDLs don't cover this picture - not used";
constexpr const char* kNotLinedUp = "the EDLs don't line up with the picture - not used";
constexpr const char* kConfirmed = "confirmed by the EDLs (%.0f%% agree; %d frames pinned%s)";
constexpr const char* kSomeDisagree = ", some disagree - flagged";
constexpr const char* kPartlyAgree = "the EDLs only partly agree (%.0f%%) - where they differ it is flagged";

enum DecidedKind : uint8_t { DecidedNone, DecidedMatched, DecidedReplaced };

// The outcome for one new frame. Neighbours whose flags and kind are equal and whose old frames
// run on become one region.
struct Decision {
    int32_t oldFrame = -1;
    uint8_t kind = DecidedNone;
    uint8_t ambiguous = 0;
    uint8_t suspect = 0;
};

// Turns a frame's match into a Decision unchanged. Flags are fetched for uncertain frames alone,
// because a clean frame's region has neither flag set.
Decision KeepMatch(const MatchResult& match, const MatchFrameView& view, size_t f) {
    Decision d;
    const uint8_t k = view.matchFrameKind[f];
    d.oldFrame = view.matchOldFrame[f];
    d.kind = k == MatchFrameReplaced ? DecidedReplaced : d.oldFrame >= 0 ? DecidedMatched : DecidedNone;
    if (k == MatchFrameUncertain) {
        const MatchRegion& region = match.regions[view.matchRegionIndex[f]];
        d.ambiguous = region.ambiguous;
        d.suspect = region.suspect;
    }
    return d;
}

// Settles one frame from the match's old frame m and the EDLs' e. There are four cases: e isn't
// covered, e equals m, e is another old frame, or e is new material. Unless strong is set, another
// old frame can raise doubt but not replace m.
Decision Decide(const MatchResult& match, const MatchFrameView& view, size_t f, int32_t e, bool strong,
                EdlCheckResult& result) {
    const uint8_t k = view.matchFrameKind[f];
    const int32_t m = view.matchOldFrame[f];
    if (e == kEdlNotCovered) return KeepMatch(match, view, f);
    if (e >= 0 && e == m) {
        if (!strong) return KeepMatch(match, view, f);
        // Agreement clears the doubt on an uncertain frame. A replaced frame stays replaced, since
        // the EDLs vouch for its timing, not its picture.
        if (k == MatchFrameUncertain) ++result.pinnedFrames;
        return {e, k == MatchFrameReplaced ? DecidedReplaced : DecidedMatched, 0, 0};
    }
    if (e >= 0) {
        // A clean frame isn't moved by the EDLs: with m at 500 and e at 503 it stays on 500 and
        // turns suspect.
        if (k == MatchFrameClean) {
            ++result.flaggedFrames;
            return {m, DecidedMatched, 0, 1};
        }
        if (strong && (k == MatchFrameUncertain || k == MatchFrameReplaced)) {
            ++result.pinnedFrames;
            return {e, DecidedMatched, 0, 0};
        }
        // What is left has no old frame from the match, so the EDLs' frame is taken but marked
        // suspect.
        if (strong) return {e, DecidedMatched, 0, 1};
        Decision kept = KeepMatch(match, view, f);
        if (m >= 0) kept.suspect = 1;
        return kept;
    }
    // The EDLs call the frame new material.
    if (k == MatchFrameClean) {
        ++result.flaggedFrames;
        return {m, DecidedMatched, 0, 1};
    }
    // The match saw a likeness where the EDLs list new material, so the frame keeps its old
    // position as a replacement with the same timing.
    if (k == MatchFrameUncertain || k == MatchFrameReplaced) return {m, DecidedReplaced, 0, 0};
    return {-1, DecidedNone, 0, 0};
}

// Compares with the run's first frame: if new frame 100 shows old 40, frame 103 must show 43.
bool Continues(const Decision& first, int32_t firstFrame, const Decision& next, int32_t frame) {
    if (next.kind != first.kind || next.ambiguous != first.ambiguous || next.suspect != first.suspect) return false;
    if (first.kind == DecidedNone) return next.oldFrame < 0;
    return next.oldFrame == first.oldFrame + (frame - firstFrame);
}

// Offset is new minus old, as BuildMatchFrameView expects. A run over 100 to 110 starting at old
// frame 40 ends at old 50 with offset 60. Its strongFrames is its whole length, which ranks it in
// RebuildOldFrameMaps.
MatchRegion RegionOfRun(const Decision& d, int32_t start, int32_t end) {
    MatchRegion region;
    region.newStart = start;
    region.newEnd = end;
    region.primary = 1;
    if (d.kind == DecidedNone) {
        region.kind = PictureConform::RegionNew;
        return region;
    }
    region.kind = d.kind == DecidedReplaced ? PictureConform::RegionReplacedSameTiming : PictureConform::RegionMatched;
    region.oldStart = d.oldFrame;
    region.oldEnd = d.oldFrame + (end - start);
    region.offset = start - d.oldFrame;
    region.strongFrames = end - start;
    region.ambiguous = d.ambiguous;
    region.suspect = d.suspect;
    region.reasons = d.suspect ? kReasonEdlDisagrees : 0;
    return region;
}

// Gives each old frame to one region, longest region first, and marks old frames used more than
// once. It also settles which matched regions stay primary, so it must run after all regions are
// built.
void RebuildOldFrameMaps(MatchResult& match) {
    const auto oldFrames = static_cast<size_t>(std::max(match.oldFrames, 0));
    match.oldFrameRegion.assign(oldFrames, -1);
    match.oldFrameReused.assign(oldFrames, 0);
    std::vector<int32_t> order;
    for (size_t r = 0; r < match.regions.size(); ++r)
        if (match.regions[r].kind != PictureConform::RegionNew) order.push_back(static_cast<int32_t>(r));
    // Stable, so regions of equal length claim in cut order.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return match.regions[a].strongFrames > match.regions[b].strongFrames;
    });
    std::vector<uint8_t> cover(oldFrames, 0);
    for (int32_t r : order) {
        MatchRegion& region = match.regions[r];
        const int32_t from = std::max(region.oldStart, 0);
        const int32_t to = std::min<int32_t>(region.oldEnd, static_cast<int32_t>(oldFrames));
        int64_t claimed = 0;
        for (int32_t o = from; o < to; ++o) {
            // Held at 2, which is all the reuse test needs, so many repeats can't wrap the byte.
            cover[o] = static_cast<uint8_t>(std::min(cover[o] + 1, 2));
            claimed += match.oldFrameRegion[o] >= 0;
        }
        // A matched region loses its primary flag once more than half its old frames are taken: of
        // 10 frames, 5 claimed still pass and 6 don't. Replaced regions skip this test and take
        // whatever is free.
        if (region.kind != PictureConform::RegionMatched ||
            static_cast<int64_t>(region.oldEnd) - region.oldStart >= 2 * claimed) {
            for (int32_t o = from; o < to; ++o)
                if (match.oldFrameRegion[o] < 0) match.oldFrameRegion[o] = r;
        } else {
            region.primary = 0;
        }
    }
    for (size_t o = 0; o < oldFrames; ++o) match.oldFrameReused[o] = cover[o] == 2;
}

}  // namespace

MatchResult ConfirmMatchWithEdls(const MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl,
                                 EdlCheckResult& result) {
    result = EdlCheckResult{};
    if (match.status != PictureConform::MatchFound) return match;
    const MatchFrameView view = BuildMatchFrameView(match);
    const EdlLineUp lineUp = LineUpEdls(match, oldEdl, newEdl, view);
    const std::vector<int32_t>& edl = lineUp.edlOldFrame;
    const size_t frames = std::min(edl.size(), view.matchFrameKind.size());

    int64_t covered = 0, agreeing = 0;
    for (size_t f = 0; f < frames; ++f) {
        // Clean frames the EDLs call new material are left out of the share here, but Decide still
        // flags them.
        if (view.matchFrameKind[f] != MatchFrameClean || edl[f] < 0) continue;
        ++covered;
        agreeing += edl[f] == view.matchOldFrame[f];
    }
    result.agreement = covered > 0 ? static_cast<double>(agreeing) / static_cast<double>(covered) : 0.0;
    if (covered < kMinCoveredFrames) {
        result.note = kNotCovered;
        return match;
    }
    if (result.agreement < kMinAgreement) {
        result.note = kNotLinedUp;
        return match;
    }
    result.used = true;
    const bool strong = result.agreement >= kStrongAgreement;

    std::vector<Decision> decided(frames);
    for (size_t f = 0; f < frames; ++f) decided[f] = Decide(match, view, f, edl[f], strong, result);

    // The copy carries over status, rates and lengths; the lists cleared next are derived from the
    // decisions.
    MatchResult rebuilt = match;
    rebuilt.regions.clear();
    rebuilt.removed.clear();
    rebuilt.changePoints.clear();
    // Each pass takes the longest run from a, so the regions follow one another without gaps or
    // overlaps.
    for (int32_t a = 0; a < static_cast<int32_t>(frames);) {
        int32_t b = a + 1;
        while (b < static_cast<int32_t>(frames) && Continues(decided[a], a, decided[b], b)) ++b;
        rebuilt.regions.push_back(RegionOfRun(decided[a], a, b));
        a = b;
    }
    RebuildOldFrameMaps(rebuilt);
    PictureConform::detail::FillRemovedAndChangePoints(rebuilt);

    // Rounding to whole percent can show 100% while some frames are flagged, as 99.6% does.
    char note[kNoteBytes];
    if (strong)
        CLocale::Format(note, sizeof note, kConfirmed, result.agreement * 100.0, result.pinnedFrames,
                        result.flaggedFrames > 0 ? kSomeDisagree : "");
    else
        CLocale::Format(note, sizeof note, kPartlyAgree, result.agreement * 100.0);
    result.note = note;
    return rebuilt;
}
