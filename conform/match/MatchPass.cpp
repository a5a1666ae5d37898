/*
 * Aligns a new fingerprint with an old one under a shared mask, giving each new frame an offset
 * (new frame minus old frame) or NoOffset, plus the matched segments that follow from them. Near
 * hashes confirmed by correlation become seeds, seeds grow into runs of constant offset, and the
 * runs limit which offsets are scored at a frame. A dynamic program picks the best path, shots
 * split between offsets are pulled together where their cuts agree, and stretches with too few
 * strong frames are dropped. The stages depend on this order, since each reads what earlier ones
 * produced, while both Features stay unchanged once computed.
 */
#include "conform/match/MatchPass.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "core/ParallelFor.h"
#include "core/VectorClones.h"

namespace PictureConform::detail {

namespace {

// Progress points of a pass, as fractions of its range.
constexpr float kFeaturesDone = 0.15f;
// A width, not a point: the candidate search runs from kFeaturesDone to kFeaturesDone + 0.35,
// which is kSeedsDone. Change the three together or progress will jump.
constexpr float kCandidatesShare = 0.35f;
constexpr float kSeedsDone = 0.5f;
constexpr float kRunsDone = 0.6f;
constexpr float kStatesDone = 0.65f;
constexpr float kScoresDone = 0.8f;
constexpr float kAlignmentDone = 0.9f;
constexpr int32_t kProgressEveryFrames = 1024;
// The hash list is trimmed once it holds this many times the kept candidates.
constexpr size_t kHashListSlack = 4;
// Ranks a run's exact offset just above its two neighbours when states are trimmed: an nccSum of
// 200 gives 200 against 199.8.
constexpr double kNearbyOffsetWeight = 0.999;
// Far larger than an nccSum, which grows by at most about one per frame, so a run that contains
// the frame outranks one that merely reaches it.
constexpr double kInsideRunWeight = 1e9;
constexpr double kOffsetDistanceCost = 0.000001;  // per frame of offset change: prefer the nearer offset
// Below any real total, so a path through it loses to every jump; it stays finite to keep the
// arithmetic ordinary.
constexpr double kImpossible = -1e300;
constexpr int32_t kHeldMissShare = 8;  // a held offset may miss at most one matched frame in this many

// A null flag means the pass cannot be cancelled.
bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

using HashHit = std::pair<int32_t, int32_t>;  // distance, old frame

// Pairs sort by distance first and old frame second, so among equal distances the earlier old
// frames survive.
void KeepNearest(std::vector<HashHit>& hits, size_t keep) {
    std::sort(hits.begin(), hits.end());
    if (hits.size() > keep) hits.resize(keep);
}

// The hot loop of the candidate search: one XOR and one popcount per old
// frame. The default build target has no popcount instruction.
TL_VECTOR_CLONES("popcnt", "default")
void ScanHashes(uint64_t hash, const uint64_t* hashes, const int32_t* frames, size_t count, int32_t limit,
                size_t keep, std::vector<HashHit>& hits) {
    // Trimming only after several times keep hits spreads the cost of sorting: with keep 2, the
    // ninth hit triggers the first trim.
    const size_t trimAt = kHashListSlack * keep;
    for (size_t k = 0; k < count; ++k) {
        const int32_t d = std::popcount(hash ^ hashes[k]);
        if (d > limit) continue;
        hits.emplace_back(d, frames[k]);
        // Once keep hits are held, the farthest of them becomes the new limit, as nothing beyond
        // it could survive the final trim. A later hit at exactly that distance still enters and
        // is sorted out by frame number. With keep 0 the list is emptied and the limit of -1
        // rejects every remaining frame.
        if (hits.size() > trimAt) {
            KeepNearest(hits, keep);
            limit = hits.empty() ? -1 : hits.back().first;
        }
    }
}

// Growth of a run along one offset in one direction; moves edge to the last
// frame that kept it alive.
void GrowRun(const Features& old, const Features& incoming, int32_t seed, int32_t offset, int32_t step,
             const Params& params, int32_t& edge, PassRun& run) {
    const int32_t newCount = static_cast<int32_t>(incoming.unusable.size());
    const int32_t oldCount = static_cast<int32_t>(old.unusable.size());
    int32_t misses = 0;
    // The 64-bit position lets the subtraction of an offset go outside the old frames, or below
    // zero, without overflow before the range check ends the run.
    for (int64_t m = static_cast<int64_t>(seed) + step; m >= 0 && m < newCount; m += step) {
        const int64_t o = m - offset;
        if (o < 0 || o >= oldCount) break;
        const auto mi = static_cast<int32_t>(m), oi = static_cast<int32_t>(o);
        // Filled frames are no evidence either way: they neither count as a miss, nor reset the
        // misses, nor move the edge. A run can therefore pass over them, but includes them only if
        // a later frame agrees.
        if (old.filled[oi] || incoming.filled[mi]) continue;
        // Remains a miss when just one of the two frames is unusable. Two unusable frames have no
        // correlation and are compared by mean luma; agreement there keeps the run alive but adds
        // nothing to goodFrames or nccSum.
        bool miss = true;
        if (!old.unusable[oi] && !incoming.unusable[mi]) {
            const float r = FrameFeatureCorrelation(old, oi, incoming, mi);
            if (r >= params.goodNcc) {
                ++run.goodFrames;
                run.nccSum += r;
                miss = false;
            }
        } else if (old.unusable[oi] && incoming.unusable[mi]) {
            miss = std::fabs(old.mean[oi] - incoming.mean[mi]) > params.flatMeanTolerance;
        }
        // Only consecutive misses end the run: with maxRunMisses 3, the fourth in a row stops it.
        // The edge stays at the last agreeing frame, so trailing misses are not part of the run.
        if (!miss) {
            edge = mi;
            misses = 0;
        } else if (++misses > params.maxRunMisses) {
            break;
        }
    }
}

// The new frames already explored per offset, merged into disjoint ranges.
class ExploredRanges {
public:
    // The ranges of an offset are disjoint, so only the last one starting at or before the frame
    // can hold it. Ends are exclusive.
    bool Contains(int32_t offset, int32_t frame) const {
        const auto ranges = explored_.find(offset);
        if (ranges == explored_.end()) return false;
        auto it = ranges->second.upper_bound(frame);
        if (it == ranges->second.begin()) return false;
        --it;
        return frame < it->second;
    }
    // Ranges that overlap or merely touch are merged, which keeps them disjoint for Contains. With
    // [10, 20) and [30, 40) stored, adding [20, 30) first steps back to the range starting at 10,
    // then absorbs both and stores [10, 40).
    void Add(int32_t offset, int32_t start, int32_t end) {
        std::map<int32_t, int32_t>& ranges = explored_[offset];
        auto it = ranges.upper_bound(start);
        if (it != ranges.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
        }
        while (it != ranges.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = ranges.erase(it);
        }
        ranges.emplace(start, end);
    }

private:
    // Offset to its ranges, each stored as start to exclusive end.
    std::map<int32_t, std::map<int32_t, int32_t>> explored_;
};

// Grows each seed (new frame, offset) both ways unless an earlier run at the same offset already
// covers it. The old frame s - q must exist, which holds for seeds made from candidates.
std::vector<PassRun> GrowRuns(const Features& old, const Features& incoming,
                              const std::vector<std::pair<int32_t, int32_t>>& seeds, const Params& params) {
    std::vector<PassRun> runs;
    ExploredRanges explored;
    for (const auto& [s, q] : seeds) {
        if (explored.Contains(q, s)) continue;
        PassRun run;
        run.offset = q;
        // The seed counts as a good frame whatever its correlation; GrowRun starts beside it in
        // both directions, so it is not counted twice.
        run.goodFrames = 1;
        run.nccSum = FrameFeatureCorrelation(old, s - q, incoming, s);
        int32_t start = s, end = s;
        GrowRun(old, incoming, s, q, +1, params, end, run);
        GrowRun(old, incoming, s, q, -1, params, start, run);
        run.newStart = start;
        run.newEnd = end + 1;
        // Runs too short to keep are recorded as well, so other seeds inside them do not repeat
        // the same growth.
        explored.Add(q, run.newStart, run.newEnd);
        if (run.goodFrames >= params.minRunFrames) runs.push_back(run);
    }
    return runs;
}

// One flat list for all frames: frame f owns the indices from first[f] up to first[f + 1]. Counts
// of 2, 0 and 3 give first = 0, 2, 2, 5. The pair scores and the stay flags in Align use the same
// indices.
struct StateList {
    std::vector<int32_t> offsets;  // each frame's offsets, ascending
    std::vector<size_t> first;     // per frame, plus the total
};

// Sweeps over the new frames with the set of runs active at each, every run widened by runReach on
// both sides so that neighbouring runs overlap and the path can choose where to change over. An
// active run offers its offset and the two next to it; a frame with no active run gets no states
// and can only be unmatched.
StateList BuildStates(const std::vector<PassRun>& runs, int32_t newCount, int32_t oldCount, const Params& params) {
    struct Event {
        int32_t position;
        bool start;
        int32_t run;
    };
    std::vector<Event> events;
    events.reserve(runs.size() * 2);
    for (int32_t k = 0; k < static_cast<int32_t>(runs.size()); ++k) {
        events.push_back({std::max(runs[k].newStart - params.runReach, 0), true, k});
        events.push_back({std::min(runs[k].newEnd + params.runReach, newCount), false, k});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.start != b.start) return !a.start;
        return a.run < b.run;
    });
    StateList states;
    states.first.reserve(static_cast<size_t>(newCount) + 1);
    std::set<int32_t> active;
    std::map<int32_t, double> weights;
    std::vector<std::pair<int32_t, double>> kept;
    size_t next = 0;
    for (int32_t f = 0; f < newCount; ++f) {
        // Events at f are applied before f is recorded, which makes end positions exclusive: a run
        // over [100, 150) with runReach 10 is active for frames 90 to 159.
        for (; next < events.size() && events[next].position <= f; ++next) {
            if (events[next].start)
                active.insert(events[next].run);
            else
                active.erase(events[next].run);
        }
        states.first.push_back(states.offsets.size());
        weights.clear();
        for (int32_t k : active) {
            const PassRun& run = runs[k];
            const double inside = run.newStart <= f && f < run.newEnd ? kInsideRunWeight : 0.0;
            for (int32_t d = -1; d <= 1; ++d) {
                const int32_t v = run.offset + d;
                const double w = run.nccSum * (d != 0 ? kNearbyOffsetWeight : 1.0) + inside;
                // Several runs can offer the same offset; it is listed once, with the largest
                // weight rather than the sum.
                const auto [it, added] = weights.emplace(v, w);
                if (!added && w > it->second) it->second = w;
            }
        }
        kept.clear();
        for (const auto& [v, w] : weights) {
            // Offsets pointing outside the old frames are dropped here, so every state names a
            // real old frame: at new frame 3, offset 5 would mean old frame -2. Scoring and
            // CutSegments index by this.
            const int64_t o = static_cast<int64_t>(f) - v;
            if (o >= 0 && o < oldCount) kept.emplace_back(v, w);
        }
        // A negative maxStates means no cap. Equal weights are settled by the smaller absolute
        // offset, then the smaller offset, so the choice does not depend on the sort.
        if (params.maxStates >= 0 && kept.size() > static_cast<size_t>(params.maxStates)) {
            std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
                if (a.second != b.second) return a.second > b.second;
                const int64_t da = std::llabs(a.first), db = std::llabs(b.first);
                if (da != db) return da < db;
                return a.first < b.first;
            });
            kept.resize(static_cast<size_t>(params.maxStates));
            // Back to ascending offsets, which the binary search in FindState needs.
            std::sort(kept.begin(), kept.end());
        }
        for (const auto& entry : kept) states.offsets.push_back(entry.first);
    }
    // The closing total gives the last frame an end index too, so first[f + 1] is valid for every
    // frame.
    states.first.push_back(states.offsets.size());
    return states;
}

// Index of offset among frame f's states, or -1.
int64_t FindState(const StateList& states, int32_t f, int32_t offset) {
    // The result counts from the frame's own first state, not from the start of the flat list, so
    // it can index that frame's totals directly.
    const auto begin = states.offsets.begin() + static_cast<std::ptrdiff_t>(states.first[f]);
    const auto end = states.offsets.begin() + static_cast<std::ptrdiff_t>(states.first[f + 1]);
    const auto it = std::lower_bound(begin, end, offset);
    return it != end && *it == offset ? it - begin : -1;
}

// The best path over the states, one offset (or NoOffset) per new frame.
std::vector<int32_t> Align(const StateList& states, const std::vector<float>& scores, int32_t newCount,
                           const Params& params) {
    std::vector<int32_t> offsets(static_cast<size_t>(newCount), NoOffset);
    // The code below reads frame 0 and best[newCount - 1], so an empty input has to leave here.
    if (newCount == 0) return offsets;
    // The way back through the path: a set flag means the state was reached from the same offset
    // (or from unmatched, for unmatchedStay) in the previous frame, a clear one that it was
    // reached by a jump from best[f - 1].
    std::vector<uint8_t> stay(states.offsets.size(), 0);
    std::vector<uint8_t> unmatchedStay(static_cast<size_t>(newCount), 0);
    std::vector<int32_t> best(static_cast<size_t>(newCount), 0);
    std::vector<double> previous, current;
    // The strict comparison keeps the lowest index on a tie. Unmatched is the last entry, so it
    // loses ties against any offset.
    auto pickBest = [&](int32_t f, const std::vector<double>& totals) {
        int32_t b = 0;
        for (int32_t j = 1; j < static_cast<int32_t>(totals.size()); ++j)
            if (totals[j] > totals[b]) b = j;
        best[f] = b;
    };
    auto count = [&](int32_t f) { return static_cast<int32_t>(states.first[f + 1] - states.first[f]); };
    {
        // Each frame has n offsets plus one more entry, index n, for unmatched, which scores 0.
        // The first frame has no predecessor, so starting at any state costs no penalty.
        const int32_t n = count(0);
        previous.assign(static_cast<size_t>(n) + 1, 0.0);
        for (int32_t j = 0; j < n; ++j) {
            previous[j] = scores[states.first[0] + j];
            stay[states.first[0] + j] = 1;
        }
        unmatchedStay[0] = 1;
        pickBest(0, previous);
    }
    for (int32_t f = 1; f < newCount; ++f) {
        const int32_t n = count(f), before = count(f - 1);
        // A jump is only considered from the best total of the previous frame. That needs one
        // comparison per state instead of one for each pair of states.
        const double bestBefore = previous[best[f - 1]];
        const bool wasUnmatched = best[f - 1] == before;
        const int32_t v = wasUnmatched ? NoOffset : states.offsets[states.first[f - 1] + best[f - 1]];
        current.assign(static_cast<size_t>(n) + 1, 0.0);
        for (int32_t j = 0; j <= n; ++j) {
            const bool unmatched = j == n;
            double same, penalty = params.jumpPenalty, score = 0.0;
            if (unmatched) {
                same = previous[before];
            } else {
                const size_t index = states.first[f] + j;
                const int32_t e = states.offsets[index];
                const int64_t found = FindState(states, f - 1, e);
                same = found >= 0 ? previous[found] : kImpossible;
                // The distance matters only between two offsets, not when coming from unmatched.
                // At 0.000001 per frame, an offset change of 1000 adds just 0.001, enough to
                // settle near ties.
                if (!wasUnmatched) penalty += std::fabs(static_cast<double>(e) - v) * kOffsetDistanceCost;
                score = scores[index];
            }
            // A tie favours staying. With jumpPenalty 2 and a previous best of 10 at offset 5, a
            // state at offset 7 whose own total was 8.5 stays, since a jump would leave only
            // 7.999998. An offset absent from the previous frame carries kImpossible and so has to
            // jump.
            const bool stays = same >= bestBefore - penalty;
            current[j] = (stays ? same : bestBefore - penalty) + score;
            if (unmatched)
                unmatchedStay[f] = stays;
            else
                stay[states.first[f] + j] = stays;
        }
        pickBest(f, current);
        std::swap(previous, current);
    }
    // Walks back from the best final state. The same offset can have a different index in each
    // frame, so a stay looks it up again; it is found there, because the flag is set only when the
    // previous frame had it.
    int32_t state = best[newCount - 1];
    for (int32_t f = newCount - 1; f >= 0; --f) {
        const bool unmatched = state == count(f);
        const int32_t offset = unmatched ? NoOffset : states.offsets[states.first[f] + state];
        offsets[f] = offset;
        if (f == 0) break;
        const bool stays = unmatched ? unmatchedStay[f] : stay[states.first[f] + state];
        if (!stays)
            state = best[f - 1];
        else
            state = unmatched ? count(f - 1) : static_cast<int32_t>(FindState(states, f - 1, offset));
    }
    return offsets;
}

// Splits the path into stretches of equal offset and keeps those with at least minRunFrames strong
// frames. It also edits offsets, so that the per-frame result and the segments agree.
std::vector<MatchRegion> CutSegments(const Features& old, const Features& incoming, std::vector<int32_t>& offsets,
                                     const Params& params) {
    std::vector<MatchRegion> segments;
    const int32_t count = static_cast<int32_t>(offsets.size());
    for (int32_t a = 0; a < count;) {
        int32_t b = a + 1;
        while (b < count && offsets[b] == offsets[a]) ++b;
        const int32_t v = offsets[a];
        if (v != NoOffset) {
            int32_t strong = 0;
            double sum = 0.0;
            for (int32_t k = a; k < b; ++k) {
                // In range for every matched frame: BuildStates kept only offsets that hit an old
                // frame, and ShotAgreesAt refuses a held offset that leaves them.
                const int32_t o = k - v;
                if (old.unusable[o] || incoming.unusable[k]) continue;
                const float r = FrameFeatureCorrelation(old, o, incoming, k);
                // The sum covers strong frames only, which is why MatchedSegment divides by strong
                // and not by the length.
                if (r >= params.goodNcc) ++strong, sum += r;
            }
            if (strong >= params.minRunFrames) {
                segments.push_back(MatchedSegment(a, b, v, strong, sum));
            } else {
                // Too little evidence: the whole stretch becomes unmatched.
                std::fill(offsets.begin() + a, offsets.begin() + b, NoOffset);
            }
        }
        a = b;
    }
    return segments;
}

// Whether the matched frames of [a, b) agree with their old frames at offset,
// and the sum of their pair scores there.
bool ShotAgreesAt(const Features& old, const Features& fresh, const std::vector<int32_t>& offsets, int32_t a,
                  int32_t b, int32_t offset, const Params& params, double& score) {
    const auto oldCount = static_cast<int64_t>(old.unusable.size());
    int32_t matched = 0, misses = 0;
    score = 0.0;
    for (int32_t f = a; f < b; ++f) {
        // Unmatched frames neither speak against the offset nor count in the share of misses.
        if (offsets[f] == NoOffset) continue;
        const int64_t o = static_cast<int64_t>(f) - offset;
        if (o < 0 || o >= oldCount) return false;
        ++matched;
        const auto oi = static_cast<int32_t>(o);
        score += FramePairScore(old, fresh, f, offset, params, true);
        // The frame has already been counted as matched and scored, but a filled one cannot be a
        // miss.
        if (old.filled[oi] || fresh.filled[f]) continue;
        bool miss = true;
        if (!old.unusable[oi] && !fresh.unusable[f])
            miss = FrameFeatureCorrelation(old, oi, fresh, f) < params.goodNcc;
        else if (old.unusable[oi] && fresh.unusable[f])
            miss = std::fabs(old.mean[oi] - fresh.mean[f]) > params.flatMeanTolerance;
        misses += miss;
    }
    // With kHeldMissShare 8, 24 matched frames allow 3 misses and 7 allow none.
    return misses * kHeldMissShare <= matched;
}

}  // namespace

// Builds a segment with exclusive ends and old and new ranges of equal length: new 100 to 150 at
// offset 20 covers old 80 to 130. Without strong frames meanNcc is 0 instead of a division by
// zero.
MatchRegion MatchedSegment(int32_t newStart, int32_t newEnd, int32_t offset, int32_t strong, double nccSum) {
    MatchRegion segment;
    segment.kind = RegionMatched;
    segment.newStart = newStart;
    segment.newEnd = newEnd;
    segment.oldStart = newStart - offset;
    segment.oldEnd = newEnd - offset;
    segment.offset = offset;
    segment.primary = 1;
    segment.strongFrames = strong;
    segment.meanNcc = strong > 0 ? nccSum / strong : 0.0;
    return segment;
}

// Whether boundary f, which lies before new frame f, is a shot boundary in both pictures under the
// offset: both starts, both ends, or a cut on each side. For f = 120 and offset 20, both
// fresh.cut[120] and old.cut[100] must be set. A cut facing the start or end of the other side
// does not count.
bool ShotEndShared(const Features& old, const Features& fresh, int32_t f, int32_t offset) {
    const int64_t o = static_cast<int64_t>(f) - offset;
    const auto newCount = static_cast<int64_t>(fresh.cut.size());
    const auto oldCount = static_cast<int64_t>(old.cut.size());
    if ((f == 0 && o == 0) || (f == newCount && o == oldCount)) return true;
    // The range checks must come before the lookups, as f may equal newCount and o may lie
    // anywhere.
    return f > 0 && f < newCount && o > 0 && o < oldCount && fresh.cut[f] && old.cut[o];
}

// Where the path uses several offsets inside one shot of the new picture, moves all its matched
// frames to one of them, provided that offset lines up both ends of the shot and ShotAgreesAt
// accepts it. The highest pair score wins, the first seen on a tie. If none qualifies the path is
// left as it was, and unmatched frames stay unmatched in any case.
void HoldShotOffsets(const Features& old, const Features& fresh, std::vector<int32_t>& offsets, const Params& params) {
    const auto count = static_cast<int32_t>(offsets.size());
    std::vector<int32_t> seen;
    for (int32_t a = 0; a < count;) {
        int32_t b = a + 1;
        while (b < count && !fresh.cut[b]) ++b;
        seen.clear();
        for (int32_t f = a; f < b; ++f)
            if (offsets[f] != NoOffset && std::find(seen.begin(), seen.end(), offsets[f]) == seen.end())
                seen.push_back(offsets[f]);
        int32_t held = NoOffset;
        double best = kImpossible;
        // A shot with fewer than two offsets has nothing to settle and skips the costly
        // comparison.
        for (size_t k = 0; k < seen.size() && seen.size() > 1; ++k) {
            double score = 0.0;
            if (ShotEndShared(old, fresh, a, seen[k]) && ShotEndShared(old, fresh, b, seen[k]) &&
                ShotAgreesAt(old, fresh, offsets, a, b, seen[k], params, score) && score > best)
                held = seen[k], best = score;
        }
        if (held != NoOffset)
            for (int32_t f = a; f < b; ++f)
                if (offsets[f] != NoOffset) offsets[f] = held;
        a = b;
    }
}

// Fills nearest with up to hashCandidates old frames within maxHashDistance, nearest first.
// oldHashes and oldFrames run in parallel; a negative hashCandidates is taken as 0 and gives none.
void NearestHashes(uint64_t hash, const std::vector<uint64_t>& oldHashes, const std::vector<int32_t>& oldFrames,
                   const Params& params, std::vector<std::pair<int32_t, int32_t>>& nearest) {
    nearest.clear();
    const size_t keep = static_cast<size_t>(std::max(params.hashCandidates, 0));
    ScanHashes(hash, oldHashes.data(), oldFrames.data(), oldHashes.size(), params.maxHashDistance, keep, nearest);
    // The scan may leave up to kHashListSlack times keep hits in no order, so a last sort and cut
    // is needed.
    KeepNearest(nearest, keep);
}

// Returns a flat table with a fixed number of old frames per new frame, best correlation first and
// -1 in unused places. The cheap hash distance narrows the field and correlation confirms what is
// left. After a cancel the table is only partly filled, so the caller has to check the flag before
// using it.
std::vector<int32_t> FindCandidates(const Features& old, const Features& fresh, const Params& params,
                                    const std::atomic<bool>* cancel, const std::function<void(float)>& report) {
    const int32_t newCount = static_cast<int32_t>(fresh.unusable.size());
    const int32_t oldCount = static_cast<int32_t>(old.unusable.size());
    // Unusable old frames are left out, since their hash of 0 is a placeholder that could still
    // lie near a real one.
    std::vector<uint64_t> oldHashes;
    std::vector<int32_t> oldFrames;
    for (int32_t o = 0; o < oldCount; ++o)
        if (!old.unusable[o]) oldHashes.push_back(old.hash[o]), oldFrames.push_back(o);
    const int32_t width = std::max(params.nccCandidates, 1);
    // With width 3, new frame 10 owns entries 30 to 32. Workers write only the rows of their own
    // frames, so the table needs no lock.
    std::vector<int32_t> candidates(static_cast<size_t>(newCount) * width, -1);
    std::atomic<int32_t> done{0};
    ParallelFor(newCount, params.workers, [&](int first, int end) {
        std::vector<HashHit> nearest;
        std::vector<std::pair<float, int32_t>> confirmed;
        for (int32_t i = first; i < end; ++i) {
            if (Cancelled(cancel)) return;
            if (fresh.unusable[i]) continue;
            NearestHashes(fresh.hash[i], oldHashes, oldFrames, params, nearest);
            confirmed.clear();
            for (const auto& [d, o] : nearest) {
                const float r = FrameFeatureCorrelation(old, o, fresh, i);
                if (r >= params.minCandidateNcc) confirmed.emplace_back(r, o);
            }
            // Equal correlations are ordered by old frame, which keeps the result independent of
            // how the work is divided.
            std::sort(confirmed.begin(), confirmed.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
            const size_t n = std::min(confirmed.size(), static_cast<size_t>(width));
            for (size_t k = 0; k < n; ++k) candidates[static_cast<size_t>(i) * width + k] = confirmed[k].second;
            // Only usable frames are counted, so a fingerprint with many unusable ones stops short
            // of the full share. The report is made inside the parallel loop, so the callback must
            // cope with being called from workers.
            if ((done.fetch_add(1) + 1) % kProgressEveryFrames == 0 && report)
                report(kFeaturesDone + kCandidatesShare * done.load() / std::max(newCount, 1));
        }
    });
    return candidates;
}

// Runs one pass and maps its progress from 0..1 onto lo..hi: with lo 0.5 and hi 1, kRunsDone
// appears as 0.8. On cancel it returns whatever is finished, perhaps features without runs or runs
// without offsets; nothing in the result marks this, so the caller has to look at the flag.
PassResult MatchPass(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                     const Params& params, const std::atomic<bool>* cancel, const MatchProgressFn& progress, float lo,
                     float hi, PassResult* spent) {
    auto report = [&](float x) {
        if (progress) progress(lo + (hi - lo) * x);
    };
    PassResult result;
    if (spent) {
        // Takes over the storage of an earlier result so ComputeFeatures can reuse it. The
        // features of spent must not be read afterwards.
        result.oldFeatures = std::move(spent->oldFeatures);
        result.newFeatures = std::move(spent->newFeatures);
    }
    ComputeFeatures(current, mask, params, result.oldFeatures);
    ComputeFeatures(incoming, mask, params, result.newFeatures);
    const Features& old = result.oldFeatures;
    const Features& fresh = result.newFeatures;
    report(kFeaturesDone);
    if (Cancelled(cancel)) return result;

    // Stage 1: up to nccCandidates confirmed old frames per new frame.
    const int32_t newCount = static_cast<int32_t>(fresh.unusable.size());
    const int32_t oldCount = static_cast<int32_t>(old.unusable.size());
    // Must be the same width FindCandidates uses, or the rows of its table would be read at the
    // wrong places.
    const int32_t width = std::max(params.nccCandidates, 1);
    const std::vector<int32_t> candidates = FindCandidates(old, fresh, params, cancel, report);
    if (Cancelled(cancel)) return result;
    std::vector<std::pair<int32_t, int32_t>> seeds;
    for (int32_t i = 0; i < newCount; ++i)
        for (int32_t k = 0; k < width; ++k)
            if (const int32_t o = candidates[static_cast<size_t>(i) * width + k]; o >= 0) seeds.emplace_back(i, i - o);
    // Ordered by new frame, then offset: the earliest seed of a run grows it, and GrowRuns skips
    // the later ones it covers.
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    report(kSeedsDone);

    // Stage 2: runs.
    std::vector<PassRun> runs = GrowRuns(old, fresh, seeds, params);
    report(kRunsDone);
    if (Cancelled(cancel)) return result;
    result.runs = std::move(runs);

    // Stage 3: the offsets worth considering at every new frame.
    const StateList states = BuildStates(result.runs, newCount, oldCount, params);
    report(kStatesDone);

    // Stage 4: pair scores of every state.
    std::vector<float> scores(states.offsets.size(), 0.0f);
    // Each state index belongs to exactly one frame, so the workers write separate parts of
    // scores.
    ParallelFor(newCount, params.workers, [&](int first, int end) {
        for (int32_t f = first; f < end; ++f)
            for (size_t s = states.first[f]; s < states.first[f + 1]; ++s)
                scores[s] = FramePairScore(old, fresh, f, states.offsets[s], params, false);
    });
    if (Cancelled(cancel)) return result;
    report(kScoresDone);

    // Stage 5: the best path; stage 6: its segments.
    result.offsets = Align(states, scores, newCount, params);
    // A shot's frames move together: a re-encode that lags or smooths a faint,
    // slow shot would otherwise let a nearby offset win inside it by a hair.
    HoldShotOffsets(old, fresh, result.offsets, params);
    report(kAlignmentDone);
    // Comes after HoldShotOffsets so that a shot brought to one offset is measured against
    // minRunFrames as a whole. It may still clear entries, so result.offsets is final only after
    // this call.
    result.segments = CutSegments(old, fresh, result.offsets, params);
    report(1.0f);
    return result;
}

}  // namespace PictureConform::detail
