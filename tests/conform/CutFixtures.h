/*
 * Builds match results by hand, so that a test can state a new cut region by region without
 * comparing any pictures. The small helpers each lay out one region; Cut takes the finished list
 * and works out which region owns each old frame, which old frames are used more than once and
 * which spans are gone. Ranges are half-open: the end frame is not part of the region.
 */
#pragma once
// Hand-laid match results: the regions of a new cut, with the per-old-frame
// map, reuse marks and removed spans derived from them the way a match
// leaves them.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "conform/PictureMatch.h"

namespace cutfixture {

// The offset is new minus old: Matched(100, 150, 20) takes old frames 80 to 129. With primary 0
// the region still counts as a use of its old frames but does not own them.
inline PictureConform::MatchRegion Matched(int32_t newStart, int32_t newEnd, int32_t offset, uint8_t primary = 1) {
    PictureConform::MatchRegion r;
    r.kind = PictureConform::RegionMatched;
    r.newStart = newStart;
    r.newEnd = newEnd;
    r.oldStart = newStart - offset;
    r.oldEnd = newEnd - offset;
    r.offset = offset;
    r.primary = primary;
    return r;
}

inline PictureConform::MatchRegion Replaced(int32_t newStart, int32_t newEnd, int32_t offset) {
    PictureConform::MatchRegion r = Matched(newStart, newEnd, offset);
    r.kind = PictureConform::RegionReplacedSameTiming;
    return r;
}

// The offset keeps its default, as the two spans may differ in length and then no single shift
// fits.
inline PictureConform::MatchRegion Retimed(int32_t newStart, int32_t newEnd, int32_t oldStart, int32_t oldEnd) {
    PictureConform::MatchRegion r;
    r.kind = PictureConform::RegionReplacedRetimed;
    r.newStart = newStart;
    r.newEnd = newEnd;
    r.oldStart = oldStart;
    r.oldEnd = oldEnd;
    r.primary = 1;
    return r;
}

inline PictureConform::MatchRegion NewMaterial(int32_t newStart, int32_t newEnd) {
    PictureConform::MatchRegion r;
    r.kind = PictureConform::RegionNew;
    r.newStart = newStart;
    r.newEnd = newEnd;
    r.primary = 1;
    return r;
}

// A match at 24 fps (unless told) over the given regions; a region owns its
// old frames when it is the first to claim them.
inline PictureConform::MatchResult Cut(int32_t oldFrames, std::vector<PictureConform::MatchRegion> regions,
                                       int64_t fpsNum = 24, int64_t fpsDen = 1) {
    PictureConform::MatchResult m;
    m.fpsNum = fpsNum;
    m.fpsDen = fpsDen;
    m.oldFrames = oldFrames;
    // The last region gives the length, so the regions must come in the order of their new frames.
    m.newFrames = regions.empty() ? 0 : regions.back().newEnd;
    m.regions = std::move(regions);
    m.oldFrameRegion.assign(static_cast<size_t>(oldFrames), -1);
    m.oldFrameReused.assign(static_cast<size_t>(oldFrames), 0);
    std::vector<int> users(static_cast<size_t>(oldFrames), 0);
    for (size_t k = 0; k < m.regions.size(); ++k) {
        const PictureConform::MatchRegion& r = m.regions[k];
        if (r.kind == PictureConform::RegionNew) continue;
        // A region may reach past the old picture: Matched(0, 20, 5) starts at old frame -5 and
        // marks from 0 on.
        for (int32_t f = std::max(r.oldStart, 0); f < std::min(r.oldEnd, oldFrames); ++f) {
            // Counted before the primary test below, so a second use marks the frame as reused
            // even when it owns nothing.
            if (r.kind == PictureConform::RegionMatched && ++users[static_cast<size_t>(f)] > 1)
                m.oldFrameReused[static_cast<size_t>(f)] = 1;
            if (r.kind == PictureConform::RegionMatched && !r.primary) continue;
            if (m.oldFrameRegion[static_cast<size_t>(f)] < 0) m.oldFrameRegion[static_cast<size_t>(f)] = static_cast<int32_t>(k);
        }
    }
    for (int32_t f = 0; f < oldFrames;) {
        if (m.oldFrameRegion[static_cast<size_t>(f)] >= 0) {
            ++f;
            continue;
        }
        int32_t e = f;
        while (e < oldFrames && m.oldFrameRegion[static_cast<size_t>(e)] < 0) ++e;
        // With old frames 10 to 19 unowned this adds {10, 20}.
        m.removed.push_back({f, e});
        f = e;
    }
    return m;
}

}  // namespace cutfixture
