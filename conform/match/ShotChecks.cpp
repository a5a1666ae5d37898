/*
 * Tests the matched shots of a pass and marks the new frames whose offset is uncertain or whose
 * picture disagrees with its match. CheckMatchedShots cuts the segments into shots, measures
 * offset and motion per shot on several threads, and then marks serially, so the shared ShotMarks
 * is written by one thread at a time. The block comparison follows, since it reads the motion
 * results and needs all shots together to choose one blur mode and one per-cell reference. Segment
 * boundaries are walked last. Marks are added and not cleared, so a frame can carry several
 * reasons.
 */
#include "conform/match/ShotChecks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "conform/match/FrameFeatures.h"
#include "conform/match/ShotToneResidual.h"
#include "core/ParallelFor.h"

namespace PictureConform::detail {

namespace {

// These two floors keep the picture-wide medians away from zero, where the ratios in ResidualTest
// would make a tiny difference in an almost perfect match look large.
constexpr float kMinRefDissimilarity = 0.002f;
constexpr float kMinRefEnergy = 0.5f;
constexpr float kMinNoiseFloor = 2.0f;
constexpr int32_t kShotEdgeFrames = 2;       // frames at each end of a shot left out of the offset test
constexpr int32_t kMotionStep = 4;           // frames apart that motion is measured over
constexpr int32_t kMinMovingCells = 8;
constexpr int32_t kMovingCellShare = 64;     // or one cell in this many of the mask
// With noise of energy N in every frame change and a steady motion of S over
// kMotionStep frames (S / 16 over one), the four-frame change is S + N and the
// one-frame change S / 16 + N: the motion outweighs the noise (S >= N), and
// identical motion can correlate above 0.5, from this ratio of the two on.
constexpr double kMotionOverNoise = 32.0 / 17.0;
constexpr float kTrustedMotion = 0.9f;       // shots whose motion agrees this well are not scored
constexpr float kMotionLevelShare = 0.6f;
constexpr float kMotionLevelGap = 2.0f;
constexpr int32_t kMinMotionLevelRun = 4;
constexpr float kAdvantageSlack = 0.05f;     // below maxPairScore that a shot's own score may sit
// Keeps AdvantageT finite when every frame shows the same advantage and the measured spread is 0.
constexpr double kMinAdvantageSpread = 0.001;
constexpr float kModeImprovement = 0.9f;     // a blurred comparison must beat the plain one by 10 %
constexpr float kMinScoreFloor = 0.05f;
constexpr int32_t kNeighbourShots = 6;
// Has to equal kGroupFrames in ShotToneResidual.cpp: groupSize is compared with it to tell full
// groups from the single group of a brief shot, which may be shorter or longer.
constexpr int32_t kFullGroup = 6;

// Clips [a, b) to the picture, so callers may pass ranges that run over either end. The two offset
// reasons raise frameAmbiguous, the rest frameSuspect, and the reason bit is or-ed in so that
// earlier ones survive. There is no lock, so it must not run on several threads at once.
void Mark(ShotMarks& marks, int32_t a, int32_t b, uint8_t reason) {
    const bool ambiguous = reason == ReasonOffsetUntested || reason == ReasonBoundary;
    for (int32_t f = std::max(a, 0); f < std::min<int32_t>(b, static_cast<int32_t>(marks.frameReasons.size())); ++f) {
        marks.frameReasons[f] |= reason;
        (ambiguous ? marks.frameAmbiguous : marks.frameSuspect)[f] = 1;
    }
}

// A t value of the mean advantage over n frame comparisons.
double AdvantageT(double sum, double squares, int32_t n) {
    // The mean divided by its standard error. With n = 24, sum = 2.4 and squares = 0.48 the mean
    // is 0.1, the variance 0.02 - 0.01 = 0.01, the standard error about 0.0204 and the result
    // about 4.9. The inner max guards the square root against a variance rounded below zero.
    const double m = sum / n;
    return m / std::max(std::sqrt(std::max(0.0, squares / n - m * m) / n), kMinAdvantageSpread);
}

// Returns the shot borders inside a segment in new-frame numbers, with both segment ends included,
// so neighbouring entries enclose one shot. A cut in either picture splits. For a segment 100 to
// 200 at offset 10, a new cut at 130 and an old cut at 150 (new 160) give 100, 130, 160, 200.
std::vector<int32_t> ShotCuts(const PassResult& pass, const MatchRegion& segment) {
    std::vector<int32_t> cuts{segment.newStart};
    const auto oldFrames = static_cast<int64_t>(pass.oldFeatures.cut.size());
    for (int32_t f = segment.newStart + 1; f < segment.newEnd; ++f) {
        const int64_t o = static_cast<int64_t>(f) - segment.offset;
        if (pass.newFeatures.cut[f] || (o >= 0 && o < oldFrames && pass.oldFeatures.cut[o])) cuts.push_back(f);
    }
    cuts.push_back(segment.newEnd);
    return cuts;
}


// Compares the shot's median dissimilarity and energy with the picture-wide medians. Both
// references must be above zero, which the caller's floors ensure. Frames holding -1 had no usable
// pair and are skipped, and a shot with too few remaining frames gets no verdict.
void ResidualTest(const ShotCheck& shot, const std::vector<float>& dissimilarity, const std::vector<float>& energy,
                  float refDissimilarity, float refEnergy, const Params& params, ShotMarks& marks) {
    std::vector<float> d, e;
    for (int32_t f = shot.newStart; f < shot.newEnd; ++f)
        if (dissimilarity[f] >= 0.0f) d.push_back(dissimilarity[f]), e.push_back(energy[f]);
    if (static_cast<int32_t>(d.size()) < params.minTestFrames) return;
    // Only shots with measurable motion that falls short of full agreement are judged here;
    // without reliable motion the decision is left to the block comparison.
    if (!shot.motionReliable || shot.motionCorrelation >= kTrustedMotion) return;
    const float dr = MedianOf(std::move(d)) / refDissimilarity;
    const float er = MedianOf(std::move(e)) / refEnergy;
    // Normally both ratios must be high, because a near-flat frame can correlate badly while
    // hardly differing in levels. Where motion also agrees weakly, energy alone is enough, against
    // its own limit.
    if ((dr > params.residualRatio && er > params.residualRatio) ||
        (shot.motionCorrelation < params.weakMotionCorrelation && er > params.energyRatio))
        Mark(marks, shot.newStart, shot.newEnd, ReasonResidual);
}

// Calls body(i) for every shot index on a few threads, each taking the next
// shot as it finishes one: shots differ in length by thousands of frames.
void ForEachShot(int32_t count, int workers, const std::function<void(int32_t)>& body) {
    // hardware_concurrency may return 0 when the count is unknown, hence the max with 1. A count
    // of 0 brings workers to 0 as well and falls into the plain loop, which then does nothing.
    if (workers <= 0) workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min(workers, static_cast<int>(count));
    if (workers <= 1) {
        for (int32_t i = 0; i < count; ++i) body(i);
        return;
    }
    // fetch_add hands each index to exactly one worker, so body may write to the slot of its own
    // shot without a lock, but to nothing shared. The counter lives on this stack frame, so
    // RunWorkers must not return before its workers are done.
    std::atomic<int32_t> next{0};
    RunWorkers(workers, [&](int) {
        for (int32_t i; (i = next.fetch_add(1)) < count;) body(i);
    });
}

// Works in phases that depend on each other: fit and score each shot in every blur mode, choose
// one mode for the whole picture, average the residuals of all shots into a per-cell reference,
// score each shot against it, and then mark the outliers. The motion fields of shots must already
// be filled in.
void BlockOutlierTest(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                      const PassResult& pass, const Params& params, std::vector<ShotCheck>& shots, ShotMarks& marks) {
    const std::vector<int32_t> cells = MaskCellList(mask);
    const auto shotCount = static_cast<int32_t>(shots.size());
    // Each shot's curves are fitted once, with every mode's score.
    std::vector<ShotTone> tones(shots.size());
    std::vector<float> modeScores(shots.size() * kShotBlurModes, -1.0f);
    ForEachShot(shotCount, params.workers, [&](int32_t i) {
        const ShotCheck& shot = shots[i];
        ShotTone& tone = tones[i];
        tone = ShotToneFrames(current, incoming, pass.oldFeatures, pass.newFeatures, shot.newStart, shot.newEnd,
                              shot.offset);
        float scores[kShotBlurModes];
        ScoreShotToneModes(current, incoming, cells, tone, scores);
        std::copy(scores, scores + kShotBlurModes, modeScores.begin() + static_cast<ptrdiff_t>(i) * kShotBlurModes);
    });
    // The plain mode comes first, and a later mode must fall below 0.9 times the best so far, not
    // just below the plain one. Medians of 1.0, 0.95, 0.85 and 0.80 therefore select the third:
    // 0.85 is under 0.9, but 0.80 is not under 0.765.
    int32_t mode = BlurNone;
    float best = 1e30f;
    for (int32_t m = 0; m < kShotBlurModes; ++m) {
        std::vector<float> scores;
        for (size_t i = 0; i < shots.size(); ++i)
            if (const float s = modeScores[i * kShotBlurModes + m]; s >= 0.0f) scores.push_back(s);
        if (scores.empty()) continue;
        const float median = MedianOf(std::move(scores));
        if (median < kModeImprovement * best) mode = m, best = median;
    }

    // Each shot's residuals summed on its own, then the shots' sums in order.
    std::vector<double> perShotSums(shots.size() * kGridCells, 0.0);
    std::vector<int32_t> perShotCounts(shots.size(), 0);
    ForEachShot(shotCount, params.workers, [&](int32_t i) {
        ScoreShotTone(current, incoming, cells, tones[i], mode, nullptr,
                      perShotSums.data() + static_cast<size_t>(i) * kGridCells, &perShotCounts[i], nullptr);
    });
    // Floating-point sums depend on their order. Adding the per-shot sums by index keeps the
    // reference the same however the threads shared out the shots.
    std::vector<double> accumulated(kGridCells, 0.0);
    int32_t counted = 0;
    for (size_t i = 0; i < shots.size(); ++i) {
        for (int32_t cell = 0; cell < kGridCells; ++cell) accumulated[cell] += perShotSums[i * kGridCells + cell];
        counted += perShotCounts[i];
    }
    // The mean residual per cell over all counted frames: a difference that the whole picture has
    // in one place, such as a lasting overlay, is thereby not held against single shots. With
    // nothing counted it stays 0.
    std::vector<float> reference(kGridCells, 0.0f);
    if (counted > 0)
        for (int32_t cell = 0; cell < kGridCells; ++cell)
            reference[cell] = static_cast<float>(accumulated[cell] / counted);
    ForEachShot(shotCount, params.workers, [&](int32_t i) {
        ShotCheck& shot = shots[i];
        // A shot with too few usable frames keeps the default group size; its score comes back as
        // -1 and the marking loop skips it.
        if (tones[i].groupSize > 0) shot.groupSize = tones[i].groupSize;
        shot.score = ScoreShotTone(current, incoming, cells, tones[i], mode, reference.data(), nullptr, nullptr,
                                   &shot.selfScore);
    });

    // Only full groups feed these two medians, since averaging over fewer or more frames leaves a
    // different amount of noise in the score.
    std::vector<float> full, fullSelf;
    for (const ShotCheck& shot : shots) {
        if (shot.score >= 0.0f && shot.groupSize == kFullGroup) full.push_back(shot.score);
        if (shot.selfScore >= 0.0f && shot.groupSize == kFullGroup) fullSelf.push_back(shot.selfScore);
    }
    const float scoreFloor = std::max(kMinScoreFloor, MedianOf(std::move(full)));
    const float selfReference = std::max(kMinScoreFloor, MedianOf(std::move(fullSelf)));
    for (int32_t i = 0; i < static_cast<int32_t>(shots.size()); ++i) {
        const ShotCheck& shot = shots[i];
        if (shot.score < 0.0f) continue;
        if (shot.motionReliable && shot.motionCorrelation >= kTrustedMotion) continue;
        // Without reliable motion a shot is judged on how much its residual varies around its own
        // mean, so a constant difference from the old picture does not count. This needs full
        // groups; other shots without reliable motion go on to the test below.
        if (!shot.motionReliable && shot.groupSize == kFullGroup) {
            if (shot.selfScore > selfReference * params.blockOutlierFactor)
                Mark(marks, shot.newStart, shot.newEnd, ReasonBlockOutlier);
            continue;
        }
        // The noise left in a mean of g frames, once squared, falls as 1 / g, so the limit is
        // scaled by 6 / g. A group of 3 is allowed twice the reference, a group of 11 only 6 / 11
        // of it, each times blockOutlierFactor.
        const float limit = LocalShotReference(shots, scoreFloor, i) * static_cast<float>(kFullGroup) /
                            static_cast<float>(std::max(shot.groupSize, 1)) * params.blockOutlierFactor;
        if (shot.score > limit) Mark(marks, shot.newStart, shot.newEnd, ReasonBlockOutlier);
    }
}


}  // namespace

void MarkMotionLevelRuns(const PassResult& pass, const MatchRegion& segment, const Params& params, ShotMarks& marks) {
    const Features& old = pass.oldFeatures;
    const Features& fresh = pass.newFeatures;
    const auto oldFrames = static_cast<int64_t>(old.motion.size());
    int32_t run = 0;
    // Runs one step past the last frame, where extends stays false, so that a run reaching the
    // segment's end is still marked.
    for (int32_t f = std::max(segment.newStart, 1); f <= segment.newEnd; ++f) {
        bool extends = false;
        const int64_t o = static_cast<int64_t>(f) - segment.offset;
        if (f < segment.newEnd && o >= 1 && o < oldFrames && !old.filled[o] && !fresh.filled[f]) {
            const float x = old.motion[o], y = fresh.motion[f];
            const float high = std::max(x, y), low = std::min(x, y);
            // The gap must be at least 60 % of the larger level and at least 2. Levels 10 and 3
            // differ by 7 and pass the 6 required; levels 3 and 1.5 differ by 1.5 and fail the 2
            // required. minMotionLevel must be met too.
            extends = high >= params.minMotionLevel && high - low >= std::max(kMotionLevelShare * high, kMotionLevelGap);
        }
        if (extends) {
            ++run;
            continue;
        }
        if (run >= kMinMotionLevelRun) Mark(marks, f - run, f, ReasonMotionLevel);
        run = 0;
    }
}

// Frames on each side of a boundary stay marked until the evidence for
// their own side is decisive.
void RefineSegmentBoundary(const PassResult& pass, const MatchRegion& before, const MatchRegion& after,
                           const Params& params, ShotMarks& marks) {
    // Walks away from the boundary, summing how much better the frame's own offset scores than the
    // other segment's. Frames are marked until that sum decides, and the deciding frame itself
    // stays unmarked. With a gain of 0.4 per frame and a clearAdvantage of 1.0, two frames are
    // marked and the third (1.2) ends the walk. If nothing decides, the whole segment is marked.
    auto walk = [&](int32_t from, int32_t to, int32_t step, int32_t own, int32_t other) {
        double sum = 0.0, squares = 0.0, ownTotal = 0.0;
        int32_t n = 0;
        for (int32_t f = from; f != to; f += step) {
            const float s1 = FramePairScore(pass.oldFeatures, pass.newFeatures, f, own, params, true);
            const float s2 = FramePairScore(pass.oldFeatures, pass.newFeatures, f, other, params, true);
            sum += s1 - s2;
            squares += (s1 - s2) * (s1 - s2);
            ownTotal += s1;
            ++n;
            if (sum >= params.clearAdvantage) return;
            // The second way out is a smaller but steady advantage: enough frames, a mean own
            // score close to the maximum, and a high t value.
            if (n >= params.minTestFrames && sum > 0.0 && ownTotal / n >= params.maxPairScore - kAdvantageSlack &&
                AdvantageT(sum, squares, n) >= params.minAdvantageT)
                return;
            Mark(marks, f, f + 1, ReasonBoundary);
        }
    };
    // The end points are exclusive, so the backward walk covers before down to its first frame and
    // the forward walk covers after up to its last. The two segments must touch for both to start
    // at the same boundary.
    walk(after.newStart - 1, before.newStart - 1, -1, before.offset, after.offset);
    walk(after.newStart, after.newEnd, 1, after.offset, before.offset);
}

float FrameNoiseFloor(const std::vector<uint8_t>& mask, const Fingerprint& print, int workers) {
    const std::vector<int32_t> cells = MaskCellList(mask);
    const int32_t frames = FingerprintFrameCount(print);
    if (cells.empty() || frames < 2) return kMinNoiseFloor;
    // Each frame change's median, on a few threads; -1 where a frame is not filled.
    std::vector<int32_t> perFrame(static_cast<size_t>(std::max(frames, 1)), -1);
    // The median of whole levels is read off their counts.
    ParallelFor(frames - 1, workers, [&](int first, int end) {
        // The range counts frame pairs from 0, so pair first is frames first and first + 1, and
        // the last j is at most frames - 1. Entry 0 of perFrame has no predecessor and stays -1.
        for (int32_t j = first + 1; j <= end; ++j) {
            if ((print.filled[j - 1] & 1) || (print.filled[j] & 1)) continue;
            const uint8_t* a = print.frames.data() + static_cast<size_t>(j - 1) * kGridCells;
            const uint8_t* b = print.frames.data() + static_cast<size_t>(j) * kGridCells;
            // Counts are added up until they exceed half the cells. Changes of 0, 1, 1, 3 and 9
            // give half = 2: one cell at level 0 is not enough, three up to level 1 are, so the
            // median is 1. As cells is not empty, the loop ends by level 255 at the latest.
            int32_t counts[256] = {};
            for (int32_t cell : cells) ++counts[std::abs(a[cell] - b[cell])];
            int32_t level = 0;
            for (size_t below = counts[0]; below <= cells.size() / 2; below += counts[++level]) {
            }
            perFrame[j] = level;
        }
    });
    std::vector<int32_t> medians;
    for (int32_t m : perFrame)
        if (m >= 0) medians.push_back(m);
    if (medians.empty()) return kMinNoiseFloor;
    // The lower quartile leans on the quietest pairs, so motion in much of the picture does not
    // raise the floor. Medians of 0, 1, 1 and 4 give 1 and thus a floor of 4; a quartile of 0
    // gives 1, which is lifted to 2.
    std::nth_element(medians.begin(), medians.begin() + medians.size() / 4, medians.end());
    return std::max(3.0f * medians[medians.size() / 4] + 1.0f, kMinNoiseFloor);
}

float LocalShotReference(const std::vector<ShotCheck>& shots, float floor, int32_t i) {
    std::vector<float> near;
    const int32_t last = std::min<int32_t>(i + kNeighbourShots, static_cast<int32_t>(shots.size()) - 1);
    for (int32_t j = std::max(i - kNeighbourShots, 0); j <= last; ++j) {
        const ShotCheck& shot = shots[j];
        // The shot itself is left out so that a bad score cannot raise its own limit. Only
        // neighbours whose motion proves the match count as examples of a good score.
        if (j != i && shot.score >= 0.0f && shot.groupSize == kFullGroup && shot.motionReliable &&
            shot.motionCorrelation >= kTrustedMotion)
            near.push_back(shot.score);
    }
    // One neighbour is too little to set a local level, so fewer than two fall back to floor.
    return near.size() >= 2 ? std::max(floor, MedianOf(std::move(near))) : floor;
}

bool ShotOffsetHolds(const PassResult& pass, int32_t a, int32_t b, int32_t offset, const Params& params) {
    // When both ends lie on cuts shared by the two pictures, the cuts fix the offset and the
    // frames need not be compared.
    if (ShotEndShared(pass.oldFeatures, pass.newFeatures, a, offset) &&
        ShotEndShared(pass.oldFeatures, pass.newFeatures, b, offset))
        return true;
    // The number of frames the loop below visits: for [100, 130) it runs from 102 to 127, which is
    // 26 = 30 - 4. A shot too short to test counts as not holding.
    const int32_t k = b - a - 2 * kShotEdgeFrames;
    if (k < params.minTestFrames) return false;
    // Each rival offset has to be beaten on its own; a single one that comes close fails the shot.
    // A still shot, whose frames score alike at neighbouring offsets, has a sum near 0 and fails
    // here.
    for (int32_t e = offset - params.altOffsetRadius; e <= offset + params.altOffsetRadius; ++e) {
        if (e == offset) continue;
        double sum = 0.0, squares = 0.0, own = 0.0;
        for (int32_t f = a + kShotEdgeFrames; f <= b - kShotEdgeFrames - 1; ++f) {
            const float s = FramePairScore(pass.oldFeatures, pass.newFeatures, f, offset, params, true);
            const float other = FramePairScore(pass.oldFeatures, pass.newFeatures, f, e, params, true);
            sum += s - other;
            squares += (s - other) * (s - other);
            own += s;
        }
        if (sum >= params.clearAdvantage) continue;
        if (sum <= 0.0 || own / k < params.maxPairScore - kAdvantageSlack ||
            AdvantageT(sum, squares, k) < params.minAdvantageT)
            return false;
    }
    return true;
}

float ShotMotionCorrelation(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, int32_t a, int32_t b, int32_t offset, float oldNoise,
                            float newNoise, const Params& params, bool& reliable) {
    const Features& old = pass.oldFeatures;
    const Features& fresh = pass.newFeatures;
    const std::vector<int32_t> cells = MaskCellList(mask);
    // A frame needs 8 moving cells, or more on a large mask: 1024 cells ask for 16, while 256
    // cells would ask for 4 and stay at 8.
    const int32_t minMoving = std::max<int32_t>(kMinMovingCells, static_cast<int32_t>(cells.size()) / kMovingCellShare);
    const auto oldFrames = static_cast<int64_t>(old.filled.size());
    // Whole-number sums: exact, so they equal the double sums taken cell by cell.
    int64_t gh = 0, gg = 0, hh = 0;
    int64_t oldStep = 0, oldSpan = 0, newStep = 0, newSpan = 0;
    int32_t counted = 0;
    // Starts four frames in, so both frames of a change belong to this shot and no change reaches
    // across the cut before it.
    for (int32_t f = std::max(a + kMotionStep, kMotionStep); f < b; ++f) {
        const int64_t o = static_cast<int64_t>(f) - offset;
        if (o < kMotionStep || o >= oldFrames) continue;
        if (old.filled[o] || old.filled[o - kMotionStep] || fresh.filled[f] || fresh.filled[f - kMotionStep]) continue;
        const uint8_t* o1 = current.frames.data() + o * kGridCells;
        const uint8_t* o0 = o1 - kMotionStep * kGridCells;
        const uint8_t* n1 = incoming.frames.data() + static_cast<int64_t>(f) * kGridCells;
        const uint8_t* n0 = n1 - kMotionStep * kGridCells;
        const uint8_t* op = o1 - kGridCells;
        const uint8_t* np = n1 - kGridCells;
        int32_t moving = 0;
        int64_t frameGh = 0, frameGg = 0, frameHh = 0;
        for (int32_t cell : cells) {
            const int32_t g = o1[cell] - o0[cell], h = n1[cell] - n0[cell];
            const int32_t gs = o1[cell] - op[cell], hs = n1[cell] - np[cell];
            // These four sums take every mask cell of every usable frame, including frames dropped
            // below for too little motion, so the noise comparison covers the shot as a whole.
            oldStep += gs * gs;
            newStep += hs * hs;
            oldSpan += g * g;
            newSpan += h * h;
            // Movement in either picture is enough. If both had to move, cells where one moves and
            // the other stands still would drop out, and they are the evidence of a mismatch.
            if (static_cast<float>(std::abs(g)) > oldNoise || static_cast<float>(std::abs(h)) > newNoise) {
                ++moving;
                frameGh += g * h;
                frameGg += g * g;
                frameHh += h * h;
            }
        }
        if (moving < minMoving) continue;
        ++counted;
        gh += frameGh;
        gg += frameGg;
        hh += frameHh;
    }
    // Motion shows only where it outweighs the noise in both pictures: grain,
    // or an encode that smooths or lags it, changes a frame as much in one
    // step as in four.
    reliable = counted >= params.minTestFrames &&
               static_cast<double>(oldSpan) >= kMotionOverNoise * static_cast<double>(oldStep) &&
               static_cast<double>(newSpan) >= kMotionOverNoise * static_cast<double>(newStep);
    // No mean is subtracted, so this is the cosine between the two sets of changes, and contrast
    // does not matter: if every new change is twice the old one, the result is still 1. It is 0
    // when either picture has no counted change.
    const auto ghSum = static_cast<double>(gh), ggSum = static_cast<double>(gg), hhSum = static_cast<double>(hh);
    return ggSum > 1e-9 && hhSum > 1e-9 ? static_cast<float>(ghSum / std::sqrt(hhSum * ggSum)) : 0.0f;
}

ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, const Params& params) {
    std::vector<ShotCheck> shots;
    return CheckMatchedShots(pass, current, incoming, mask, params, shots);
}

// The order matters: the references and noise floors need the whole picture, the parallel step
// needs the noise floors, and the marking needs the results of both. Frames outside all segments
// keep their zero marks.
ShotMarks CheckMatchedShots(const PassResult& pass, const Fingerprint& current, const Fingerprint& incoming,
                            const std::vector<uint8_t>& mask, const Params& params, std::vector<ShotCheck>& shots) {
    const Features& old = pass.oldFeatures;
    const Features& fresh = pass.newFeatures;
    const auto frames = static_cast<int32_t>(fresh.unusable.size());
    const auto oldFrames = static_cast<int64_t>(old.unusable.size());
    ShotMarks marks;
    marks.frameAmbiguous.assign(frames, 0);
    marks.frameSuspect.assign(frames, 0);
    marks.frameReasons.assign(frames, 0);
    shots.clear();

    std::vector<float> dissimilarity(frames, -1.0f), energy(frames, -1.0f);
    std::vector<float> allD, allE;
    for (const MatchRegion& segment : pass.segments)
        for (int32_t f = std::max(segment.newStart, 0); f < std::min(segment.newEnd, frames); ++f) {
            const int64_t o = static_cast<int64_t>(f) - segment.offset;
            if (o < 0 || o >= oldFrames || old.unusable[o] || fresh.unusable[f]) continue;
            dissimilarity[f] = std::max(0.0f, 1.0f - FrameFeatureCorrelation(old, static_cast<int32_t>(o), fresh, f));
            // Dissimilarity weighted by the new frame's variance. A near-flat frame with deviation
            // 2 and dissimilarity 0.5 gets 2, while a detailed one with deviation 20 and only 0.01
            // gets 4.
            energy[f] = fresh.stddev[f] * fresh.stddev[f] * dissimilarity[f];
            allD.push_back(dissimilarity[f]);
            allE.push_back(energy[f]);
        }
    const float refDissimilarity = std::max(kMinRefDissimilarity, MedianOf(std::move(allD)));
    const float refEnergy = std::max(kMinRefEnergy, MedianOf(std::move(allE)));
    const float oldNoise = FrameNoiseFloor(mask, current, params.workers);
    const float newNoise = FrameNoiseFloor(mask, incoming, params.workers);

    // Shots are tested on a few threads and marked in order afterwards.
    std::vector<size_t> segmentEnds;
    // segmentEnds holds the index one past each segment's last shot: segments of 3 and 2 shots
    // give 3 and 5. The marking loop uses it to go through the flat list segment by segment.
    for (const MatchRegion& segment : pass.segments) {
        const std::vector<int32_t> cuts = ShotCuts(pass, segment);
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            ShotCheck shot;
            shot.newStart = cuts[k];
            shot.newEnd = cuts[k + 1];
            shot.offset = segment.offset;
            shots.push_back(shot);
        }
        segmentEnds.push_back(shots.size());
    }
    // Bytes rather than vector<bool>, whose packed bits would make workers writing neighbouring
    // shots touch the same memory.
    std::vector<uint8_t> offsetHolds(shots.size());
    ForEachShot(static_cast<int32_t>(shots.size()), params.workers, [&](int32_t i) {
        ShotCheck& shot = shots[i];
        offsetHolds[i] = ShotOffsetHolds(pass, shot.newStart, shot.newEnd, shot.offset, params);
        bool reliable = false;
        shot.motionCorrelation = ShotMotionCorrelation(pass, current, incoming, mask, shot.newStart, shot.newEnd,
                                                       shot.offset, oldNoise, newNoise, params, reliable);
        shot.motionReliable = reliable;
    });
    // Not reset per segment: i carries on through the flat shot list.
    size_t i = 0;
    for (size_t s = 0; s < pass.segments.size(); ++s) {
        for (; i < segmentEnds[s]; ++i) {
            const ShotCheck& shot = shots[i];
            if (!offsetHolds[i]) Mark(marks, shot.newStart, shot.newEnd, ReasonOffsetUntested);
            if (shot.motionReliable && shot.motionCorrelation < params.minMotionCorrelation)
                Mark(marks, shot.newStart, shot.newEnd, ReasonMotion);
            ResidualTest(shot, dissimilarity, energy, refDissimilarity, refEnergy, params, marks);
        }
        MarkMotionLevelRuns(pass, pass.segments[s], params, marks);
    }
    BlockOutlierTest(current, incoming, mask, pass, params, shots, marks);
    // Only segments that touch in the new picture share a boundary; where unmatched frames lie
    // between them there is nothing to weigh.
    for (size_t s = 1; s < pass.segments.size(); ++s)
        if (pass.segments[s].newStart == pass.segments[s - 1].newEnd)
            RefineSegmentBoundary(pass, pass.segments[s - 1], pass.segments[s], params, marks);
    return marks;
}

}  // namespace PictureConform::detail
