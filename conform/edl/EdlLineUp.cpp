/*
 * Finds the record frames at which the old and new pictures start in their EDLs, then maps each
 * new-picture frame to the old frame the EDLs give for it. LineUpEdls takes first guesses from the
 * timecodes, shifts them by comparing EDL cuts with the match's cuts, and ranks every pair of
 * starts by the clean frames it confirms. A shift shared by most clean frames then corrects the
 * old start before the final map is built. The view passed in must come from BuildMatchFrameView
 * on the same match, because it says which frames may vote.
 */
#include "conform/edl/EdlLineUp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>

#include "conform/edl/EdlConfirm.h"
#include "core/Timecode.h"

namespace {

using PictureConform::MatchRegion;
using PictureConform::MatchResult;

// How far the pictures' own start timecodes may be off: two minutes.
constexpr double kSearchWindowSeconds = 120.0;
// Bounds the search: 8 offsets with 5 nudged starts each, plus the guess, make at most 41 starts
// per picture and 1681 pairs, each of which builds a whole frame map.
constexpr size_t kMaxCandidateOffsets = 8;
// An offset within 2 of one already taken is dropped, and the nudges of 2 either way still try its
// start.
constexpr int64_t kCandidateSpacing = 2;     // frames between two candidate offsets, at least
constexpr int64_t kStartNudge = 2;           // starts tried either side of each offset
// A shift shared by this share of the clean frames moves the old start.
constexpr int64_t kShiftShareTenths = 6;

// A speed change breaks the one-to-one step between source and record frames, and black has no
// source to trace. New-cut frames under such an event stay kEdlNotCovered instead of counting as
// new material.
bool UsableEvent(const EdlEvent& event) {
    if (event.speedChanged) return false;
    return event.reel != "BL" && event.reel != "BLK" && event.reel != "BLACK";
}

// The same test that makes a frame MatchFrameClean in BuildMatchFrameView; change both together.
bool CleanRegion(const MatchRegion& region) {
    return region.kind == PictureConform::RegionMatched && region.primary && !region.ambiguous && !region.suspect;
}

// Unsorted and with repeats, since one event's end is often the next one's start; the counting
// functions sort their own copy. Black and speed-changed events count here too, because their
// edges are still cuts.
std::vector<int64_t> EdlCuts(const EdlList& edl) {
    std::vector<int64_t> cuts;
    for (const EdlEvent& event : edl.events) {
        cuts.push_back(event.recordIn);
        cuts.push_back(event.recordOut);
    }
    return cuts;
}

std::vector<int32_t> OldMatchCuts(const MatchResult& match) {
    std::set<int32_t> cuts;
    // The picture's first frame and its end aren't cuts, so they would only add false hits.
    auto keep = [&](int32_t v) {
        if (v > 0 && v < match.oldFrames) cuts.insert(v);
    };
    for (const MatchRegion& region : match.regions)
        if (region.kind != PictureConform::RegionNew && region.primary) keep(region.oldStart), keep(region.oldEnd);
    for (const PictureConform::FrameSpan& span : match.removed) keep(span.start), keep(span.end);
    return {cuts.begin(), cuts.end()};
}

std::vector<int32_t> NewMatchCuts(const MatchResult& match) {
    std::vector<int32_t> cuts;
    // Starts at the second region, as the first one's start is the head of the picture.
    for (size_t k = 1; k < match.regions.size(); ++k) cuts.push_back(match.regions[k].newStart);
    return cuts;
}

// Per shift k in [-window, window] (index k + window): the match cuts that an
// EDL cut shifted by k lands within a frame of. Empty when either list is.
std::vector<int32_t> CountShifts(const std::vector<int64_t>& edlCuts, int64_t start,
                                 const std::vector<int32_t>& matchCuts, int64_t window) {
    if (edlCuts.empty() || matchCuts.empty() || window < 0) return {};
    std::vector<int64_t> relative;
    relative.reserve(edlCuts.size());
    for (int64_t cut : edlCuts) relative.push_back(cut - start);
    std::sort(relative.begin(), relative.end());
    std::vector<int32_t> counts(static_cast<size_t>(2 * window + 1), 0);
    for (int64_t k = -window; k <= window; ++k) {
        int32_t count = 0;
        for (int32_t e : matchCuts) {
            // A cut c hits when c + k lies within e - 1 to e + 1. For e at 100 and k at 5 that
            // means a cut from 94 to 96. The list is sorted, so looking at the first cut not below
            // 94 is enough, and each match cut counts once at most.
            const auto it = std::lower_bound(relative.begin(), relative.end(), e - k - 1);
            count += it != relative.end() && *it <= e - k + 1;
        }
        counts[k + window] = count;
    }
    return counts;
}

// Shifts in the order ties are broken: 0, -1, +1, -2, +2, ...
bool ShiftBefore(int64_t a, int64_t b) {
    const int64_t da = std::llabs(a), db = std::llabs(b);
    return da != db ? da < db : a < b;
}

// The shift of counts (from CountShifts) with the highest count, ties
// broken by ShiftBefore; 0 when counts is empty.
int64_t BestShift(const std::vector<int32_t>& counts, int64_t window) {
    if (counts.empty()) return 0;
    int64_t best = 0;
    // Below any real count, so a table of zeros still goes through the tie rule and gives shift 0.
    int32_t bestCount = -1;
    for (int64_t k = -window; k <= window; ++k) {
        const int32_t count = counts[k + window];
        if (count > bestCount || (count == bestCount && ShiftBefore(k, best))) best = k, bestCount = count;
    }
    return best;
}

// Shifts whose count reaches nine tenths of the highest, best first. With a highest of 20, a count
// of 18 passes and 17 doesn't. Shifts that hit nothing are dropped, so the result is empty when no
// cut coincides.
std::vector<int64_t> NearlyBestShifts(const std::vector<int32_t>& counts, int64_t window) {
    std::vector<int64_t> taken;
    if (counts.empty()) return taken;
    std::vector<int64_t> order;
    for (int64_t k = -window; k <= window; ++k)
        if (counts[k + window] > 0) order.push_back(k);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        const int32_t ca = counts[a + window], cb = counts[b + window];
        return ca != cb ? ca > cb : ShiftBefore(a, b);
    });
    if (order.empty()) return taken;
    const int64_t highest = counts[order.front() + window];
    for (int64_t k : order) {
        // The order is by falling count, so the first shift that falls short ends the search.
        if (static_cast<int64_t>(counts[k + window]) * 10 < 9 * highest || taken.size() >= kMaxCandidateOffsets) break;
        const bool near = std::any_of(taken.begin(), taken.end(),
                                      [&](int64_t t) { return std::llabs(t - k) <= kCandidateSpacing; });
        if (!near) taken.push_back(k);
    }
    return taken;
}

// Turns shifts into record frames to try as the picture's start. Cuts are measured from the start,
// so moving them later by an offset means lowering the start by it: a guess of 86400 with offset 5
// gives 86393 to 86397. The result is empty when no shift brings cuts together, and LineUpEdls
// then stays with its guesses.
std::vector<int64_t> CandidateStarts(const std::vector<int64_t>& edlCuts, int64_t guess,
                                     const std::vector<int32_t>& matchCuts, int64_t window) {
    std::vector<int64_t> starts;
    auto around = [&](int64_t offset) {
        for (int64_t d = -kStartNudge; d <= kStartNudge; ++d) starts.push_back(guess - offset + d);
    };
    const std::vector<int32_t> counts = CountShifts(edlCuts, guess, matchCuts, window);
    const int64_t best = BestShift(counts, window);
    if (best != 0) around(best);
    for (int64_t c : NearlyBestShifts(counts, window)) around(c);
    // The start the timecodes give is tried beside the shifts: a cut the
    // match placed a few frames off (a lift inside a shot) can make a wrong
    // shift look best.
    if (!starts.empty()) starts.push_back(guess);
    std::sort(starts.begin(), starts.end());
    // Nudged ranges of nearby offsets overlap, and each repeated start would cost another round of
    // frame maps.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

}  // namespace

// Spreads the regions over the new picture's frames. Frames outside every region, and those in new
// or non-primary matched regions, read as MatchFrameOther with old frame -1; where regions
// overlap, the later one wins.
MatchFrameView BuildMatchFrameView(const MatchResult& match) {
    const auto frames = static_cast<size_t>(std::max(match.newFrames, 0));
    MatchFrameView view;
    view.matchOldFrame.assign(frames, -1);
    view.matchFrameKind.assign(frames, MatchFrameOther);
    view.matchRegionIndex.assign(frames, -1);
    for (size_t r = 0; r < match.regions.size(); ++r) {
        const MatchRegion& region = match.regions[r];
        uint8_t kind = MatchFrameOther;
        if (region.kind == PictureConform::RegionMatched && region.primary)
            kind = region.ambiguous || region.suspect ? MatchFrameUncertain : MatchFrameClean;
        else if (region.kind == PictureConform::RegionReplacedSameTiming)
            kind = MatchFrameReplaced;
        // Clipped to the picture, so a region reaching past either end can't write outside the
        // arrays.
        for (int32_t f = std::max(region.newStart, 0); f < std::min<int32_t>(region.newEnd, frames); ++f) {
            view.matchRegionIndex[f] = static_cast<int32_t>(r);
            view.matchFrameKind[f] = kind;
            view.matchOldFrame[f] = kind == MatchFrameOther ? -1 : f - region.offset;
        }
    }
    return view;
}

// An empty or unreadable timecode falls back to the EDL's first record frame, which assumes the
// list begins with the picture.
int64_t StartFrameFromTimecode(const std::string& text, const EdlList& edl, int32_t fps) {
    int64_t frames = 0;
    if (!text.empty() && ParseTimecodeFrames(text.c_str(), fps, &frames)) return frames;
    return edl.firstRecordFrame;
}

// Links the two cuts through their source: a new frame and an old frame belong together when
// events of the same reel and clip show the same source frame. Take both starts at 86400, an old
// event with record 86400 and source 1000, and a new one with record 86500 and source 1010. Source
// 1010 is then new frame 100 and old frame 10, so map[100] becomes 10.
std::vector<int32_t> BuildEdlFrameMap(const EdlList& oldEdl, const EdlList& newEdl, int64_t oldStartFrame,
                                      int64_t newStartFrame, int32_t oldLength, int32_t newLength,
                                      std::vector<int32_t>* alternate) {
    const auto frames = static_cast<size_t>(std::max(newLength, 0));
    std::vector<int32_t> map(frames, kEdlNotCovered);
    if (alternate) alternate->assign(frames, -1);
    // Points into oldEdl.events, which must not change while the map is built.
    std::unordered_map<std::string, std::vector<const EdlEvent*>> oldByKey;
    for (const EdlEvent& event : oldEdl.events)
        if (UsableEvent(event)) oldByKey[event.reel + "|" + event.clipName].push_back(&event);
    for (const EdlEvent& q : newEdl.events) {
        if (!UsableEvent(q)) continue;
        const int64_t first = std::max<int64_t>(q.recordIn - newStartFrame, 0);
        const int64_t end = std::min<int64_t>(q.recordOut - newStartFrame, newLength);
        if (first >= end) continue;
        // The event's whole span counts as new material first; the frames traced to an old event
        // are overwritten below.
        std::fill(map.begin() + first, map.begin() + end, kEdlNewMaterial);
        const auto found = oldByKey.find(q.reel + "|" + q.clipName);
        if (found == oldByKey.end()) continue;
        for (const EdlEvent* b : found->second) {
            // Only source frames that land inside both pictures: a long event on a short picture costs nothing.
            const int64_t from = std::max({b->sourceIn, q.sourceIn, q.sourceIn + newStartFrame + first - q.recordIn,
                                           b->sourceIn + oldStartFrame - b->recordIn});
            const int64_t to = std::min({b->sourceOut, q.sourceOut, q.sourceIn + newStartFrame + end - q.recordIn,
                                         b->sourceIn + oldStartFrame + oldLength - b->recordIn});
            // Besides both events' source ranges, the bounds hold s to what shows between first
            // and end in the new picture and within oldLength in the old one.
            for (int64_t s = from; s < to; ++s) {
                const int64_t h = q.recordIn + (s - q.sourceIn) - newStartFrame;
                const int64_t i = b->recordIn + (s - b->sourceIn) - oldStartFrame;
                if (h < first || h >= end || i < 0 || i >= oldLength) continue;
                int32_t& entry = map[h];
                // The first old frame found keeps the entry and a different one goes to alternate.
                // A shot used in the old cut at 10, 300 and 700 gives 10 in the map and 300 as
                // alternate; the third use is dropped.
                if (entry < 0 || entry == i)
                    entry = static_cast<int32_t>(i);
                else if (alternate && (*alternate)[h] == -1)
                    (*alternate)[h] = static_cast<int32_t>(i);
            }
        }
    }
    return map;
}

// Uses the unrounded rate: 24000/1001 gives 2877 frames where 24 gives 2880. The clamp caps the
// window at 120000 frames, which also bounds the table in CountShifts.
int64_t EdlSearchWindow(const MatchResult& match) {
    if (match.fpsDen == 0) return 0;
    const double fps = static_cast<double>(match.fpsNum) / static_cast<double>(match.fpsDen);
    return std::llround(std::clamp(fps, 0.0, static_cast<double>(kMaxEdlCheckFps)) * kSearchWindowSeconds);
}

// The offset is what must be added to the EDL cuts, so the matching start is start minus the
// result. It is 0 when either list is empty or nothing coincides.
int64_t FindEdlCutOffset(const std::vector<int64_t>& edlCuts, int64_t start, const std::vector<int32_t>& matchCuts,
                         int64_t window) {
    return BestShift(CountShifts(edlCuts, start, matchCuts, window), window);
}

std::vector<int64_t> CandidateEdlOffsets(const std::vector<int64_t>& edlCuts, int64_t start,
                                         const std::vector<int32_t>& matchCuts, int64_t window) {
    return NearlyBestShifts(CountShifts(edlCuts, start, matchCuts, window), window);
}

// Unlike CountShifts this wants exact hits, so it can tell nudged starts one frame apart from each
// other.
int32_t CountCoincidingCuts(const std::vector<int64_t>& edlCuts, int64_t start, const std::vector<int32_t>& matchCuts) {
    std::vector<int64_t> relative;
    for (int64_t cut : edlCuts) relative.push_back(cut - start);
    std::sort(relative.begin(), relative.end());
    int32_t count = 0;
    for (int32_t e : matchCuts) count += std::binary_search(relative.begin(), relative.end(), e);
    return count;
}

namespace {

// Clean frames for which the EDLs name an old frame, and how many of those name the match's own.
struct StartsAgreement {
    int64_t counted = 0, confirmed = 0;
};

StartsAgreement MeasureEdlStarts(const MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl,
                                 int64_t oldStartFrame, int64_t newStartFrame) {
    std::vector<int32_t> alternate;
    const std::vector<int32_t> map = BuildEdlFrameMap(oldEdl, newEdl, oldStartFrame, newStartFrame, match.oldFrames,
                                                      match.newFrames, &alternate);
    StartsAgreement a;
    for (const MatchRegion& region : match.regions) {
        if (!CleanRegion(region)) continue;
        for (int32_t f = std::max(region.newStart, 0); f < std::min<int32_t>(region.newEnd, map.size()); ++f) {
            // New material and uncovered frames say nothing about the starts and stay out of both
            // counts.
            if (map[f] < 0) continue;
            ++a.counted;
            const int32_t old = f - region.offset;
            // A repeated shot may be traced to either of its places in the old cut, so a hit on
            // the alternate counts as well.
            a.confirmed += map[f] == old || alternate[f] == old;
        }
    }
    return a;
}

}  // namespace

// The confirmed share, 0.0 when nothing could be counted. LineUpEdls ranks by the confirmed number
// instead.
double ScoreEdlStarts(const MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl, int64_t oldStartFrame,
                      int64_t newStartFrame) {
    const StartsAgreement a = MeasureEdlStarts(match, oldEdl, newEdl, oldStartFrame, newStartFrame);
    return a.counted > 0 ? static_cast<double>(a.confirmed) / static_cast<double>(a.counted) : 0.0;
}

EdlLineUp LineUpEdls(const MatchResult& match, const EdlList& oldEdl, const EdlList& newEdl,
                     const MatchFrameView& view) {
    const int32_t rate = EdlCheckFrameRate(match.fpsNum, match.fpsDen);
    const int64_t oldGuess = StartFrameFromTimecode(match.oldStartTimecode, oldEdl, rate);
    const int64_t newGuess = StartFrameFromTimecode(match.newStartTimecode, newEdl, rate);
    const int64_t window = EdlSearchWindow(match);
    const std::vector<int64_t> oldEdlCuts = EdlCuts(oldEdl), newEdlCuts = EdlCuts(newEdl);
    const std::vector<int32_t> oldCuts = OldMatchCuts(match), newCuts = NewMatchCuts(match);

    EdlLineUp lineUp;
    // The guesses stand if either picture yields no candidate starts, as the loops below then try
    // no pair.
    lineUp.oldStartFrame = oldGuess;
    lineUp.newStartFrame = newGuess;
    // Starts are ranked by how many clean frames they confirm: a share would
    // favour starts that cover little, and so would counting contradictions.
    int64_t bestScore = INT64_MIN;
    int32_t bestCount = -1;
    int64_t bestDistance = 0;
    const std::vector<int64_t> newStarts = CandidateStarts(newEdlCuts, newGuess, newCuts, window);
    for (int64_t oldStart : CandidateStarts(oldEdlCuts, oldGuess, oldCuts, window)) {
        for (int64_t newStart : newStarts) {
            const StartsAgreement a = MeasureEdlStarts(match, oldEdl, newEdl, oldStart, newStart);
            const int64_t score = a.confirmed;
            // Skips the cut counting for pairs that have already lost; from here on the score is
            // equal or better.
            if (score < bestScore) continue;
            const int32_t count = CountCoincidingCuts(newEdlCuts, newStart, newCuts) +
                                  CountCoincidingCuts(oldEdlCuts, oldStart, oldCuts);
            const int64_t distance = std::llabs(newStart - newGuess) + std::llabs(oldStart - oldGuess);
            // A higher score wins outright. Equal scores are decided by the number of exact cut
            // hits, then by the smaller total distance from the timecode guesses.
            if (score > bestScore || count > bestCount ||
                (count == bestCount && distance < bestDistance)) {
                bestScore = std::max(bestScore, score);
                bestCount = count;
                bestDistance = distance;
                lineUp.oldStartFrame = oldStart;
                lineUp.newStartFrame = newStart;
            }
        }
    }

    // A shift most clean frames share is the old start's error, not the cut's.
    const std::vector<int32_t> map = BuildEdlFrameMap(oldEdl, newEdl, lineUp.oldStartFrame, lineUp.newStartFrame,
                                                      match.oldFrames, match.newFrames, nullptr);
    std::map<int64_t, int64_t> shifts;
    int64_t m = 0;
    for (size_t f = 0; f < map.size() && f < view.matchFrameKind.size(); ++f) {
        if (view.matchFrameKind[f] != MatchFrameClean || map[f] < 0) continue;
        ++m;
        // Positive when the match's old frame lies later than the EDLs' one.
        ++shifts[static_cast<int64_t>(view.matchOldFrame[f]) - map[f]];
    }
    // Without a voting frame shifts is empty and there is no dominant entry to read.
    if (m > 0) {
        auto dominant = shifts.begin();
        for (auto it = shifts.begin(); it != shifts.end(); ++it)
            if (it->second > dominant->second) dominant = it;
        // With 1000 voting frames, 600 sharing a shift of 3 are enough. Lowering the old start by
        // 3 raises every mapped old frame by 3, which brings those 600 onto the match.
        if (dominant->first != 0 && dominant->second * 10 >= m * kShiftShareTenths)
            lineUp.oldStartFrame -= dominant->first;
    }

    std::vector<int32_t> alternate;
    // Built again because the old start may just have moved, this time with the alternates.
    lineUp.edlOldFrame = BuildEdlFrameMap(oldEdl, newEdl, lineUp.oldStartFrame, lineUp.newStartFrame, match.oldFrames,
                                          match.newFrames, &alternate);
    // Where a shot has two places in the old cut, the one the match chose is taken. Otherwise a
    // correct match on the second use would count as a disagreement when the EDLs are judged.
    for (size_t f = 0; f < lineUp.edlOldFrame.size() && f < view.matchOldFrame.size(); ++f)
        if (alternate[f] >= 0 && alternate[f] == view.matchOldFrame[f]) lineUp.edlOldFrame[f] = alternate[f];
    return lineUp;
}
