/*
 * Turns detected suggestions into the final list: splits them into foreground (layer 0) and
 * background, folds steady rhythms into single clusters and gives what remains a shot, a depth and
 * a slice height. RankTraceEvents runs the stages on one shared analysis, whose frames must
 * already carry composite, accentThr and foregroundMass. Layers come first, so a cluster inherits
 * the layer of its strongest event; depth comes after folding, so removed events take no rank.
 */
#include "conform/trace/TraceRanking.h"

#include <algorithm>
#include <cmath>

#include "conform/trace/TraceEvents.h"
#include "conform/trace/TraceSignals.h"
#include "project/PictureAnalysis.h"

namespace {
constexpr int32_t kLayerNearFrames = 2;         // frames either side of an event's own
constexpr float kLayerDropWindowSec = 0.5f;     // how far the neighbourhood's low is looked for
constexpr int32_t kMinLayerDropFrames = 2;
constexpr float kMinForegroundDrop = 0.2f;      // a foreground event stands 20% above its surroundings
constexpr float kForegroundMassEase = 0.35f;    // foreground mass lowers the accent bar by up to this share
constexpr float kShotShareForeground = 0.35f;   // or the event reaches this share of its shot's top
constexpr float kNoAccent = 1e9f;
constexpr float kRunGapSec = 1.2f;              // a longer pause ends a run
constexpr int32_t kMinRhythmEvents = 5;
constexpr float kMaxRhythmCv = 0.22f;           // spread of the intervals against their mean
constexpr float kMaxIntensityCv = 0.5f;
constexpr float kMaxTopOverMedian = 1.6f;       // a clear accent keeps the run apart
constexpr float kRankTiny = 1e-4f;
constexpr float kRankIntensityShare = 0.6f;     // the rest of a foreground score is confidence
constexpr float kMinShotBest = 1e-5f;
constexpr float kBackgroundDepthFloor = 0.1f;
constexpr int32_t kBloomShape = 1;

bool Finite(float v) { return std::isfinite(v); }

// Truncates to a frame within 0 .. n - 1: 1.25 s at 24 fps is frame 30, or 19 in a picture of 20
// frames. The negated test also sends NaN to 0. n must be at least 1.
int32_t FrameAt(float time, float fps, int32_t n) {
    const double at = std::trunc(static_cast<double>(time) * static_cast<double>(fps));
    if (!(at >= 0.0)) return 0;
    return at > n - 1 ? n - 1 : static_cast<int32_t>(at);
}

// Foreground events must stand out from their neighbourhood and reach the
// accent threshold (eased by foreground mass) or a good share of their shot.
void SortIntoLayers(PictureTraceAnalysis& a) {
    const std::vector<TraceFrame>& frames = a.frames;
    const auto n = static_cast<int32_t>(frames.size());
    if (n == 0) return;
    const TraceShots shots = FindTraceShots(frames);
    std::vector<float> shotMax(frames.size(), 0.0f);
    for (size_t k = 0; k + 1 < shots.cuts.size(); ++k) {
        float top = 0.0f;
        for (int32_t j = shots.cuts[k]; j < shots.cuts[k + 1]; ++j) top = std::max(top, frames[j].composite);
        for (int32_t j = shots.cuts[k]; j < shots.cuts[k + 1]; ++j) shotMax[j] = top;
    }
    const int32_t k2 = std::max(kMinLayerDropFrames, static_cast<int32_t>(kLayerDropWindowSec * a.fps));
    for (TraceSuggestion& e : a.suggestions) {
        // An event already put in another layer keeps it; this stage can demote but not promote.
        if (e.traceLayer != 0) continue;
        const int32_t idx = FrameAt(e.time, a.fps, n);
        // The strongest values within two frames count, so an event placed slightly beside its
        // peak is still judged by the peak.
        float w = 0.0f, accent = kNoAccent, mass = 0.0f;
        for (int32_t j = std::max(0, idx - kLayerNearFrames); j <= std::min(n - 1, idx + kLayerNearFrames); ++j) {
            w = std::max(w, frames[j].composite);
            accent = std::min(accent, frames[j].accentThr);
            mass = std::max(mass, frames[j].foregroundMass);
        }
        float low = w;
        for (int32_t j = std::max(0, idx - k2); j <= std::min(n - 1, idx + k2); ++j)
            low = std::min(low, frames[j].composite);
        // A peak of 0.5 over a low of 0.3 drops by 0.2 / 0.5 = 0.4, above the 0.2 needed; a
        // near-zero peak counts as no drop.
        const float drop = w > 1e-6f ? (w - low) / w : 0.0f;
        // Mass 0.5 lowers an accent bar of 0.4 to 0.825 * 0.4 = 0.33. The shot share is a second
        // way in, for the strongest moments of a quiet shot.
        const bool strong = w >= (1.0f - kForegroundMassEase * mass) * accent || w >= kShotShareForeground * shotMax[idx];
        if (!(drop >= kMinForegroundDrop && strong)) e.traceLayer = 1;
    }
}

void SortByTime(std::vector<TraceSuggestion>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const TraceSuggestion& x, const TraceSuggestion& y) { return x.time < y.time; });
}

void MergeRhythms(PictureTraceAnalysis& a) {
    std::vector<TraceSuggestion>& events = a.suggestions;
    SortByTime(events);
    const auto count = static_cast<int32_t>(events.size());
    std::vector<bool> removed(events.size(), false);
    int32_t first = 0;
    // Goes one step past the last event to close the final run. Times 0, 0.5, 1.0 and 2.5 split
    // before 2.5, since that gap is over 1.2 s.
    for (int32_t i = 1; i <= count; ++i) {
        const bool ends = i == count || events[i].type != events[i - 1].type ||
                          events[i].time - events[i - 1].time > kRunGapSec;
        if (!ends) continue;
        MergeRhythmicRun(a, first, i - 1, removed);
        first = i;
    }
    size_t kept = 0;
    for (size_t i = 0; i < events.size(); ++i)
        if (!removed[i]) events[kept++] = events[i];
    events.resize(kept);
    SortByTime(events);
}

// Depth within each layer: foreground by a score mixing the event's standing
// in its shot and in the whole picture, background by intensity.
void RankLayers(PictureTraceAnalysis& a, const std::vector<int32_t>& cuts) {
    const auto n = static_cast<int32_t>(a.frames.size());
    // At least one shot, so that shotBest has an entry and the clamp below a valid range.
    const size_t shotCount = std::max<size_t>(1, cuts.size() > 0 ? cuts.size() - 1 : 0);
    std::vector<float> shotBest(shotCount, 0.0f);
    std::vector<float> score(a.suggestions.size(), 0.0f);
    std::vector<size_t> fore, back;
    float best = 0.0f;
    for (size_t i = 0; i < a.suggestions.size(); ++i) {
        TraceSuggestion& e = a.suggestions[i];
        e.shotIndex = std::clamp(ShotIndexAt(cuts, a.fps, n, e.time), 0, static_cast<int32_t>(shotCount) - 1);
        if (e.traceLayer != 0) {
            back.push_back(i);
            continue;
        }
        fore.push_back(i);
        score[i] = kRankIntensityShare * e.intensity + (1.0f - kRankIntensityShare) * e.confidence;
        shotBest[static_cast<size_t>(e.shotIndex)] = std::max(shotBest[static_cast<size_t>(e.shotIndex)], score[i]);
        best = std::max(best, score[i]);
    }
    if (best < kMinShotBest) best = 1.0f;
    std::vector<float> rank(a.suggestions.size(), 0.0f);
    for (size_t i : fore) {
        const float top = shotBest[static_cast<size_t>(a.suggestions[i].shotIndex)];
        // A score of 0.4 in a shot topping 0.5, with 0.8 the best overall, ranks 0.4 + 0.25 =
        // 0.65. The shot half keeps the best event of a quiet shot from sinking to the bottom.
        rank[i] = 0.5f * (top > kMinShotBest ? score[i] / top : 1.0f) + 0.5f * score[i] / best;
    }
    std::stable_sort(fore.begin(), fore.end(), [&](size_t x, size_t y) { return rank[x] > rank[y]; });
    // Depth depends on place, not on score: three events get 1, 0.5 and 0. A single one gets 1,
    // which also avoids dividing by zero.
    for (size_t r = 0; r < fore.size(); ++r)
        a.suggestions[fore[r]].depthSalience =
            fore.size() == 1 ? 1.0f : 1.0f - static_cast<float>(r) / static_cast<float>(fore.size() - 1);
    std::stable_sort(back.begin(), back.end(),
                     [&](size_t x, size_t y) { return a.suggestions[x].intensity > a.suggestions[y].intensity; });
    // The same even spacing squeezed into 0.1 .. 1: three events get 1, 0.55 and 0.1, so the
    // weakest keeps some depth.
    for (size_t r = 0; r < back.size(); ++r)
        a.suggestions[back[r]].depthSalience =
            back.size() == 1 ? 1.0f
                             : (1.0f - kBackgroundDepthFloor) *
                                       (1.0f - static_cast<float>(r) / static_cast<float>(back.size() - 1)) +
                                   kBackgroundDepthFloor;
}
}  // namespace

// A shot holds its first frame but not the next cut: with cuts 0, 40, 100 at 25 fps, 2 s is frame
// 50, so shot 1. Gives 0 when no shot holds the frame, as with an empty list.
int32_t ShotIndexAt(const std::vector<int32_t>& cuts, float fps, int32_t frameCount, float time) {
    const int32_t frame = FrameAt(time, fps, std::max(frameCount, 1));
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        if (cuts[k] <= frame && frame < cuts[k + 1]) return static_cast<int32_t>(k);
    return 0;
}

// Tests the intervals, then the strengths, and changes nothing until both pass, so a refused run
// is left as it was.
void MergeRhythmicRun(PictureTraceAnalysis& a, int32_t first, int32_t last, std::vector<bool>& removed) {
    std::vector<TraceSuggestion>& events = a.suggestions;
    const int32_t n = last - first + 1;
    if (n < kMinRhythmEvents || first < 0 || last >= static_cast<int32_t>(events.size())) return;
    double mean = 0.0;
    for (int32_t i = first + 1; i <= last; ++i) mean += events[i].time - events[i - 1].time;
    mean /= n - 1;
    double spread = 0.0;
    for (int32_t i = first + 1; i <= last; ++i) {
        const double d = events[i].time - events[i - 1].time - mean;
        spread += d * d;
    }
    // Dividing by the mean judges fast and slow rhythms alike: gaps of 0.4, 0.6, 0.4, 0.6 give 0.1
    // / 0.5 = 0.2, which passes. Events piled on one time get 1 and fail.
    const double cv = mean > kRankTiny ? std::sqrt(spread / (n - 1)) / mean : 1.0;
    if (!(cv <= kMaxRhythmCv)) return;

    std::vector<float> intensities;
    double level = 0.0;
    for (int32_t i = first; i <= last; ++i) {
        intensities.push_back(events[i].intensity);
        level += events[i].intensity;
    }
    level /= n;
    double deviation = 0.0;
    for (float v : intensities) deviation += (v - level) * (v - level);
    if (!(level > kRankTiny) || !(std::sqrt(deviation / n) / level <= kMaxIntensityCv)) return;
    std::vector<float> sorted = intensities;
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[static_cast<size_t>(n / 2)];
    const float top = std::max(0.0f, sorted.back());
    // Strengths of 0.5, 0.5, 0.5, 0.5 and 0.9 have a top above 1.6 * 0.5 = 0.8, so that run stays
    // as separate events.
    if (median > kRankTiny && top > kMaxTopOverMedian * median) return;

    int32_t k = first;
    for (int32_t i = first + 1; i <= last; ++i)
        if (events[i].intensity > events[k].intensity) k = i;
    TraceSuggestion& e = events[k];
    e.type = TraceSuggestCluster;
    e.suggestedShape = kBloomShape;
    // The cluster spans the run but keeps the strongest event's time: a run from 2 to 4 s with its
    // peak at 3 s gets duration 2 and offset 1, so its curve is sampled from 2 s.
    e.suggestedDuration = std::max(static_cast<float>(mean), events[last].time - events[first].time);
    const float offset = std::clamp(e.time - events[first].time, 0.0f, std::max(0.0f, e.suggestedDuration));
    e.suggestedSyncOffset = Finite(offset) ? offset : 0.0f;
    const float start = std::max(0.0f, e.time - e.suggestedSyncOffset);
    SampleCompositeCurve(a, start, std::min(a.duration, start + e.suggestedDuration), e.intensityCurve,
                         kTraceCurvePoints);
    e.hasCurve = true;
    // Marked, not erased: erasing here would shift the indexes MergeRhythms is still walking.
    for (int32_t i = first; i <= last; ++i)
        if (i != k) removed[static_cast<size_t>(i)] = true;
}

void RankTraceEvents(PictureTraceAnalysis& a) {
    SortIntoLayers(a);
    MergeRhythms(a);
    const TraceShots shots = FindTraceShots(a.frames);
    RankLayers(a, shots.cuts);
    // Slice height comes last, once layer, type, duration and depth are settled.
    for (TraceSuggestion& e : a.suggestions) e.sliceHeight = SuggestionSliceHeight(a, e);
    a.numFrames = static_cast<int32_t>(a.frames.size());
    a.present = true;
}
