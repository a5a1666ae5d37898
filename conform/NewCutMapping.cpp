/*
 * Carries times and spans from an old cut of a picture to a new one, using the regions of a
 * MatchResult, which it only reads. Single frames go through a per-frame table that names the
 * region showing each old frame; scenes are rebuilt as runs of frames and grouped into pieces. A
 * scene piece can then be turned into an event's own relative time map, and that map drives the
 * resampling of curves. Work is in frames until runs become seconds, when the old or new picture
 * offset is added. Nothing is kept between calls.
 */
#include "conform/NewCutMapping.h"

#include <algorithm>
#include <cmath>

#include "conform/PictureUpdate.h"
#include "core/Hash.h"
#include "core/SyncEvent.h"

using PictureConform::MatchRegion;
using PictureConform::MatchResult;

namespace {

// Times stored as float land a little off whole frames (frame 1442 at 24 fps
// reads back as 1441.99997); positions this close to a whole frame are on it.
constexpr double kFrameSlack = 1e-3;
// In seconds: spans no longer than this count as empty, and times this close count as equal after
// the frame-to-seconds arithmetic.
constexpr double kFloorSlack = 1e-9;

// Needed before each floor or ceil of a frame position: 99.9996 becomes 100, where a bare floor
// would pick frame 99. A true fraction such as 99.5 passes through unchanged.
double SnapToWholeFrame(double frame) {
    const double whole = std::round(frame);
    return std::fabs(frame - whole) <= kFrameSlack ? whole : frame;
}

// Gives null for a negative index, which the per-frame table can hold for an old frame that no
// region shows. The pointer refers into match.regions.
const MatchRegion* RegionAt(const MatchResult& match, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= match.regions.size()) return nullptr;
    return &match.regions[static_cast<size_t>(index)];
}

// Whether earlier and later continue one another at one offset.
bool RegionsJoin(const MatchRegion& earlier, const MatchRegion& later) {
    // All three conditions matter: frames inserted between the two regions part their new ends,
    // and frames removed between them part their old ends.
    return IsSolidRegion(earlier) && IsSolidRegion(later) && earlier.offset == later.offset &&
           earlier.newEnd == later.newStart && earlier.oldEnd == later.oldStart;
}

// Frame runs of one scene in the new picture; new frames whole, old frames
// fractional for retimed regions.
using FrameRun = PieceMapEntry;

// Walks the region's new frames and appends a run for each unbroken stretch that shows old frames
// in [lo, hi). The old frame found is used as an index into oldFrameRegion, so lo must not be
// negative and hi must not pass the end of that table.
void CollectRegionRuns(const MatchResult& match, int32_t regionIndex, int64_t lo, int64_t hi,
                       std::vector<FrameRun>& runs) {
    const MatchRegion& r = match.regions[static_cast<size_t>(regionIndex)];
    const bool retimed = r.kind == PictureConform::RegionReplacedRetimed;
    // Old frames per new frame: 48 old frames shown in 24 new ones give 2.0, so the region's
    // fourth new frame shows old frame oldStart + 6. The lower bound of 1 avoids dividing by zero.
    const double scale = retimed ? static_cast<double>(r.oldEnd - r.oldStart) / std::max(r.newEnd - r.newStart, 1)
                                 : 1.0;
    // With a constant offset the scan can be clipped to the scene straight away. A retimed region
    // has none, so all its new frames are scanned and tested one by one.
    const int64_t first = retimed ? r.newStart : std::max<int64_t>(r.newStart, r.offset + lo);
    const int64_t last = retimed ? r.newEnd : std::min<int64_t>(r.newEnd, hi + r.offset);
    auto oldOf = [&](int64_t j) {
        return retimed ? static_cast<double>(j - r.newStart) * scale + r.oldStart : static_cast<double>(j - r.offset);
    };
    bool open = false;
    int64_t openStart = 0;
    // Goes one step past the last frame on purpose: inside is false there, which closes a run that
    // reaches the end.
    for (int64_t j = first; j <= last; ++j) {
        const double old = oldOf(j);
        const double y = std::floor(SnapToWholeFrame(old));
        // j < last comes first, so the extra step never reads the table. An old frame counts only
        // for the region the table names, even when another region's range also covers it.
        const bool inside = j < last && y >= static_cast<double>(lo) && y < static_cast<double>(hi) &&
                            match.oldFrameRegion[static_cast<size_t>(y)] == regionIndex;
        if (inside) {
            if (!open) {
                open = true;
                openStart = j;
            }
        } else if (open) {
            runs.push_back({static_cast<double>(openStart), static_cast<double>(j), !retimed, oldOf(openStart), old});
            open = false;
        }
    }
}

// Whether the new frames [from, to) show nothing but new material or no
// region at all.
bool GapHoldsOnlyNewMaterial(const MatchResult& match, double from, double to) {
    const std::vector<MatchRegion>& regions = match.regions;
    double g = from;
    while (g < to) {
        // The binary search relies on regions being sorted by newStart. It finds the first region
        // starting after g, so the one before it is the candidate that may hold g.
        auto after = std::upper_bound(regions.begin(), regions.end(), g,
                                      [](double frame, const MatchRegion& r) { return frame < r.newStart; });
        if (after != regions.begin()) {
            const MatchRegion& holder = *(after - 1);
            if (g < holder.newEnd) {
                if (holder.kind != PictureConform::RegionNew) return false;
                g = holder.newEnd;
                continue;
            }
        }
        if (after == regions.end()) return true;
        // No region holds g, which counts as new material, so the search jumps on to the next
        // region's start.
        g = std::max(g + 1.0, static_cast<double>(after->newStart));
    }
    return true;
}

}  // namespace

// Gives 0 for a zero denominator; the functions here that need a rate reject it with !(fps > 0.0).
double MatchFps(const MatchResult& match) {
    if (match.fpsDen == 0) return 0.0;
    return static_cast<double>(match.fpsNum) / static_cast<double>(match.fpsDen);
}

// Solid regions move their old frames by one constant offset, so neighbours can be joined and
// times outside the picture can follow them. Retimed regions and matches that are not primary do
// not qualify.
bool IsSolidRegion(const MatchRegion& region) {
    return (region.kind == PictureConform::RegionMatched && region.primary) ||
           region.kind == PictureConform::RegionReplacedSameTiming;
}

// The whole frame picks the region, while the fraction is carried into the result: old 100.25 at
// offset 24 gives 124.25. Frames outside the table, or with no region, return the mapping as it
// was default constructed.
FrameMapping MapFrameThroughChanges(const MatchResult& match, double oldFrame) {
    FrameMapping m;
    oldFrame = SnapToWholeFrame(oldFrame);
    const double i = std::floor(oldFrame);
    if (!(i >= 0.0) || i >= static_cast<double>(match.oldFrameRegion.size())) return m;
    const int32_t r = match.oldFrameRegion[static_cast<size_t>(i)];
    const MatchRegion* region = RegionAt(match, r);
    if (!region) return m;
    m.region = r;
    m.ambiguous = region->ambiguous;
    m.suspect = region->suspect;
    m.large = region->large;
    if (region->kind == PictureConform::RegionReplacedRetimed) {
        // Linear stretch between the region's ends: with old 100 to 148 shown at new 200 to 224,
        // old 112 lands on 200 + 24 * 12 / 48 = 206.
        m.newFrame = region->newStart + static_cast<double>(region->newEnd - region->newStart) *
                                            (oldFrame - region->oldStart) /
                                            std::max(region->oldEnd - region->oldStart, 1);
        m.how = FrameRetimed;
    } else {
        m.newFrame = oldFrame + region->offset;
        m.how = region->kind == PictureConform::RegionMatched ? FrameMatched : FrameShifted;
    }
    return m;
}

// The place of the cut is the new end of the region showing the old frame just before the span.
// The result is 0 when the span opens the picture or that earlier frame is in no region.
int32_t RemovedSpanNewFrame(const MatchResult& match, const PictureConform::FrameSpan& span) {
    if (span.start <= 0 || static_cast<size_t>(span.start) > match.oldFrameRegion.size()) return 0;
    const MatchRegion* before = RegionAt(match, match.oldFrameRegion[static_cast<size_t>(span.start - 1)]);
    return before != nullptr ? before->newEnd : 0;
}

// The sync frame alone decides where the span goes; its start and end serve only to tell whether
// it hangs over an edit. On a removed result newFrame and shift are not set.
SpanMapping MapSpanThroughMatch(const MatchResult& match, double syncFrame, double startFrame, double endFrame,
                                const PictureConform::Params& params) {
    SpanMapping s;
    syncFrame = SnapToWholeFrame(syncFrame);
    startFrame = SnapToWholeFrame(startFrame);
    endFrame = SnapToWholeFrame(endFrame);
    if (!(syncFrame >= 0.0) || syncFrame >= match.oldFrames) {
        // Outside the old picture: move with the solid region nearest that end.
        const bool before = syncFrame < 0.0;
        int32_t best = -1;
        for (size_t k = 0; k < match.regions.size(); ++k) {
            const MatchRegion& r = match.regions[k];
            if (!IsSolidRegion(r)) continue;
            if (best < 0) {
                best = static_cast<int32_t>(k);
                continue;
            }
            const MatchRegion& b = match.regions[static_cast<size_t>(best)];
            // Before the picture the region with the lowest oldStart wins, after it the one with
            // the highest oldEnd; on a tie the earlier one in the list stays.
            if (before ? r.oldStart < b.oldStart : r.oldEnd > b.oldEnd) best = static_cast<int32_t>(k);
        }
        if (best < 0) {
            s.removed = true;
            return s;
        }
        const MatchRegion& r = match.regions[static_cast<size_t>(best)];
        s.region = best;
        s.flags = ConformOutsidePicture;
        s.shift = r.offset;
        s.newFrame = syncFrame + r.offset;
        return s;
    }

    const FrameMapping m = MapFrameThroughChanges(match, syncFrame);
    if (m.how == FrameNotShown) {
        s.removed = true;
        // removedSpan keeps its default when no listed span contains the frame.
        const double a = std::floor(syncFrame);
        for (size_t k = 0; k < match.removed.size(); ++k) {
            if (match.removed[k].start <= a && a < match.removed[k].end) {
                s.removedSpan = static_cast<int32_t>(k);
                break;
            }
        }
        return s;
    }
    s.newFrame = m.newFrame;
    s.region = m.region;
    s.shift = m.newFrame - syncFrame;
    s.flags = m.how == FrameRetimed ? ConformRetimed : 0;
    const MatchRegion& R = match.regions[static_cast<size_t>(m.region)];
    if (R.kind == PictureConform::RegionMatched) {
        if (R.ambiguous) s.flags |= ConformNearStill;
        if (R.suspect) {
            // The two flags are not exclusive: reasons of exactly 0x80 sets the first alone, 0x80
            // with other bits sets both, and a value without 0x80 sets the second alone.
            if (R.reasons & 0x80) s.flags |= ConformEdlDisagrees;
            if (R.reasons != 0x80) s.flags |= ConformOtherTake;
        }
    } else if (R.kind == PictureConform::RegionReplacedSameTiming) {
        s.flags |= ConformReplaced;
    }
    const size_t a = static_cast<size_t>(std::floor(syncFrame));
    if (a < match.oldFrameReused.size() && match.oldFrameReused[a] == 1) s.flags |= ConformReused;

    // Widens to the neighbours that continue at the same offset, so a border between regions that
    // is no real edit does not raise ConformAcrossEdit. A retimed region stands alone.
    size_t first = static_cast<size_t>(m.region), last = first;
    if (R.kind == PictureConform::RegionMatched || R.kind == PictureConform::RegionReplacedSameTiming) {
        while (first > 0 && RegionsJoin(match.regions[first - 1], match.regions[first])) --first;
        while (last + 1 < match.regions.size() && RegionsJoin(match.regions[last], match.regions[last + 1])) ++last;
    }
    const MatchRegion& F = match.regions[first];
    const MatchRegion& G = match.regions[last];
    // Where the run opens both pictures there is no edit to hang over, so an early start is not
    // counted; the tail works likewise at the end.
    const bool head = F.oldStart == 0 && F.newStart == 0;
    const bool tail = G.oldEnd == match.oldFrames && G.newEnd == match.newFrames;
    // Frames by which the span sticks out of the run: a run from old frame 100 and a span from 97
    // give 3, flagged only if that exceeds editTolerance.
    const double lead = head ? 0.0 : std::max(F.oldStart - startFrame, 0.0);
    const double trail = tail ? 0.0 : std::max(endFrame - G.oldEnd, 0.0);
    if (lead > params.editTolerance || trail > params.editTolerance) s.flags |= ConformAcrossEdit;
    return s;
}

bool MapWorkAreaThroughMatch(const MatchResult& match, double fps, double oldOffset, double newOffset, double in,
                             double out, double& newIn, double& newOut) {
    if (!(fps > 0.0) || !std::isfinite(in) || !std::isfinite(out)) return false;
    // Rounds outwards so that partly covered frames count as inside the work area.
    const double s = std::floor(SnapToWholeFrame((in - oldOffset) * fps));
    const double e = std::ceil(SnapToWholeFrame((out - oldOffset) * fps));
    const int64_t count = std::min<int64_t>(match.oldFrames, static_cast<int64_t>(match.oldFrameRegion.size()));
    const int64_t from = static_cast<int64_t>(std::clamp(s, 0.0, static_cast<double>(count)));
    const int64_t to = static_cast<int64_t>(std::clamp(e, 0.0, static_cast<double>(count)));
    int64_t first = -1, last = -1;
    // Frames that no region shows are passed over, so the area follows the first and last of its
    // frames still in the new picture. With none left the function returns false and leaves newIn
    // and newOut alone.
    for (int64_t i = from; i < to; ++i) {
        if (match.oldFrameRegion[static_cast<size_t>(i)] < 0) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0) return false;
    const double firstNew = MapFrameThroughChanges(match, static_cast<double>(first)).newFrame;
    const double lastNew = MapFrameThroughChanges(match, static_cast<double>(last)).newFrame;
    newIn = in + (firstNew - static_cast<double>(first)) / fps + (newOffset - oldOffset);
    // One is added because the out point is the end of the last frame: if that frame lands on new
    // frame 71, out falls at 72.
    newOut = (lastNew + 1.0) / fps + newOffset;
    // Reordered material can put the last frame ahead of the first; the old length is then kept
    // from the new in point.
    if (newOut <= newIn) newOut = newIn + (out - in);
    return true;
}

// Collects the scene's frame runs from every region, sorts them by new time, joins those that
// still follow on, and finally trims to the exact in and out. The result is empty for no frame
// rate, an empty scene or no surviving frames.
std::vector<ScenePiece> ScenePiecesInNewPicture(const MatchResult& match, double oldOffset, double newOffset,
                                                double sceneIn, double sceneOut) {
    std::vector<ScenePiece> pieces;
    const double fps = MatchFps(match);
    if (!(fps > 0.0) || !(sceneIn < sceneOut) || match.oldFrames <= 0) return pieces;
    // Bounded by the table's length as well, since CollectRegionRuns indexes it with frames below
    // this limit.
    const int32_t oldFrames = std::min<int32_t>(match.oldFrames, static_cast<int32_t>(match.oldFrameRegion.size()));
    const double H = (sceneIn - oldOffset) * fps;
    const double I = std::floor(SnapToWholeFrame(H));
    const double J = (sceneOut - oldOffset) * fps;
    const double K = std::ceil(SnapToWholeFrame(J));
    if (!std::isfinite(H) || !std::isfinite(J)) return pieces;
    const int64_t L = static_cast<int64_t>(std::clamp(I, 0.0, static_cast<double>(oldFrames)));
    const int64_t M = static_cast<int64_t>(std::clamp(K, 0.0, static_cast<double>(oldFrames)));

    std::vector<FrameRun> runs;
    for (size_t k = 0; k < match.regions.size(); ++k) {
        const MatchRegion& r = match.regions[k];
        if (r.kind == PictureConform::RegionNew) continue;
        if (!(L < r.oldEnd && r.oldStart < M)) continue;
        CollectRegionRuns(match, static_cast<int32_t>(k), L, M, runs);
    }
    // The grouping below compares each run with the one before it in the new picture, so this
    // order is required.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const FrameRun& a, const FrameRun& b) { return a.newStart < b.newStart; });

    // A scene reaching past the picture's ends keeps that time on the runs
    // that carry the picture's first and last frames.
    for (FrameRun& run : runs) {
        if (!run.sameTiming) continue;
        // A scene starting 12 frames before the picture has I = -12, so a run at old 0 and new 0
        // begins at -12 in both. Retimed runs are left out, as they have no constant offset to
        // extend by.
        if (I < 0.0 && run.oldStart <= 0.5) {
            run.newStart += I;
            run.oldStart += I;
        }
        if (K > oldFrames && run.oldEnd >= oldFrames - 0.5) {
            run.newEnd += K - oldFrames;
            run.oldEnd += K - oldFrames;
        }
    }

    auto toSeconds = [&](const FrameRun& run) {
        return PieceMapEntry{run.newStart / fps + newOffset, run.newEnd / fps + newOffset, run.sameTiming,
                             run.oldStart / fps + oldOffset, run.oldEnd / fps + oldOffset};
    };
    const FrameRun* previous = nullptr;
    for (const FrameRun& run : runs) {
        // Removed material does not split a scene: a run ending at old 48 may be followed by one
        // from old 60. Going back to old 10 starts a new piece, as does other old material shown
        // in between. The one frame of leeway allows for the fractional old ends of retimed runs.
        const bool continues = previous && run.oldStart >= previous->oldEnd - 1.0 &&
                               GapHoldsOnlyNewMaterial(match, previous->newEnd, run.newStart);
        if (!continues) {
            pieces.emplace_back();
        } else if (previous->newEnd < run.newStart) {
            // Inserted material becomes an entry that holds the old time where the previous run
            // ended, so the piece's entries have no hole.
            pieces.back().entries.push_back(
                toSeconds({previous->newEnd, run.newStart, false, previous->oldEnd, previous->oldEnd}));
        }
        pieces.back().entries.push_back(toSeconds(run));
        // Inserted frames are not counted, only those of the scene's own runs.
        pieces.back().frames += static_cast<int32_t>(run.newEnd - run.newStart);
        previous = &run;
    }

    // Trim to the scene's exact in and out, which may fall inside a frame.
    const double firstOld = I / fps + oldOffset;
    const double lastOld = K / fps + oldOffset;
    for (ScenePiece& piece : pieces) {
        PieceMapEntry& head = piece.entries.front();
        if (head.sameTiming && std::fabs(head.oldStart - firstOld) <= kFloorSlack && H > I) {
            head.newStart += (H - I) / fps;
            head.oldStart += (H - I) / fps;
        }
        PieceMapEntry& tail = piece.entries.back();
        // The old end is worked out from the entry's length. This stays right when head and tail
        // are the same entry, because the head trim moved both starts by the same amount.
        if (tail.sameTiming && std::fabs(tail.newEnd - tail.newStart + tail.oldStart - lastOld) <= kFloorSlack &&
            J < K)
            tail.newEnd -= (K - J) / fps;
        piece.start = piece.entries.front().newStart;
        piece.end = piece.entries.back().newEnd;
    }
    return pieces;
}

// Clips a same-timing entry to the old span [0, spanLength] and holds the nearest bound for the
// rest. With length 4, new 0 to 3 from old -1 becomes a hold at 0 for one second, then old 0 to 2
// over new 1 to 3. Other entries are added unclipped.
void AddPieceMapEntry(std::vector<PieceMapEntry>& map, const PieceMapEntry& entry, double spanLength) {
    if (entry.newEnd <= entry.newStart + kFloorSlack) return;
    if (!entry.sameTiming) {
        map.push_back(entry);
        return;
    }
    const double ns = entry.newStart, ne = entry.newEnd, os = entry.oldStart;
    const double lo = std::max(0.0, os);
    const double hi = std::min(spanLength, os + (ne - ns));
    // The entry lies wholly outside the old span, so it holds one bound throughout.
    if (lo + kFloorSlack >= hi) {
        const double v = std::max(std::min(os, spanLength), 0.0);
        map.push_back({ns, ne, false, v, v});
        return;
    }
    const double m = ns + (lo - os);
    if (os < lo) map.push_back({ns, m, false, lo, lo});
    map.push_back({m, ns + hi - os, true, lo, hi});
    if (os + (ne - ns) > hi) map.push_back({ns + hi - os, ne, false, hi, hi});
}

// Entries are relative: new times count from out.newStart, old times from spanStart. An event of 9
// to 15 s on a scene of 10 to 14 s has one second of lead and of trail, so a piece at 20 to 24 s
// gives start 19 and length 6. An event starting inside the scene still takes the piece's start.
EventPieceMap BuildEventPieceMap(const ScenePiece& piece, double sceneIn, double sceneOut, double spanStart,
                                 double spanLength) {
    EventPieceMap out;
    const double c = spanStart, d = spanLength;
    const double lead = std::max(sceneIn - c, 0.0);
    const double trail = std::max(c + d - sceneOut, 0.0);
    out.newStart = piece.start - lead;
    out.newLength = piece.end - piece.start + lead + trail;
    if (piece.entries.empty()) return out;
    const PieceMapEntry& first = piece.entries.front();
    if (lead > 0.0)
        AddPieceMapEntry(out.entries, {0.0, lead, first.sameTiming, first.oldStart - c - lead, first.oldStart - c}, d);
    for (const PieceMapEntry& e : piece.entries) {
        // Same-timing entries get their old end from their new length, because the trim at the
        // scene's out moves newEnd and leaves oldEnd as it was.
        const double oldEnd = e.sameTiming ? e.oldStart - c + (e.newEnd - e.newStart) : e.oldEnd - c;
        AddPieceMapEntry(out.entries,
                         {lead + e.newStart - piece.start, lead + e.newEnd - piece.start, e.sameTiming,
                          e.oldStart - c, oldEnd},
                         d);
    }
    if (trail > 0.0) {
        const PieceMapEntry& e = piece.entries.back();
        // After same-timing material the old time runs on through the trail; after a held or
        // retimed entry it stays at that entry's old end.
        if (e.sameTiming) {
            const double h = e.newEnd - e.newStart + e.oldStart - c;
            AddPieceMapEntry(out.entries, {out.newLength - trail, out.newLength, true, h, h + trail}, d);
        } else {
            const double h = e.oldEnd - c;
            AddPieceMapEntry(out.entries, {out.newLength - trail, out.newLength, false, h, h}, d);
        }
    }
    return out;
}

// For each of n evenly spaced points over newLength, finds the old time in the map and reads the
// old curve there by linear interpolation. Entries must be in order of new time. With fewer than
// two points, an empty map or no old length, dst is left untouched.
void ResampleCurveThroughMap(const float* src, float* dst, int n, double oldLength,
                             const std::vector<PieceMapEntry>& map, double newLength) {
    if (n < 2 || map.empty() || !(oldLength > 0.0)) return;
    // Reading from a copy lets src and dst be the same array.
    const std::vector<float> source(src, src + n);
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * newLength / (n - 1);
        // The last entry is the fallback, because the final point sits at newLength and is not
        // below an entry's end there.
        const PieceMapEntry* e = &map.back();
        for (const PieceMapEntry& candidate : map) {
            if (t < candidate.newEnd) {
                e = &candidate;
                break;
            }
        }
        const double span = e->newEnd - e->newStart;
        const double u = span > 0.0 ? std::clamp((t - e->newStart) / span, 0.0, 1.0) : 0.0;
        const double old = e->sameTiming ? e->oldStart + (t - e->newStart) : e->oldStart + (e->oldEnd - e->oldStart) * u;
        double ratio = old / oldLength;
        // Written as a negated test so that NaN also becomes 0.
        if (!(ratio >= 0.0)) ratio = 0.0;
        const double p = std::min(ratio, 1.0) * (n - 1);
        // Capped at n - 2 so that k + 1 exists; at the curve's end f becomes 1 and the last point
        // is taken. With n = 5, a ratio of 0.375 gives p = 1.5, halfway between points 1 and 2.
        const int k = std::min(static_cast<int>(std::floor(p)), n - 2);
        const double f = p - k;
        dst[i] = static_cast<float>(source[static_cast<size_t>(k)] * (1.0 - f) + source[static_cast<size_t>(k) + 1] * f);
    }
}

// Hashes the raw bytes of these fields in a fixed order, so reordering them changes every
// signature, and a change to another field goes unnoticed. A hash of 0 is returned as 1, which
// leaves 0 free as a value no event has.
uint64_t ConformSignature(const SyncEvent& event) {
    uint64_t h = kConformHashBasis;
    h = HashBytesFnv1a(h, &event.time, sizeof event.time);
    h = HashBytesFnv1a(h, &event.duration, sizeof event.duration);
    h = HashBytesFnv1a(h, &event.syncOffset, sizeof event.syncOffset);
    h = HashBytesFnv1a(h, event.weight.data(), sizeof(float) * event.weight.size());
    h = HashBytesFnv1a(h, event.intensity.data(), sizeof(float) * event.intensity.size());
    h = HashBytesFnv1a(h, &event.shape, sizeof event.shape);
    h = HashBytesFnv1a(h, &event.intensityScale, sizeof event.intensityScale);
    return h == 0 ? 1 : h;
}
