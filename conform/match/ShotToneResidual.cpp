/*
 * Measures what remains between the two pictures of a shot once a tone curve has mapped old luma
 * to new, so a regrade alone scores low. ShotToneFrames comes first and picks the usable pairs and
 * group size; FitShotTone or ScoreShotToneModes then fills the curves that ScoreShotTone reads.
 * Residuals are averaged over a group of frames before they are squared, which lets passing noise
 * cancel while lasting differences stay. The median of the group scores is the shot's score, and
 * -1 means there is none.
 */
#include "conform/match/ShotToneResidual.h"

#include <algorithm>
#include <cmath>

namespace PictureConform::detail {

namespace {

constexpr int32_t kMinUsableFrames = 3;
// From 3 to 11 usable frames form one group of that size. From 12 on, groups hold 6 and the
// remainder is dropped from them: 17 frames make two groups and leave five over.
constexpr int32_t kWholeGroups = 12;   // from this many usable frames on, groups of kGroupFrames
constexpr int32_t kGroupFrames = 6;
// Bins with fewer samples are filled from their neighbours, so a few stray cells cannot bend the
// curve.
constexpr double kMinBinSamples = 4.0;
constexpr int32_t kLumaLevels = 256;

int32_t ToneBin(float value) {
    return std::clamp(static_cast<int32_t>(value * kToneBins / 256.0f), 0, kToneBins - 1);
}

// Curve points sit at bin centres, hence the 0.5. If there were 32 bins of 8 levels, old = 100
// would give v = 12.0 and exactly curve[12], and old = 102 would give 12.25, a quarter of the way
// to curve[13]. Values beyond the first or last centre take the end point, without extrapolation.
[[gnu::always_inline]] inline float PredictCell(const float (&curve)[kToneBins], float old) {
    const float v = old * kToneBins / 256.0f - 0.5f;
    const int32_t w = std::clamp(static_cast<int32_t>(std::floor(v)), 0, kToneBins - 2);
    const float t = std::clamp(v - static_cast<float>(w), 0.0f, 1.0f);
    return curve[w] + (curve[w + 1] - curve[w]) * t;
}

// Fills curve from the bins with enough samples; false when none has.
bool FitToneCurve(const double (&count)[kToneBins], const double (&sum)[kToneBins], float (&curve)[kToneBins]) {
    // previous is the last bin with enough samples. Bins before the first such bin copy it, gaps
    // are interpolated and the tail repeats the last one. With 30 in bin 3 and 60 in bin 6, bins 4
    // and 5 become 40 and 50, bins 0 to 2 are 30 and those after 6 are 60.
    int32_t previous = -1;
    for (int32_t b = 0; b < kToneBins; ++b) {
        if (count[b] < kMinBinSamples) continue;
        curve[b] = static_cast<float>(sum[b] / count[b]);
        if (previous < 0) {
            std::fill(curve, curve + b, curve[b]);
        } else {
            for (int32_t j = previous + 1; j < b; ++j)
                curve[j] = curve[previous] + static_cast<float>(j - previous) * (curve[b] - curve[previous]) /
                                                 static_cast<float>(b - previous);
        }
        previous = b;
    }
    if (previous < 0) return false;
    std::fill(curve + previous + 1, curve + kToneBins, curve[previous]);
    return true;
}

int32_t OldSmoothing(int32_t blurMode) {
    return blurMode == BlurCurrent3 || blurMode == BlurCurrent5 ? blurMode : BlurNone;
}

// Maps a mode that blurs the new side to the equally strong current-side mode, the form
// SmoothFrameCells understands. The subtraction relies on the enum order: none, two current modes,
// two new modes.
int32_t NewSmoothing(int32_t blurMode) {
    return blurMode == BlurNew3 || blurMode == BlurNew5 ? blurMode - 2 : BlurNone;
}

// Every smoothing of usable pair k of a shot, indexed by OldSmoothing and NewSmoothing.
struct SmoothedPair {
    const uint8_t* oldFrame = nullptr;
    float oldCells[3][kGridCells];
    float newCells[3][kGridCells];

    void Load(const Fingerprint& current, const Fingerprint& incoming, const ShotTone& tone, int32_t k) {
        // No bounds check here: the pairs in tone.usable were checked against both pictures by
        // ShotToneFrames. The 64-bit frame number keeps the byte offset from overflowing in long
        // pictures.
        const int64_t f = tone.usable[k], o = f - tone.offset;
        oldFrame = current.frames.data() + o * kGridCells;
        const uint8_t* newFrame = incoming.frames.data() + f * kGridCells;
        for (int32_t s = BlurNone; s <= BlurCurrent5; ++s) {
            SmoothFrameCells(oldFrame, s, oldCells[s]);
            SmoothFrameCells(newFrame, s, newCells[s]);
        }
    }
};

// The curve's value at each whole luma level, for an unsmoothed old side.
void LevelPredictions(const float (&curve)[kToneBins], float (&predicted)[kLumaLevels]) {
    for (int32_t v = 0; v < kLumaLevels; ++v) predicted[v] = PredictCell(curve, static_cast<float>(v));
}

// Fills out with the residuals of cells after curve; predicted, when given,
// holds the curve's value at each whole luma level of an unsmoothed old side.
void CellResiduals(const float* oldCells, const uint8_t* oldFrame, const float* newCells,
                   const std::vector<int32_t>& cells, const float (&curve)[kToneBins], const float* predicted,
                   float* out) {
    const size_t n = cells.size();
    // The table was filled by PredictCell itself, so both branches agree for whole levels. It may
    // be passed only when the old side is unsmoothed, because it is indexed by the raw frame
    // bytes.
    if (predicted) {
        for (size_t i = 0; i < n; ++i) out[i] = newCells[cells[i]] - predicted[oldFrame[cells[i]]];
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = newCells[cells[i]] - PredictCell(curve, oldCells[cells[i]]);
    }
}

// Usable pair k of a shot as blurMode compares it.
struct PairCells {
    const uint8_t* oldFrame = nullptr;
    float oldCells[kGridCells];
    float newCells[kGridCells];

    void Load(const Fingerprint& current, const Fingerprint& incoming, const ShotTone& tone, int32_t blurMode,
              int32_t k) {
        const int64_t f = tone.usable[k], o = f - tone.offset;
        oldFrame = current.frames.data() + o * kGridCells;
        SmoothFrameCells(oldFrame, OldSmoothing(blurMode), oldCells);
        SmoothFrameCells(incoming.frames.data() + f * kGridCells, NewSmoothing(blurMode), newCells);
    }
};

// Pair k's residuals after the curve, one per cell of cells. An unsmoothed
// old side has whole luma levels: their predictions come from a table.
struct ResidualFrames {
    const Fingerprint& current;
    const Fingerprint& incoming;
    const std::vector<int32_t>& cells;
    const ShotTone& tone;
    int32_t blurMode;
    // Refers to the curve inside the tone, so the tone must be fitted for this mode before
    // construction, must not be refitted while this is in use, and must outlive it.
    const float (&curve)[kToneBins];
    float predicted[kLumaLevels] = {};
    PairCells pair;

    ResidualFrames(const Fingerprint& c, const Fingerprint& i, const std::vector<int32_t>& list, const ShotTone& t,
                   int32_t mode)
        : current(c), incoming(i), cells(list), tone(t), blurMode(mode), curve(t.curves[mode]) {
        if (OldSmoothing(blurMode) == BlurNone) LevelPredictions(curve, predicted);
    }

    void Residuals(int32_t k, float* out) {
        pair.Load(current, incoming, tone, blurMode, k);
        CellResiduals(pair.oldCells, pair.oldFrame, pair.newCells, cells, curve,
                      OldSmoothing(blurMode) == BlurNone ? predicted : nullptr, out);
    }
};

// One group's mean residual against reference (per grid cell; null: 0), squared and averaged over the cells.
float GroupScore(const float* groupSum, int32_t g, const std::vector<int32_t>& cells, const float* reference) {
    // groupSum is packed in the order of cells, while reference is indexed by grid cell. Sums of
    // 12 and -6 over 6 frames are means of 2 and -1, and score (4 + 1) / 2 = 2.5 without a
    // reference. An empty list divides by 1 and gives 0.
    const double cellCount = cells.empty() ? 1.0 : static_cast<double>(cells.size());
    double total = 0.0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const double d = groupSum[i] / static_cast<float>(g) - (reference ? reference[cells[i]] : 0.0f);
        total += d * d;
    }
    return static_cast<float>(total / cellCount);
}

}  // namespace

// Here mode names only a strength: the 3-tap or 5-tap blur, or for any other value a plain copy.
// To blur the new side, pass the result of NewSmoothing.
void SmoothFrameCells(const uint8_t* frame, int32_t mode, float* out) {
    if (mode != BlurCurrent3 && mode != BlurCurrent5) {
        for (int32_t cell = 0; cell < kGridCells; ++cell) out[cell] = frame[cell];
        return;
    }
    // Whole weights (1 2 1, or 1 4 6 4 1, per direction): every sum is exact,
    // so this equals the float taps summed in any order.
    const bool wide = mode == BlurCurrent5;
    constexpr int32_t kPad = 2;
    int32_t rows[kGridCells];
    for (int32_t y = 0; y < kGridRows; ++y) {
        const uint8_t* line = frame + y * kGridColumns;
        int32_t p[kGridColumns + 2 * kPad];
        for (int32_t x = 0; x < kGridColumns; ++x) p[x + kPad] = line[x];
        // The edge cell is repeated outwards, so borders keep their brightness. In the wide blur,
        // column 0 becomes 11 * line[0] + 4 * line[1] + line[2], which still has the full weight
        // of 16.
        p[0] = p[1] = line[0];
        p[kGridColumns + kPad] = p[kGridColumns + kPad + 1] = line[kGridColumns - 1];
        int32_t* row = rows + y * kGridColumns;
        if (wide) {
            for (int32_t x = 0; x < kGridColumns; ++x)
                row[x] = p[x] + 4 * p[x + 1] + 6 * p[x + 2] + 4 * p[x + 3] + p[x + 4];
        } else {
            for (int32_t x = 0; x < kGridColumns; ++x) row[x] = p[x + 1] + 2 * p[x + 2] + p[x + 3];
        }
    }
    // The weights add up to 16 per direction for the wide blur and 4 for the narrow one, hence 256
    // and 16 over both. A flat frame of 100 gives 1600 per row sum, 25600 after the columns, and
    // 100 again.
    const float scale = wide ? 1.0f / 256.0f : 1.0f / 16.0f;
    // Rows above and below the picture repeat the edge row, as the padding does for columns.
    const auto at = [&](int32_t y) { return rows + std::clamp(y, 0, kGridRows - 1) * kGridColumns; };
    for (int32_t y = 0; y < kGridRows; ++y) {
        const int32_t *a = at(y - 2), *b = at(y - 1), *c = at(y), *d = at(y + 1), *e = at(y + 2);
        float* line = out + y * kGridColumns;
        if (wide) {
            for (int32_t x = 0; x < kGridColumns; ++x)
                line[x] = static_cast<float>(a[x] + 4 * b[x] + 6 * c[x] + 4 * d[x] + e[x]) * scale;
        } else {
            for (int32_t x = 0; x < kGridColumns; ++x) line[x] = static_cast<float>(b[x] + 2 * c[x] + d[x]) * scale;
        }
    }
}

ShotTone ShotToneFrames(const Fingerprint& current, const Fingerprint& incoming, const Features& oldFeatures,
                        const Features& newFeatures, int32_t first, int32_t end, int32_t offset) {
    ShotTone tone;
    tone.offset = offset;
    // Limited by both the stored frames and the feature list, so every index kept in usable is
    // valid in either.
    const int64_t oldCount = std::min<int64_t>(FingerprintFrameCount(current), oldFeatures.unusable.size());
    const int64_t newCount = std::min<int64_t>(FingerprintFrameCount(incoming), newFeatures.unusable.size());
    for (int32_t f = std::max(first, 0); f < end && f < newCount; ++f) {
        const int64_t o = static_cast<int64_t>(f) - offset;
        // Dropped pairs leave no gap in usable, so neighbours in a group need not be neighbours in
        // the picture.
        if (o < 0 || o >= oldCount || oldFeatures.unusable[o] || newFeatures.unusable[f]) continue;
        tone.usable.push_back(f);
    }
    const auto n = static_cast<int32_t>(tone.usable.size());
    // With fewer than three pairs groupSize is not set, and callers test it against 0 before using
    // it.
    if (n >= kMinUsableFrames) tone.groupSize = n >= kWholeGroups ? kGroupFrames : n;
    return tone;
}

bool FitShotTone(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                 int32_t blurMode, ShotTone& tone) {
    // Cleared first, so that an early return cannot leave an older curve marked as valid.
    tone.fitted[blurMode] = 0;
    const auto n = static_cast<int32_t>(tone.usable.size());
    if (n < kMinUsableFrames) return false;
    double count[kToneBins] = {}, sum[kToneBins] = {};
    PairCells pair;
    for (int32_t k = 0; k < n; ++k) {
        pair.Load(current, incoming, tone, blurMode, k);
        // The old cell picks the bin and the new cell is the sample, so each curve point is the
        // mean new luma of the cells that had about this old luma.
        for (int32_t cell : cells) {
            const int32_t b = ToneBin(pair.oldCells[cell]);
            count[b] += 1.0;
            sum[b] += pair.newCells[cell];
        }
    }
    tone.fitted[blurMode] = FitToneCurve(count, sum, tone.curves[blurMode]);
    return tone.fitted[blurMode];
}

void ScoreShotToneModes(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                        ShotTone& tone, float (&scores)[kShotBlurModes]) {
    // Takes two passes over the pairs, because no residual can be taken before the curves exist
    // and the curves need all pairs. It fits every mode into tone, so ScoreShotTone can follow
    // without FitShotTone. Modes that could not be fitted keep -1.
    std::fill(scores, scores + kShotBlurModes, -1.0f);
    const auto n = static_cast<int32_t>(tone.usable.size());
    if (n < kMinUsableFrames) return;
    const size_t m = std::min<size_t>(cells.size(), kGridCells);
    constexpr int32_t kSmoothings = 3;
    // Every smoothing steps in 1/256 of a level, so whole sums of those steps
    // are exact and equal the float samples summed in any order. Four
    // interleaved tallies keep neighbouring cells of one bin from waiting on
    // each other.
    constexpr int32_t kTallies = 4;
    constexpr float kSteps = 256.0f;
    int64_t count[kSmoothings][kToneBins][kTallies] = {};
    int64_t sum[kShotBlurModes][kToneBins][kTallies] = {};
    // A bin number is kept in one byte, so kToneBins must not exceed 256.
    uint8_t bins[kSmoothings][kGridCells + kTallies] = {};
    int32_t steps[kSmoothings][kGridCells + kTallies] = {};
    SmoothedPair pair;
    for (int32_t k = 0; k < n; ++k) {
        pair.Load(current, incoming, tone, k);
        for (int32_t s = 0; s < kSmoothings; ++s)
            for (size_t i = 0; i < m; ++i) {
                bins[s][i] = static_cast<uint8_t>(ToneBin(pair.oldCells[s][cells[i]]));
                // The conversion loses nothing: the wide blur steps in 1/256, the narrow one in
                // 1/16 and the raw frame in whole levels, so the product is a whole number.
                steps[s][i] = static_cast<int32_t>(pair.newCells[s][cells[i]] * kSteps);
            }
        // Modes 0, 3 and 4 share the unsmoothed old side's bins.
        for (size_t i = 0; i < m; i += kTallies)
            for (size_t lane = 0; lane < kTallies && i + lane < m; ++lane) {
                const size_t c = i + lane;
                const uint8_t plain = bins[BlurNone][c], soft = bins[BlurCurrent3][c], softer = bins[BlurCurrent5][c];
                ++count[BlurNone][plain][lane];
                ++count[BlurCurrent3][soft][lane];
                ++count[BlurCurrent5][softer][lane];
                // The bin follows the old side's smoothing and the sample the new side's. The
                // first three modes therefore add raw new cells under different bins, and the last
                // two add blurred new cells under the plain bins.
                sum[BlurNone][plain][lane] += steps[BlurNone][c];
                sum[BlurCurrent3][soft][lane] += steps[BlurNone][c];
                sum[BlurCurrent5][softer][lane] += steps[BlurNone][c];
                sum[BlurNew3][plain][lane] += steps[BlurCurrent3][c];
                sum[BlurNew5][plain][lane] += steps[BlurCurrent5][c];
            }
    }
    for (int32_t mode = 0; mode < kShotBlurModes; ++mode) {
        double c[kToneBins] = {}, t[kToneBins] = {};
        for (int32_t bin = 0; bin < kToneBins; ++bin) {
            int64_t samples = 0, total = 0;
            for (int32_t lane = 0; lane < kTallies; ++lane) {
                // Modes that blur the new side have no counts of their own: their samples fall in
                // the plain bins, so they reuse the plain counts.
                samples += count[OldSmoothing(mode)][bin][lane];
                total += sum[mode][bin][lane];
            }
            c[bin] = static_cast<double>(samples);
            t[bin] = static_cast<double>(total) / kSteps;
        }
        tone.fitted[mode] = FitToneCurve(c, t, tone.curves[mode]);
    }

    // Every fitted mode's groups in one pass over the pairs.
    const int32_t g = tone.groupSize;
    // g is not 0 here because ShotToneFrames sets it from three usable frames on. A last,
    // incomplete group is left out, since its mean would hold more noise than the others.
    const int32_t grouped = n / g * g;
    float predicted[kShotBlurModes][kLumaLevels] = {};
    float groupSums[kShotBlurModes][kGridCells] = {};
    float residual[kGridCells] = {};
    std::vector<float> modeScores[kShotBlurModes];
    for (int32_t mode = 0; mode < kShotBlurModes; ++mode)
        if (tone.fitted[mode] && OldSmoothing(mode) == BlurNone)
            LevelPredictions(tone.curves[mode], predicted[mode]);
    for (int32_t k = 0; k < grouped; ++k) {
        pair.Load(current, incoming, tone, k);
        const bool ends = (k + 1) % g == 0;
        for (int32_t mode = 0; mode < kShotBlurModes; ++mode) {
            if (!tone.fitted[mode]) continue;
            const int32_t s = OldSmoothing(mode);
            CellResiduals(pair.oldCells[s], pair.oldFrame, pair.newCells[NewSmoothing(mode)], cells,
                          tone.curves[mode], s == BlurNone ? predicted[mode] : nullptr, residual);
            float* groupSum = groupSums[mode];
            // Cells past the mask's stay 0 and are never read.
            for (int32_t i = 0; i < kGridCells; ++i) groupSum[i] += residual[i];
            if (!ends) continue;
            // Scored against zero, as the picture-wide reference can only be built once a mode has
            // been chosen from these scores.
            modeScores[mode].push_back(GroupScore(groupSum, g, cells, nullptr));
            std::fill(groupSum, groupSum + kGridCells, 0.0f);
        }
    }
    for (int32_t mode = 0; mode < kShotBlurModes; ++mode)
        if (tone.fitted[mode]) scores[mode] = MedianOf(std::move(modeScores[mode]));
}

// accumulator and counter are added to, not reset, so the caller must zero them and may carry them
// over several shots. They take only frames in complete groups and stay untouched when -1 is
// returned.
float ScoreShotTone(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                    const ShotTone& tone, int32_t blurMode, const float* reference, double* accumulator,
                    int32_t* counter, float* selfScore, size_t keptBytes) {
    if (selfScore) *selfScore = -1.0f;
    const auto n = static_cast<int32_t>(tone.usable.size());
    if (n < kMinUsableFrames || !tone.fitted[blurMode]) return -1.0f;
    const int32_t g = tone.groupSize;
    const int32_t grouped = n / g * g;
    const size_t m = cells.size();
    // The self score needs every group sum again after the shot's mean is known. They are kept if
    // they fit into keptBytes, otherwise recomputed below with the same result. 600 frames in
    // groups of 6 over 1000 cells take 100 * 1000 * 4 = 400,000 bytes.
    const bool keep = selfScore && static_cast<size_t>(grouped / g) * m * sizeof(float) <= keptBytes;

    ResidualFrames frames(current, incoming, cells, tone, blurMode);
    std::vector<float> residual(m), groupSum(m, 0.0f), kept;
    std::vector<double> total(selfScore ? m : 0, 0.0);
    std::vector<float> scores;
    // The shot's own mean uses all usable frames, so with selfScore the loop goes on through the
    // leftovers, which reach total but no group.
    for (int32_t k = 0; k < (selfScore ? n : grouped); ++k) {
        frames.Residuals(k, residual.data());
        if (selfScore)
            for (size_t i = 0; i < m; ++i) total[i] += residual[i];
        if (k >= grouped) continue;
        for (size_t i = 0; i < m; ++i) {
            groupSum[i] += residual[i];
            if (accumulator) accumulator[cells[i]] += residual[i];
        }
        if (counter) ++*counter;
        if ((k + 1) % g != 0) continue;
        scores.push_back(GroupScore(groupSum.data(), g, cells, reference));
        if (keep) kept.insert(kept.end(), groupSum.begin(), groupSum.end());
        std::fill(groupSum.begin(), groupSum.end(), 0.0f);
    }
    if (selfScore) {
        float own[kGridCells] = {};
        // Against this mean a constant difference per cell vanishes and only change over time
        // remains. In a shot whose only group holds all its frames, the group mean is the shot
        // mean, so the self score is about 0.
        for (size_t i = 0; i < m; ++i) own[cells[i]] = static_cast<float>(total[i] / n);
        std::vector<float> selfScores;
        if (keep) {
            for (size_t at = 0; at < kept.size(); at += m) selfScores.push_back(GroupScore(kept.data() + at, g, cells, own));
        } else {
            // groupSum is already zero here, as the first loop cleared it when the last complete
            // group ended.
            for (int32_t k = 0; k < grouped; ++k) {
                frames.Residuals(k, residual.data());
                for (size_t i = 0; i < m; ++i) groupSum[i] += residual[i];
                if ((k + 1) % g != 0) continue;
                selfScores.push_back(GroupScore(groupSum.data(), g, cells, own));
                std::fill(groupSum.begin(), groupSum.end(), 0.0f);
            }
        }
        *selfScore = MedianOf(std::move(selfScores));
    }
    // The median keeps a few bad groups, such as a short flash, from deciding the score of the
    // whole shot.
    return MedianOf(std::move(scores));
}

// The one-call form for a single shot and blur mode: pick the frames, fit, score. With
// selfReference it returns the score against the shot's own mean instead, while accumulator and
// counter are still fed.
float ShotToneResidual(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                       const Features& oldFeatures, const Features& newFeatures, int32_t first, int32_t end,
                       int32_t offset, int32_t blurMode, const float* reference, double* accumulator,
                       int32_t* counter, int32_t* groupSize, bool selfReference) {
    ShotTone tone = ShotToneFrames(current, incoming, oldFeatures, newFeatures, first, end, offset);
    if (tone.groupSize == 0) return -1.0f;
    // Written before the fit, so the group size is reported even if the curve then fails and -1 is
    // returned; with too few frames it is left as it was.
    if (groupSize) *groupSize = tone.groupSize;
    const std::vector<int32_t> cells = MaskCellList(mask);
    if (!FitShotTone(current, incoming, cells, blurMode, tone)) return -1.0f;
    float self = -1.0f;
    const float score = ScoreShotTone(current, incoming, cells, tone, blurMode, reference, accumulator, counter,
                                      selfReference ? &self : nullptr);
    return selfReference ? self : score;
}

}  // namespace PictureConform::detail
