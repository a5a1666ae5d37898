// The Wash plan of Bloom and Contour events: overlapping intensity segments,
// cut by stretches that each follow one target weight into crossfading
// pieces, one layer per piece.
#include <algorithm>
#include <cmath>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/BuildRun.h"
#include "build/CurveMatching.h"
#include "build/LayerPlanning.h"
#include "build/LayerPlans.h"
#include "build/RandomDraw.h"
#include "build/SourceRegion.h"
#include "build/WashPlan.h"
#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "library/AudioFileHelpers.h"

namespace {

constexpr int kCells = 128;
constexpr int32_t kMaxSegments = 32;
constexpr int32_t kMaxWashLayers = 32;
constexpr float kMinPieceSeconds = 0.08f;
constexpr float kThresholdLow = 0.03f, kThresholdHigh = 0.92f;
constexpr int32_t kThresholdsPerLayer = 4;
constexpr float kWidenShare = 0.2f, kMaxWiden = 0.05f;
constexpr float kLowestLevelSlack = 1.01f;
constexpr float kQuietShare = 0.05f, kMinQuiet = 0.001f;
constexpr int kWeightCandidates = 40;
constexpr float kTargetReach = 0.12f;
constexpr float kTargetSpreadBonus = 4.0f;
constexpr float kBestMargin = 0.0001f;
constexpr float kEndTargetInset = 0.05f;
constexpr float kRunTolerance = 0.15f;
constexpr float kFastStep = 0.4f;
constexpr float kFastTransition = 0.35f;
constexpr float kSameSoundWeight = 0.05f;
constexpr int32_t kAllSteps = 5;
constexpr float kWashTolerance = 0.22f;
// Marks a target without a sound of its own. Entries are overwritten with it rather than erased,
// because run levels and piece targets are indices into the list.
constexpr float kDroppedTarget = -10.0f;
constexpr float kSameTarget = 0.001f;
constexpr float kMaxRunCrossfade = 4.0f;
constexpr float kInnerShare = 0.8f, kEdgeShare = 0.55f;
constexpr float kMinPieceCrossfade = 0.25f;
constexpr float kCrossfadeRoom = 0.44f;
constexpr int kCrossfadePasses = 6;
constexpr float kEdgeJitter = 0.05f;
constexpr float kMinPieceGap = 0.001f;
constexpr float kMinIntGain = 0.03f;
constexpr float kShortFillLimit = 2.0f;  // shorter sounds loop as fills

using Segment = WashSegment;

// A part of one segment that follows a single target, in seconds from the event's start. It spans
// the runs firstRun to lastRun inclusive, and lastRun finds the crossfade to the next piece.
struct Piece {
    int32_t target = 0;
    float from = 0.0f, to = 0.0f;
    int32_t firstRun = 0, lastRun = 0;
    float Length() const { return to - from; }
};

struct Placed {
    const LibraryFile* sound = nullptr;
    float from = 0.0f, to = 0.0f;
};

// The event's weight and scaled intensity at each curve point, with limits derived from its length
// and peak: dt is seconds per point, q the intensity below which a point is quiet, minRun the
// shortest stretch that counts and A the minimum section length.
struct Curves {
    float weight[kCurvePoints];
    float inten[kCurvePoints];
    float q = 0.0f;
    float dt = 0.0f;
    float A = 0.0f;
    float minRun = 0.0f;
};

// Samples the middle of each point's interval. With D at 4 s, A is 0.4 s and minRun 0.2 s; from 10
// s on both sit at their caps of 1 s and 0.25 s.
Curves ReadCurves(const SyncEvent& event, float p) {
    const float D = std::max(kCurveMinEventDuration, event.duration);
    Curves cv;
    cv.dt = D / kCurvePoints;
    for (int k = 0; k < kCurvePoints; ++k) {
        const float u = (k + 0.5f) / kCurvePoints;
        cv.weight[k] = EventWeightAt(event, u);
        cv.inten[k] = SampleCurve256(event.intensity, u) * event.intensityScale;
    }
    cv.A = std::clamp(0.1f * D, 0.25f, 1.0f);
    cv.minRun = std::clamp(0.05f * D, 0.06f, 0.25f);
    cv.q = std::max(kMinQuiet, kQuietShare * p);
    return cv;
}

// One more target for each two seconds, within 2 to 4: D of 1 s gives 2, 3 s gives 3, 4 s or more
// gives 4.
int32_t MaxTargets(float D) { return std::clamp(static_cast<int32_t>(0.5f * D + 2.0f), 2, 4); }

// Raises a threshold in even steps towards the peak and turns the stretches above it into segments
// wherever the grid still has room. Low thresholds go first, so the broad stretches are placed
// before louder parts add more.
std::vector<Segment> IntensitySegments(const SyncEvent& event, float p, int32_t wanted) {
    int32_t level[kCells];
    // Room per cell: the intensity bucket at its centre, but no more than the wanted number of
    // layers.
    for (int m = 0; m < kCells; ++m)
        level[m] = std::min(IntensityBucket(SampleCurve256(event.intensity, (m + 0.5f) / kCells) * event.intensityScale),
                            wanted);
    int32_t cover[kCells] = {};
    std::vector<Segment> segments;
    const int32_t count = kThresholdsPerLayer * wanted;
    for (int32_t i = 0; i < count && static_cast<int32_t>(segments.size()) < kMaxSegments; ++i) {
        const float t = kThresholdLow * p + static_cast<float>(i) / static_cast<float>(std::max(count - 1, 1)) *
                                                (kThresholdHigh * p - kThresholdLow * p);
        if (t > p) break;
        int runStart = -1;
        for (int j = 0; j <= kCurvePoints; ++j) {
            // The extra step past the last point reads as 0, which closes a stretch that lasts to
            // the event's end for any threshold above 0.
            const float v = j < kCurvePoints ? event.intensity[j] * event.intensityScale : 0.0f;
            if (v >= t) {
                if (runStart < 0) runStart = j;
                continue;
            }
            if (runStart < 0) continue;
            const float start = static_cast<float>(runStart) / kCurvePoints, end = static_cast<float>(j) / kCurvePoints;
            runStart = -1;
            if ((end - start) * event.duration < kMinPieceSeconds) continue;
            const int c0 = std::clamp(static_cast<int>(kCells * start), 0, kCells - 1);
            // The small offset keeps a stretch that ends on a cell edge out of the next cell: an
            // end of 0.5 gives 63.999 and so cell 63, not 64.
            const int c1 = std::clamp(static_cast<int>(kCells * end - 0.001f), c0, kCells - 1);
            int open = -1;
            for (int c = c0; c <= c1 + 1; ++c) {
                // The step past c1 closes an open span; testing c first also keeps cover from
                // being read beyond its last cell.
                const bool isOpen = c <= c1 && cover[c] < level[c];
                if (isOpen) {
                    if (open < 0) open = c;
                    continue;
                }
                if (open < 0) continue;
                const float a = static_cast<float>(open) / kCells, b = static_cast<float>(c) / kCells;
                open = -1;
                // A rejected span is not marked, so its cells stay free for a later threshold.
                if ((b - a) * event.duration < kMinPieceSeconds || static_cast<int32_t>(segments.size()) >= kMaxSegments)
                    continue;
                segments.push_back({a, b, t, 0.5f * (a + b)});
                MarkCoverage(kCells, cover, a, b);
            }
        }
    }
    return segments;
}

// Each segment grows a little at both ends; the quietest reach the event's ends.
void WidenSegments(std::vector<Segment>& segments) {
    for (Segment& s : segments) {
        const float w = std::min(kWidenShare * (s.end - s.start), kMaxWiden);
        s.start = Clamp01(s.start - w);
        s.end = Clamp01(s.end + w);
        s.centre = 0.5f * (s.start + s.end);
    }
    if (segments.empty()) return;
    float lowest = segments.front().level;
    for (const Segment& s : segments) lowest = std::min(lowest, s.level);
    Segment* earliest = nullptr;
    Segment* latest = nullptr;
    for (Segment& s : segments) {
        // Segments within 1% of the lowest level count as equally quiet; among them, the first to
        // start and the last to end are stretched.
        if (s.level > kLowestLevelSlack * lowest) continue;
        if (!earliest || s.start < earliest->start) earliest = &s;
        if (!latest || s.end > latest->end) latest = &s;
    }
    // Both pointers may name the same segment; its second centre is then computed from the start
    // already set to 0, giving 0.5.
    earliest->start = 0.0f;
    earliest->centre = 0.5f * earliest->end;
    latest->end = 1.0f;
    latest->centre = 0.5f * (latest->start + 1.0f);
}

// Target weights that the event's stretches follow: the weights it dwells
// on longest, later ones favoured the farther they lie from those found.
std::vector<float> TargetWeights(const SyncEvent& event, const Curves& cv, int32_t maxTargets) {
    std::vector<float> targets;
    if (!event.weightAny) {
        bool excluded[kCurvePoints];
        for (int k = 0; k < kCurvePoints; ++k) excluded[k] = cv.inten[k] < cv.q;
        for (int32_t m = 0; m < maxTargets; ++m) {
            int best = -1;
            double bestScore = 0.0;
            // Tries 41 weights, 0.025 apart. Each scores the seconds that the curve stays within
            // kTargetReach of it, counting only unbroken stretches of at least minRun.
            for (int c = 0; c <= kWeightCandidates; ++c) {
                const float wc = static_cast<float>(c) / kWeightCandidates;
                double score = 0.0, stretch = 0.0;
                int run = 0;
                for (int k = 0; k <= kCurvePoints; ++k) {
                    const bool belongs = k < kCurvePoints && !excluded[k] && std::fabs(cv.weight[k] - wc) <= kTargetReach;
                    if (belongs) {
                        float d = kTargetReach;
                        if (!targets.empty()) {
                            d = 1.0f;
                            for (float t : targets) d = std::min(d, std::fabs(cv.weight[k] - t));
                        }
                        // In the first round the factor is 1. Later a point 0.42 away from the
                        // nearest target counts 1 + 4 * 0.3 = 2.2 times its duration, which draws
                        // the next target away from the earlier ones.
                        stretch += (1.0f + kTargetSpreadBonus * std::max(0.0f, d - kTargetReach)) * cv.dt;
                        ++run;
                        continue;
                    }
                    if (run > 0 && static_cast<float>(run) * cv.dt >= cv.minRun) score += stretch;
                    run = 0;
                    stretch = 0.0;
                }
                if (!(score > 0.0)) continue;
                if (best < 0 || score > bestScore + kBestMargin) {
                    best = c;
                    bestScore = score;
                }
            }
            if (best < 0 || (m > 0 && bestScore < cv.minRun)) break;
            // The winner is only a grid value, so the target becomes the mean of the free points
            // within its reach.
            const float wc = static_cast<float>(best) / kWeightCandidates;
            double sum = 0.0;
            int n = 0;
            for (int k = 0; k < kCurvePoints; ++k)
                if (!excluded[k] && std::fabs(cv.weight[k] - wc) <= kTargetReach) {
                    sum += cv.weight[k];
                    ++n;
                }
            const float target = n > 0 ? static_cast<float>(sum / n) : wc;
            targets.push_back(target);
            // Points near the grid value or the mean are taken out, so the next round cannot
            // settle on the same stretch.
            for (int k = 0; k < kCurvePoints; ++k)
                if (std::fabs(cv.weight[k] - target) <= kTargetReach || std::fabs(cv.weight[k] - wc) <= kTargetReach)
                    excluded[k] = true;
        }
        // Averaging pulls targets inwards, so the outermost two are moved to within 0.05 of the
        // extreme weights that are not quiet: weights from 0.1 to 0.9 turn targets 0.3 and 0.7
        // into 0.15 and 0.85.
        if (targets.size() >= 2) {
            float lo = 1.0f, hi = 0.0f;
            for (int k = 0; k < kCurvePoints; ++k)
                if (cv.inten[k] >= cv.q) {
                    lo = std::min(lo, cv.weight[k]);
                    hi = std::max(hi, cv.weight[k]);
                }
            auto low = std::min_element(targets.begin(), targets.end());
            if (*low > lo + kEndTargetInset) *low = lo + kEndTargetInset;
            auto high = std::max_element(targets.begin(), targets.end());
            if (*high < hi - kEndTargetInset) *high = hi - kEndTargetInset;
        }
    }
    // Keeps the result from being empty: when no stretch qualified, the one target is the mean
    // weight by intensity, or the weight at mid-event if the intensities do not add up to more
    // than 0.
    if (targets.empty()) {
        double sum = 0.0, weighted = 0.0;
        for (int k = 0; k < kCurvePoints; ++k) {
            sum += cv.inten[k];
            weighted += static_cast<double>(cv.inten[k]) * cv.weight[k];
        }
        targets.push_back(sum > 0.0 ? static_cast<float>(weighted / sum) : EventWeightAt(event, 0.5f));
    }
    return targets;
}

// Splits the curve into runs whose level is an index into targets. The settings hold pointers into
// cv, so cv has to outlive the call.
std::vector<CurveSection> TargetRuns(const Curves& cv, const std::vector<float>& targets) {
    CurveSectioning p;
    p.count = kCurvePoints;
    p.gate = cv.inten;
    p.gateThreshold = cv.q;
    p.curve = cv.weight;
    p.minSectionSeconds = cv.A;
    p.secondsPerSample = cv.dt;
    p.protectedSeconds = cv.minRun;
    p.tolerance = kRunTolerance;
    return SegmentCurveByLevels(p, targets);
}

// Time the weight takes to pass from run i's target to the next one's; run i + 1 must exist.
float Transition(const std::vector<CurveSection>& runs, size_t i, const Curves& cv, const std::vector<float>& t) {
    const float a = t[static_cast<size_t>(runs[i].level)], b = t[static_cast<size_t>(runs[i + 1].level)];
    if (std::fabs(a - b) <= kSameTarget) return 0.0f;
    return TransitionSpan(runs, static_cast<int32_t>(i), cv.weight, a, b, cv.dt);
}

int32_t PointsFor(float seconds, float dt) { return std::max(1, static_cast<int32_t>(std::ceil(seconds / dt))); }

// Puts a short run on an in-between target where the weight jumps quickly between two long runs,
// so the change takes two steps. Needs at least one run, since runs.size() - 1 would wrap around
// on an empty list.
void AddBridges(std::vector<CurveSection>& runs, const Curves& cv, const std::vector<float>& kept) {
    const int32_t minPts = PointsFor(cv.minRun, cv.dt), needPts = PointsFor(1.5f * cv.A, cv.dt);
    // Goes from back to front, so an insertion moves only pairs already handled.
    for (size_t i = runs.size() - 1; i-- > 0;) {
        const float a = kept[static_cast<size_t>(runs[i].level)], b = kept[static_cast<size_t>(runs[i + 1].level)];
        if (a < 0.0f || b < 0.0f || std::fabs(a - b) < kFastStep) continue;
        if (Transition(runs, i, cv, kept) > kFastTransition) continue;
        const int32_t lenA = runs[i].end - runs[i].first, lenB = runs[i + 1].end - runs[i + 1].first;
        if (lenA < needPts || lenB < needPts) continue;
        const int32_t mid = MidLevelIndex(kept, a, b);
        if (mid < 0) continue;
        // The bridge takes a fifth of the shorter run within limits: with minRun at 0.25 s, a
        // shorter run of 2 s gives 0.4 s, and the floor is 0.3125 s.
        const float L = static_cast<float>(std::min(lenA, lenB));
        const float seconds = std::clamp(0.2f * L * cv.dt, std::max(0.2f, 1.25f * cv.minRun), 0.75f);
        const int32_t bridge = std::max(minPts + 1, static_cast<int32_t>(std::lround(seconds / cv.dt)));
        const int32_t from = runs[i + 1].first - bridge / 2, to = from + bridge;
        if (from - runs[i].first < minPts || runs[i + 1].end - to < minPts) continue;
        runs[i].end = from;
        runs[i + 1].first = to;
        runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, CurveSection{mid, from, to});
    }
}

// Entry i is the crossfade in seconds between runs i and i + 1.
std::vector<float> RunCrossfades(const std::vector<CurveSection>& runs, const Curves& cv,
                                 const std::vector<float>& targets, float D) {
    std::vector<float> fades;
    const float x0 = std::isnan(D) ? 0.25f : std::clamp(0.08f * D, 0.25f, 1.5f);
    for (size_t i = 0; i + 1 < runs.size(); ++i) {
        const float T = Transition(runs, i, cv, targets);
        // With D at 10 s, x0 is 0.8 s: a transition of 1 s asks for a 1.6 s fade, an abrupt one
        // for 0.8 s. The lengths of both runs then limit it.
        const float x = std::clamp(1.5f * T + 0.1f, x0, kMaxRunCrossfade);
        const float f1 = i == 0 ? kEdgeShare : kInnerShare, f2 = i + 2 == runs.size() ? kEdgeShare : kInnerShare;
        fades.push_back(std::min({x, f1 * (runs[i].end - runs[i].first) * cv.dt,
                                  f2 * (runs[i + 1].end - runs[i + 1].first) * cv.dt}));
    }
    return fades;
}

// Cuts the segment from s0 to s1 at the run boundaries: runs of 0 to 4 s and 4 to 10 s split a
// segment of 3 to 6 s at 4 s. The first and last run are taken to reach the event's ends, so no
// time there is left out. runs must not be empty, and the result never is.
std::vector<Piece> CutPieces(const std::vector<CurveSection>& runs, const std::vector<float>& targets, float s0,
                             float s1, const Curves& cv, float duration) {
    std::vector<Piece> pieces;
    for (size_t r = 0; r < runs.size(); ++r) {
        const float from = r == 0 ? 0.0f : runs[r].first * cv.dt;
        const float to = r + 1 == runs.size() ? duration : runs[r].end * cv.dt;
        const float a = std::max(from, s0), b = std::min(to, s1);
        if (b - a > kMinPieceGap)
            pieces.push_back({runs[r].level, a, b, static_cast<int32_t>(r), static_cast<int32_t>(r)});
    }
    if (pieces.empty()) pieces.push_back({runs.front().level, s0, s1, 0, 0});
    const float shortPiece = std::max(0.5f * cv.A, 0.25f);
    auto target = [&](const Piece& p) { return targets[static_cast<size_t>(p.target)]; };
    // Each round merges the shortest qualifying piece into its neighbour, which keeps its own
    // target. With A at 1 s and minRun at 0.25 s, a 0.2 s piece qualifies whatever the targets, a
    // 0.3 s piece only when the two targets lie within 0.15, and one of 0.5 s does not.
    while (pieces.size() >= 2) {
        size_t pick = pieces.size();
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (!(p.Length() < shortPiece)) continue;
            const Piece& other = pieces[i == 0 ? 1 : i - 1];
            if (!(p.Length() < cv.minRun || std::fabs(target(p) - target(other)) <= kRunTolerance)) continue;
            if (pick == pieces.size() || p.Length() < pieces[pick].Length()) pick = i;
        }
        if (pick == pieces.size()) break;
        if (pick == 0) {
            pieces[1].from = pieces[0].from;
            pieces[1].firstRun = pieces[0].firstRun;
        } else {
            pieces[pick - 1].to = pieces[pick].to;
            pieces[pick - 1].lastRun = pieces[pick].lastRun;
        }
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(pick));
        // A merge can bring two pieces of one target side by side; they are joined so that no
        // crossfade falls between them.
        for (size_t i = pieces.size(); i-- > 1;) {
            if (pieces[i].target != pieces[i - 1].target) continue;
            pieces[i - 1].to = pieces[i].to;
            pieces[i - 1].lastRun = pieces[i].lastRun;
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return pieces;
}

// Crossfade i lies between pieces i and i + 1 and starts from the run crossfade at the boundary
// where piece i ends.
std::vector<float> PieceCrossfades(const std::vector<Piece>& pieces, const std::vector<float>& runFades) {
    const size_t n = pieces.size();
    std::vector<float> fades;
    for (size_t i = 0; i + 1 < n; ++i) {
        const size_t boundary = static_cast<size_t>(pieces[i].lastRun);
        const float runFade = boundary < runFades.size() ? runFades[boundary] : 0.0f;
        const float g1 = i == 0 ? kEdgeShare : kInnerShare, g2 = i + 2 == n ? kEdgeShare : kInnerShare;
        fades.push_back(std::min({std::max(kMinPieceCrossfade, runFade), g1 * pieces[i].Length(),
                                  g2 * pieces[i + 1].Length()}));
    }
    // A layer is its piece plus half of each adjoining fade, and a fade above 44% of that is cut.
    // A 1 s piece between two 0.8 s fades makes 1.8 s and cuts both to 0.792 s. This shortens the
    // neighbouring layers too, hence the repeated passes.
    for (int pass = 0; pass < kCrossfadePasses; ++pass) {
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            const float before = i > 0 ? fades[i - 1] : 0.0f, after = i + 1 < n ? fades[i] : 0.0f;
            const float limit = (pieces[i].Length() + 0.5f * (before + after)) * kCrossfadeRoom;
            if (i > 0 && fades[i - 1] > limit) {
                fades[i - 1] = limit;
                changed = true;
            }
            if (i + 1 < n && fades[i] > limit) {
                fades[i] = limit;
                changed = true;
            }
        }
        if (!changed) break;
    }
    return fades;
}

bool WasPlaced(const std::vector<Placed>& placed, const LibraryFile* sound) {
    return std::any_of(placed.begin(), placed.end(), [&](const Placed& p) { return p.sound == sound; });
}

}  // namespace

std::vector<WashSegment> WashIntensitySegments(const SyncEvent& event, float peak, int32_t wanted) {
    return IntensitySegments(event, peak, wanted);
}

std::vector<float> WashTargetWeights(const SyncEvent& event) {
    const Curves cv = ReadCurves(event, PeakIntensity(event));
    return TargetWeights(event, cv, MaxTargets(std::max(kCurveMinEventDuration, event.duration)));
}

// Works in two stages. First the event gets its segments, its targets and a sound per target; then
// the runs cut each segment into pieces, and a piece that is long enough and finds a sound becomes
// a layer. The pick state is loaded from plan, shared by all picks and draws, and written back at
// the end.
void PlanWash(EventPlan& plan) {
    SyncEvent& event = plan.event;
    const float p = PeakIntensity(event);
    const int32_t wanted = std::max(0, std::min(IntensityBucket(p), plan.planned) - plan.pinned);
    if (wanted == 0) return;

    const float D = std::max(kCurveMinEventDuration, event.duration);
    const Curves cv = ReadCurves(event, p);
    const int32_t maxTargets = MaxTargets(D);

    std::vector<Segment> segments = IntensitySegments(event, p, wanted);
    WidenSegments(segments);
    std::vector<float> targets = TargetWeights(event, cv, maxTargets);

    // Supplies the middle targets that AddBridges looks for later: 0.2 and 0.8 with a fast change
    // between them get 0.5, unless a suitable target exists. The list can grow to one more than
    // maxTargets.
    if (!event.weightAny && targets.size() >= 2) {
        const std::vector<CurveSection> runs = TargetRuns(cv, targets);
        for (size_t i = 0; i + 1 < runs.size() && static_cast<int32_t>(targets.size()) <= maxTargets; ++i) {
            const float a = targets[static_cast<size_t>(runs[i].level)], b = targets[static_cast<size_t>(runs[i + 1].level)];
            if (std::fabs(a - b) < kFastStep || Transition(runs, i, cv, targets) > kFastTransition) continue;
            if (MidLevelIndex(targets, a, b) < 0) targets.push_back(0.5f * (a + b));
        }
    }

    LayerPickState st(plan.model, event, plan.pool, plan.terms, plan.chosen, plan.usedSources);
    st.profile = plan.tone;
    st.taken = plan.chosenCount;
    st.characterSum = plan.characterSum;
    st.seed = plan.seed;
    st.tolerance = kWashTolerance;
    st.eventTime = plan.start;
    st.layerLevels = targets;

    std::vector<float> kept = targets;
    std::vector<CurveSection> runs = TargetRuns(cv, targets);
    if (!plan.pool.empty()) {
        // Asks for a sound as long as the target's longest run plus 1 s, but no longer than D, at
        // the mean intensity of its runs. A target without runs asks for D and the peak.
        for (size_t t = 0; t < targets.size(); ++t) {
            float longest = -1.0f;
            double inten = 0.0;
            int n = 0;
            for (const CurveSection& r : runs) {
                if (r.level != static_cast<int32_t>(t)) continue;
                longest = std::max(longest, static_cast<float>(r.end - r.first));
                for (int k = r.first; k < r.end; ++k, ++n) inten += cv.inten[k];
            }
            const float length = longest < 0.0f ? D : std::min(longest * cv.dt + 1.0f, D);
            const float intensity = n > 0 ? static_cast<float>(inten / n) : p;
            const LibraryFile* sound =
                PickLayerSound(st, event.weightAny ? -1.0f : targets[t], length, intensity, kAllSteps);
            const int32_t index = AddLayerSound(st, static_cast<int32_t>(t), sound);
            bool drop = index < 0;
            // A target is also dropped when its sound's level is within 0.05 of an earlier kept
            // target's sound, as 0.50 and 0.53 are: switching between them would hardly change the
            // weight.
            for (size_t e = 0; e < t && !drop; ++e) {
                if (kept[e] == kDroppedTarget || e >= st.layerPicks.size() || st.layerPicks[e].empty()) continue;
                drop = std::fabs(st.palette[static_cast<size_t>(st.layerPicks[e][0])].level -
                                 st.palette[static_cast<size_t>(st.layerPicks[t][0])].level) <= kSameSoundWeight;
            }
            if (drop) kept[t] = kDroppedTarget;
        }
        // kept has the length and order of targets, so the new runs index both.
        runs = TargetRuns(cv, kept);
        const auto first = std::find_if(kept.begin(), kept.end(), [](float v) { return v != kDroppedTarget; });
        // CutPieces reads runs.front(), so a single run over the whole curve stands in when none
        // is left.
        if (first == kept.end() || runs.empty())
            runs = {CurveSection{0, 0, kCurvePoints}};
    }
    if (!event.weightAny && runs.size() >= 2) AddBridges(runs, cv, kept);
    // Reads targets rather than kept, so the marker value does not enter the transitions.
    const std::vector<float> runFades = RunCrossfades(runs, cv, targets, D);

    const float sync = SyncFraction(event);
    std::vector<Placed> placed;
    int32_t made = 0;
    for (size_t si = 0; si < segments.size() && made < kMaxWashLayers; ++si) {
        const Segment& seg = segments[si];
        const float r1 = static_cast<float>(DrawUnit(st.seed)), r2 = static_cast<float>(DrawUnit(st.seed));
        // Ends that touch the event's edges stay there; others move by up to 0.025 of the event.
        // Capping the start at 0.95 leaves room for the minimum span of 0.05.
        const float a0 = seg.start <= 0.001f ? 0.0f : std::clamp(seg.start + (r1 - 0.5f) * kEdgeJitter, 0.0f, 0.95f);
        const float b0 = seg.end >= 0.999f ? 1.0f : std::clamp(seg.end + (r2 - 0.5f) * kEdgeJitter, a0 + 0.05f, 1.0f);
        if ((b0 - a0) * event.duration < kMinPieceSeconds) continue;

        const float segIntensity = SampleCurve256(event.intensity, seg.centre) * event.intensityScale;
        float rise = 0.0f, fall = 0.0f;
        IntensityCurveFades(event, a0, b0, seg.level, (b0 - a0) * event.duration, rise, fall);
        const float s0 = a0 * event.duration, s1 = b0 * event.duration;
        const std::vector<Piece> pieces = CutPieces(runs, kept, s0, s1, cv, event.duration);
        const std::vector<float> xf = PieceCrossfades(pieces, runFades);
        int32_t overlap = 0;
        for (const Segment& o : segments)
            if (o.start <= seg.centre && seg.centre <= o.end) ++overlap;
        // Neighbouring pieces overlap in their crossfade, so they alternate between two lanes.
        int32_t lane = pieces.front().firstRun % 2;

        for (size_t pi = 0; pi < pieces.size() && made < kMaxWashLayers; ++pi, lane ^= 1) {
            const Piece& piece = pieces[pi];
            const bool firstPiece = pi == 0, lastPiece = pi + 1 == pieces.size();
            const float xb = firstPiece ? 0.0f : xf[pi - 1], xa = lastPiece ? 0.0f : xf[pi];
            // Half of each crossfade is added on either side, so neighbours overlap by exactly its
            // length: pieces of 0 to 4 s and 4 to 10 s with a 1 s fade become 0 to 4.5 s and 3.5
            // to 10 s.
            const float a = piece.from - 0.5f * xb, b = piece.to + 0.5f * xa;
            if (b - a < kMinPieceSeconds) continue;
            ResultBlock layer = EventSpanLayer(plan, plan.pinned + made, si < 2 ? ProcPlain : ProcSyncTransient);
            layer.startTime = plan.start + a;
            layer.duration = b - a;
            layer.sourceDuration = b - a;
            layer.weight = kept[static_cast<size_t>(piece.target)];
            // Lane 1 with an overlap of 3 gives row 19; the cap of 15 keeps lane 0 out of the rows
            // of lane 1.
            layer.packRow = static_cast<int16_t>(lane * 16 + std::min(overlap, 15));

            if (plan.pool.empty()) {
                MakePlaceholder(plan, layer, "Wash");
                layer.fadeIn = firstPiece ? std::max(0.04f, rise) : xb;
                layer.fadeOut = lastPiece ? std::max(0.06f, fall) : xa;
                layer.xfadeOut = !lastPiece;
                AppendPlannedLayer(plan, std::move(layer));
                ++made;
                continue;
            }

            const size_t t = static_cast<size_t>(piece.target);
            const LibraryFile* sound = nullptr;
            int32_t paletteIndex = -1;
            if (t < st.layerPicks.size() && !st.layerPicks[t].empty()) {
                // The overlap sets which pick is tried first, so stacked segments tend towards
                // different sounds; those this wash has already placed are passed over.
                const std::vector<int32_t>& own = st.layerPicks[t];
                for (size_t m = 0; m < own.size() && !sound; ++m) {
                    const int32_t k = own[(static_cast<size_t>(overlap) + m) % own.size()];
                    if (!WasPlaced(placed, st.palette[static_cast<size_t>(k)].sound)) {
                        sound = st.palette[static_cast<size_t>(k)].sound;
                        paletteIndex = k;
                    }
                }
                // With the target's picks used up, one more sound is looked for, in 2 steps when
                // there are no terms, otherwise in 1 or 2 by the first pick's tier. A repeat is
                // refused, so no library entry serves two layers of one call.
                if (!sound) {
                    const int32_t firstTier = st.palette[static_cast<size_t>(own[0])].tier;
                    const int32_t steps = std::min(std::max(firstTier, plan.terms.empty() ? 2 : 1), 2);
                    const float weight = event.weightAny ? -1.0f : kept[t];
                    sound = PickLayerSound(st, weight, layer.duration, segIntensity, steps);
                    if (!sound && overlap == 0) sound = PickLayerSound(st, weight, layer.duration, segIntensity, kAllSteps);
                    if (sound && WasPlaced(placed, sound)) sound = nullptr;
                    paletteIndex = AddLayerSound(st, static_cast<int32_t>(t), sound);
                }
            }
            if (!sound) continue;

            const float recorded = st.palette[static_cast<size_t>(paletteIndex)].level;
            layer.name = sound->name;
            layer.filepath = sound->path;
            layer.fileId = sound->fileId;
            layer.srcW = ClampOrLow(sound->weight, 0.0f, 1.0f);
            const float J = SoundSteadiness(*sound);
            layer.steadiness = J;
            // Only the last piece may ring on past its end: at J = 1 a 1 s layer asks for 0.43 s
            // more, a 2 s layer for the cap of 0.8 s.
            const float tail = lastPiece ? std::min(0.8f, (0.25f * J + 0.18f) * layer.duration) : 0.0f;

            const std::array<float, kCurveWindowBands> window =
                SampleCurveWindow16(event, recorded, Clamp01(a / D), Clamp01(b / D));
            // Built anew for each piece, so it holds the regions taken by the pieces before it.
            std::vector<UsedRegion> avoid = plan.chosen;
            avoid.insert(avoid.end(), plan.usedSources.begin(), plan.usedSources.end());
            const SourceRegion region = ChooseSourceRegion(*sound, layer.duration + tail, event.shape, st.seed,
                                                           event.intensity.data(), event.intensityScale, sync, &avoid,
                                                           window.data());
            layer.sourceOffset = region.start;
            layer.sourceDuration = region.length;
            layer.audioSyncOffset = region.hitTime;
            // Has to come before the length is worked out, because the pitch shift sets the
            // playback rate: a 3 s region at rate 2 lasts 1.5 s.
            ApplyPitchVariation(layer, event.pitchVariation, st.seed);
            float length = region.length;
            length /= PlaybackRate(layer.pitchShift);
            const float c = 1.5f * J + 2.0f;
            const float plannedStart = layer.startTime, plannedEnd = layer.startTime + layer.duration;
            // An inner piece must last almost to its end to crossfade with the next; the last may
            // fall 10% short.
            const float shortLimit = lastPiece ? 0.9f * layer.duration : layer.duration - 0.01f;
            float fi, fo;
            if (ExtendShortSources() && length < shortLimit) {
                layer.procMode = ProcFill;
                layer.fillLoop = sound->duration < kShortFillLimit;
                layer.sourceOffset = 0.0f;
                layer.sourceDuration = sound->duration;
                layer.fillChunks.clear();
                fi = std::max(0.2f * J + 0.04f, rise * c);
                fo = std::max(0.2f * J + 0.06f, fall * c);
            } else {
                layer.duration = std::min(layer.duration + tail, length);
                float proposedIn = 0.0f, proposedOut = 0.0f;
                WeightCurveFades(event, plan.start, *sound, recorded, layer.startTime, layer.duration, proposedIn,
                                 proposedOut);
                fi = std::max(proposedIn, rise * c);
                fo = std::max(proposedOut, fall * c);
                // A lone piece whose sound covers under 90% of the span is moved so that its hit
                // meets the sync point, without starting before the span: a sync point at 5 s and
                // a hit at 0.4 s give a start at 4.6 s.
                if (pieces.size() == 1 && 0.9f * (plannedEnd - plannedStart) > length && sync >= a0 && sync <= b0)
                    layer.startTime = std::clamp(sync * event.duration + plan.start - layer.audioSyncOffset,
                                                 plannedStart, std::max(plannedEnd - layer.duration, plannedStart));
            }
            // Whatever runs past the segment's end lies within the fade-out.
            if (lastPiece) fo = std::max(fo, layer.startTime + layer.duration - (plan.start + s1));
            // A sound that ends early cannot crossfade with the next piece and fades out by
            // itself.
            const bool reaches = layer.startTime + layer.duration >= plannedEnd - 0.01f;
            layer.xfadeOut = !lastPiece && reaches;
            layer.fadeIn = firstPiece ? fi : xb;
            layer.fadeOut = layer.xfadeOut ? xa : fo;
            // Only the layer's own fades are scaled, because a crossfade has to match its
            // neighbour. At J = 0 a 2 s layer may fade for 1.6 s: a 0.5 s crossfade leaves 1.1 s,
            // so 2.2 s of own fades are halved.
            const float maxSum = (0.12f * J + 0.8f) * layer.duration;
            const float parts = (firstPiece ? 0.0f : xb) + (layer.xfadeOut ? xa : 0.0f);
            const float own = (firstPiece ? fi : 0.0f) + (layer.xfadeOut ? 0.0f : fo);
            if (own > 0.0f && parts + own > maxSum) {
                const float scale = std::max(maxSum - parts, 0.0f) / own;
                if (firstPiece) layer.fadeIn *= scale;
                if (!layer.xfadeOut) layer.fadeOut *= scale;
            }

            // Entered under the group key, so the other channel files of the same set can be
            // recognised as used.
            const UsedRegion used{FirstMemberOf(sound->path), region.start, region.length, plan.start, sound->groupId};
            plan.chosen.push_back(used);
            plan.usedSources.push_back(used);
            placed.push_back({sound, layer.startTime - plan.start, layer.startTime - plan.start + layer.duration});
            layer.fmt = LayerStereoFlag(event, CachedChannelCount(sound->path));
            ApplyIntensityCurveToBlock(event, layer);
            for (int k = 0; k < kIntGainPoints; ++k) layer.intGain[k] = std::max(layer.intGain[k], kMinIntGain);
            AppendPlannedLayer(plan, std::move(layer));
            ++made;
        }
    }
    // Hands the advanced seed and the running pick state back, so whatever is planned next from
    // this plan carries on from them.
    plan.seed = st.seed;
    plan.tone = st.profile;
    plan.characterSum = st.characterSum;
    plan.chosenCount = st.taken;
}
