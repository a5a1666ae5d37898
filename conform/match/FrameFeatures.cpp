/*
 * Turns the luma grids of two pictures into per-frame features and scores how well frames or
 * ranges of one match the other. BuildMask picks the cells worth comparing in both pictures.
 * ComputeFeatures then makes three parallel passes over one picture: statistics, change from the
 * frame before, and cuts. Each pass reads neighbours that another chunk may have written, so it
 * must wait for the whole pass before it. The scoring functions only read finished Features, and
 * both sides must be built with the same mask.
 */
#include "conform/match/FrameFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>

#include "core/ParallelFor.h"
#include "core/VectorClones.h"

namespace PictureConform {

namespace {

// A frame this dark or darker says nothing about letterbox bars.
constexpr double kDarkFrameMean = 30.0;
// A mask with fewer cells than half the grid compares too little.
constexpr int32_t kMinMaskCells = kGridCells / 2;
constexpr int32_t kDctSize = 8;
// The first of the 64 coefficients is left out, so a hash uses bits 0 to 62 and bit 63 stays 0.
constexpr int32_t kHashBits = kDctSize * kDctSize - 1;
constexpr int32_t kCutWindow = 12;      // frames each side of a frame whose changes make its local median
constexpr float kQuietChange = 0.1f;    // below this (and without a luma jump) a change is never a cut
constexpr float kSharpCutFactor = 10.0f;
constexpr double kMinCorrelationDen = 1e-9;

const uint8_t* FrameCells(const Fingerprint& print, int32_t frame) {
    return print.frames.data() + static_cast<size_t>(frame) * kGridCells;
}

// Finds the rows and columns that are dark in nearly all usable frames of one picture and clears
// them in mask. It only ever clears mask cells and sets edge flags, so calling it for both
// pictures with the same two arrays gathers what either one rules out.
void CountDarkLines(const Fingerprint& print, const Params& params, std::array<bool, kGridRows>& edge,
                    std::vector<uint8_t>& mask) {
    std::array<int32_t, kGridRows> darkRows{};
    std::array<int32_t, kGridColumns> darkColumns{};
    int32_t usable = 0;
    std::mutex tallied;
    // Whole-number tallies: the chunks may add theirs in any order.
    ParallelFor(FingerprintFrameCount(print), params.workers, [&](int first, int end) {
        std::array<int32_t, kGridRows> rows{};
        std::array<int32_t, kGridColumns> columns{};
        int32_t counted = 0;
        for (int32_t j = first; j < end; ++j) {
            if (print.filled[j] & 1) continue;
            const uint8_t* cells = FrameCells(print, j);
            std::array<int32_t, kGridRows> rowSum{};
            std::array<int32_t, kGridColumns> columnSum{};
            int64_t sum = 0;
            for (int32_t r = 0; r < kGridRows; ++r)
                for (int32_t c = 0; c < kGridColumns; ++c) {
                    const int32_t v = cells[r * kGridColumns + c];
                    rowSum[r] += v;
                    columnSum[c] += v;
                    sum += v;
                }
            // In a dark frame nearly every line would pass as dark, and a long night scene would
            // then look like letterbox. Such frames count neither for a line nor in the total.
            if (static_cast<double>(sum) / kGridCells <= kDarkFrameMean) continue;
            ++counted;
            for (int32_t r = 0; r < kGridRows; ++r)
                if (params.darkLevel > rowSum[r] * 0.03125) ++rows[r];
            for (int32_t c = 0; c < kGridColumns; ++c)
                if (params.darkLevel > columnSum[c] / static_cast<double>(kGridRows)) ++columns[c];
        }
        const std::lock_guard<std::mutex> lock(tallied);
        usable += counted;
        for (int32_t r = 0; r < kGridRows; ++r) darkRows[r] += rows[r];
        for (int32_t c = 0; c < kGridColumns; ++c) darkColumns[c] += columns[c];
    });
    // With no usable frame the needed count would be 0, every line would reach it, and the whole
    // mask would be cleared.
    if (usable == 0) return;
    // A line must be dark in this share of the usable frames: with 2000 of them and a share of
    // 0.75, in at least 1500.
    const float needed = static_cast<float>(usable) * params.darkShare;
    std::array<bool, kGridRows> letterbox{};
    for (int32_t r = 0; r < kGridRows; ++r) {
        letterbox[r] = static_cast<float>(darkRows[r]) >= needed;
        if (letterbox[r]) std::fill_n(mask.begin() + r * kGridColumns, kGridColumns, uint8_t{0});
    }
    // Edge rows are counted inside this picture's own letterbox.
    for (int32_t r = 0, marked = 0; r < kGridRows && marked < params.edgeRows; ++r)
        if (!letterbox[r]) edge[r] = true, ++marked;
    // The same from the bottom up. With two edge rows and three letterbox rows at the bottom, the
    // fourth and fifth rows from the bottom are marked.
    for (int32_t r = kGridRows - 1, marked = 0; r >= 0 && marked < params.edgeRows; --r)
        if (!letterbox[r]) edge[r] = true, ++marked;
    for (int32_t c = 0; c < kGridColumns; ++c)
        if (static_cast<float>(darkColumns[c]) >= needed)
            for (int32_t r = 0; r < kGridRows; ++r) mask[r * kGridColumns + c] = 0;
}

struct CosineTables {
    std::array<std::array<float, kDctSize>, kGridColumns> across{};  // per column, per frequency
    std::array<std::array<float, kGridRows>, kDctSize> down{};
};

// The cosines of an unscaled DCT, built on first use. Initialisation of a function's static is
// thread-safe, which matters because the parallel workers get here through FrameDctFeatures.
const CosineTables& Cosines() {
    static const CosineTables tables = [] {
        CosineTables t;
        for (int32_t u = 0; u < kDctSize; ++u) {
            for (int32_t x = 0; x < kGridColumns; ++x)
                t.across[x][u] = static_cast<float>(std::cos((2 * x + 1) * u * std::numbers::pi / (2 * kGridColumns)));
            for (int32_t y = 0; y < kGridRows; ++y)
                t.down[u][y] = static_cast<float>(std::cos((2 * y + 1) * u * std::numbers::pi / (2 * kGridRows)));
        }
        return t;
    }();
    return tables;
}

// Normalised cross-correlation from stored sums: (sum of products - n * meanA * meanB) / (n *
// stddevA * stddevB). Two equal frames with cells 90, 110, 90, 110 have mean 100 and deviation 10,
// so (40400 - 40000) / 400 = 1. The cell count comes from a alone, hence the need for one mask on
// both sides. A flat frame has no deviation to divide by and gives 0.
float Correlation(const Features& a, int32_t i, const Features& b, int32_t j) {
    const int32_t d = detail::FrameDotProduct(a.maskedFrames.data() + static_cast<size_t>(i) * kGridCells,
                                              b.maskedFrames.data() + static_cast<size_t>(j) * kGridCells);
    const double n = a.maskCells;
    const double den = static_cast<double>(a.stddev[i]) * n * b.stddev[j];
    if (!(den > kMinCorrelationDen)) return 0.0f;
    return static_cast<float>((d - static_cast<double>(a.mean[i]) * n * b.mean[j]) / den);
}

void ComputeFrameStatistics(const Fingerprint& print, const std::vector<int32_t>& cells, const std::vector<uint8_t>& mask,
                            const Params& params, Features& f, int32_t first, int32_t end) {
    // At least 1, so that an empty mask does not divide by zero.
    const double n = std::max<int32_t>(f.maskCells, 1);
    for (int32_t j = first; j < end; ++j) {
        const uint8_t* luma = FrameCells(print, j);
        uint8_t* masked = f.maskedFrames.data() + static_cast<size_t>(j) * kGridCells;
        const uint8_t* keep = mask.data();
        // Cells outside the mask become 0 and add nothing to a product, which lets FrameDotProduct
        // run over the whole grid without looking at the mask.
        for (int32_t c = 0; c < kGridCells; ++c) masked[c] = keep[c] ? luma[c] : 0;
        int64_t s = 0, q = 0;
        for (int32_t c : cells) {
            const int32_t v = luma[c];
            s += v;
            q += v * v;
        }
        const double mean = s / n;
        // Rounding can take the variance of a flat frame just below 0, and its square root would
        // then be NaN.
        const double variance = std::max(0.0, q / n - mean * mean);
        f.mean[j] = static_cast<float>(mean);
        f.stddev[j] = static_cast<float>(std::sqrt(variance));
        f.filled[j] = print.filled[j] & 1;
        // A filled frame is unusable whatever its content, and so is one with too little contrast
        // to correlate.
        f.unusable[j] = f.filled[j] || params.minFrameStd > f.stddev[j];
        // Hashing divides by the deviation, so it is left to usable frames; the others keep hash
        // 0.
        if (!f.unusable[j]) f.hash[j] = FrameDctFeatures(luma, mask.data(), f.mean[j], f.stddev[j]);
        if (j > 0) {
            // Read from the fingerprint and not from f, because frame j - 1 may belong to another
            // chunk that is still running.
            const uint8_t* previous = FrameCells(print, j - 1);
            int64_t moved = 0;
            for (int32_t c : cells) moved += std::abs(luma[c] - previous[c]);
            f.motion[j] = static_cast<float>(moved / n);
        }
    }
}

// Decides for each frame whether a cut lies just before it. change holds -1 where the frame and
// the one before could not be correlated. The neighbourhood reaches past the chunk's ends, so
// change must be complete for all frames.
void MarkCuts(const std::vector<float>& change, const Params& params, Features& f, int32_t first, int32_t end) {
    const int32_t frames = static_cast<int32_t>(change.size());
    std::vector<float> window;
    for (int32_t i = std::max(first, 1); i < end; ++i) {
        if (f.filled[i]) continue;
        const float jump = std::fabs(f.mean[i] - f.mean[i - 1]);
        const float a = change[i];
        // Without a correlation, the step between a usable and an unusable frame, such as picture
        // to black, is a cut if the mean luma jumps far enough. Between two unusable frames no cut
        // is marked.
        if (a < 0.0f) {
            f.cut[i] = f.unusable[i] != f.unusable[i - 1] && jump >= params.cutLumaJump;
            continue;
        }
        window.clear();
        // The frame's own change is left out, or a cut would raise the median it is measured
        // against. Frame 0 has no change, so the window starts at 1.
        for (int32_t k = std::max(i - kCutWindow, 1); k <= std::min(i + kCutWindow, frames - 1); ++k)
            if (k != i && change[k] >= 0.0f) window.push_back(change[k]);
        f.cut[i] = detail::IsCutChange(a, jump, MedianOf(window), params);
    }
}

}  // namespace

// The smaller of the two counts, so a fingerprint whose flags and cells differ in length is not
// read past the end of either.
int32_t FingerprintFrameCount(const Fingerprint& print) {
    return static_cast<int32_t>(std::min(print.filled.size(), print.frames.size() / kGridCells));
}

// Taken by value because nth_element reorders it. An even count gives the upper middle value: 1,
// 2, 3, 4 gives 3. Empty input gives 0.
float MedianOf(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Builds one mask for both pictures: a cell stays 1 only if neither picture's dark lines nor the
// edge rows rule it out. contentMask receives the state before the edge rows are removed. The
// outermost rows of the grid count as edge from the start, and each picture adds the rows just
// inside its own letterbox.
std::vector<uint8_t> BuildMask(const Fingerprint& current, const Fingerprint& incoming, const Params& params,
                               std::vector<uint8_t>& contentMask) {
    std::vector<uint8_t> mask(kGridCells, 1);
    std::array<bool, kGridRows> edge{};
    for (int32_t r = 0; r < kGridRows; ++r) edge[r] = r < params.edgeRows || r >= kGridRows - params.edgeRows;
    CountDarkLines(current, params, edge, mask);
    CountDarkLines(incoming, params, edge, mask);
    contentMask = mask;
    for (int32_t r = 0; r < kGridRows; ++r)
        if (edge[r]) std::fill_n(mask.begin() + r * kGridColumns, kGridColumns, uint8_t{0});
    // When too little is left, the edge rows come back; the dark lines stay out even then.
    if (std::count(mask.begin(), mask.end(), uint8_t{1}) < kMinMaskCells) mask = contentMask;
    return mask;
}

std::vector<int32_t> MaskCellList(const std::vector<uint8_t>& mask) {
    std::vector<int32_t> cells;
    for (int32_t c = 0; c < kGridCells && c < static_cast<int32_t>(mask.size()); ++c)
        if (mask[c]) cells.push_back(c);
    return cells;
}

Features ComputeFeatures(const Fingerprint& print, const std::vector<uint8_t>& mask, const Params& params) {
    Features f;
    ComputeFeatures(print, mask, params, f);
    return f;
}

// Refills f completely, so one Features object can be reused for another picture.
void ComputeFeatures(const Fingerprint& print, const std::vector<uint8_t>& mask, const Params& params, Features& f) {
    const int32_t frames = FingerprintFrameCount(print);
    const size_t count = static_cast<size_t>(frames);
    const std::vector<int32_t> cells = MaskCellList(mask);
    f.maskCells = static_cast<int32_t>(cells.size());
    // Only resized, since the first pass writes every cell of every frame. The arrays below need
    // their defaults, because some frames are skipped in them.
    f.maskedFrames.resize(count * kGridCells);
    f.mean.assign(count, 0.0f);
    f.stddev.assign(count, 0.0f);
    f.motion.assign(count, 0.0f);
    f.unusable.assign(count, 1);
    f.filled.assign(count, 0);
    f.cut.assign(count, 0);
    f.hash.assign(count, 0);
    // Rebuilt from the cell list at full grid size, so a mask passed in shorter than the grid is
    // not read beyond its end.
    std::vector<uint8_t> fullMask(kGridCells, 0);
    for (int32_t c : cells) fullMask[c] = 1;

    ParallelFor(frames, params.workers, [&](int first, int end) {
        ComputeFrameStatistics(print, cells, fullMask, params, f, first, end);
    });
    std::vector<float> change(count, -1.0f);
    ParallelFor(frames, params.workers, [&](int first, int end) {
        // 0 means the same picture up to brightness and contrast, 1 means unrelated; both frames
        // must be usable.
        for (int32_t j = std::max(first, 1); j < end; ++j)
            if (!f.unusable[j] && !f.unusable[j - 1]) change[j] = 1.0f - Correlation(f, j - 1, f, j);
    });
    ParallelFor(frames, params.workers, [&](int first, int end) { MarkCuts(change, params, f, first, end); });
}

// A 63-bit hash of the frame's coarse structure: a DCT along the rows, then down the columns,
// keeping the 8 lowest frequencies each way. Each bit tells whether a coefficient lies above the
// median, so similar frames differ in few bits. stddev must not be 0.
uint64_t FrameDctFeatures(const uint8_t* frame, const uint8_t* mask, float mean, float stddev) {
    const CosineTables& cos = Cosines();
    // Each coefficient is summed in the same order as a plain loop would;
    // the frequencies side by side let the sums run as vectors.
    std::array<std::array<float, kDctSize>, kGridRows> rows{};
    for (int32_t y = 0; y < kGridRows; ++y) {
        std::array<float, kGridColumns> line{};
        for (int32_t x = 0; x < kGridColumns; ++x) {
            const int32_t c = y * kGridColumns + x;
            // Taking out mean and deviation makes the hash indifferent to brightness and contrast.
            // A masked cell gets 0, the value of an average cell, and so pulls no coefficient
            // either way.
            line[x] = mask[c] ? (frame[c] - mean) / stddev : 0.0f;
        }
        float sum[kDctSize] = {};
        for (int32_t x = 0; x < kGridColumns; ++x)
            for (int32_t u = 0; u < kDctSize; ++u) sum[u] += line[x] * cos.across[x][u];
        std::copy(sum, sum + kDctSize, rows[y].begin());
    }
    std::array<float, kDctSize * kDctSize> all{};
    for (int32_t v = 0; v < kDctSize; ++v) {
        float sum[kDctSize] = {};
        for (int32_t y = 0; y < kGridRows; ++y)
            for (int32_t u = 0; u < kDctSize; ++u) sum[u] += rows[y][u] * cos.down[v][y];
        std::copy(sum, sum + kDctSize, all.begin() + v * kDctSize);
    }
    // Coefficient 0 is the plain sum of the normalised cells, which is about 0 for any frame, so
    // it is dropped. Bit k therefore stands for coefficient k + 1.
    std::array<float, kHashBits> coefficients{};
    std::copy(all.begin() + 1, all.end(), coefficients.begin());
    std::array<float, kHashBits> sorted = coefficients;
    // Sorting works on a copy because the bits depend on the original order. Index 31 of 63 is the
    // exact middle, so at most 31 bits are set.
    std::nth_element(sorted.begin(), sorted.begin() + kHashBits / 2, sorted.end());
    const float median = sorted[kHashBits / 2];
    uint64_t hash = 0;
    for (int32_t k = 0; k < kHashBits; ++k)
        if (coefficients[k] > median) hash |= uint64_t{1} << k;
    return hash;
}

float FrameFeatureCorrelation(const Features& a, int32_t i, const Features& b, int32_t j) {
    return Correlation(a, i, b, j);
}

// Scores new frame newFrame against the old frame offset places before it: frame 100 at offset 24
// is compared with old frame 76. Only the old side is range-checked; newFrame must be a valid
// frame of incoming.
float FramePairScore(const Features& old, const Features& incoming, int32_t newFrame, int32_t offset,
                     const Params& params, bool outsideIsMismatch) {
    const int64_t o = static_cast<int64_t>(newFrame) - offset;
    // Outside the old picture the caller chooses between an ordinary mismatch and a score so low
    // that no sum of real scores makes up for it.
    if (o < 0 || o >= static_cast<int64_t>(old.filled.size())) return outsideIsMismatch ? params.mismatchScore : -1e30f;
    const auto oldFrame = static_cast<int32_t>(o);
    float base;
    // Tested first because filled frames are also marked unusable and would otherwise be judged by
    // their mean. They score 0, neither for nor against the pair.
    if (old.filled[oldFrame] || incoming.filled[newFrame]) {
        base = 0.0f;
    } else if (!old.unusable[oldFrame] && !incoming.unusable[newFrame]) {
        // The pivot is the correlation that scores 0; above it a pair counts as a match, below it
        // as evidence against.
        base = std::clamp(Correlation(old, oldFrame, incoming, newFrame) - params.nccPivot, params.minPairScore,
                          params.maxPairScore);
    } else if (old.unusable[oldFrame] && incoming.unusable[newFrame]) {
        base = std::fabs(old.mean[oldFrame] - incoming.mean[newFrame]) <= params.flatMeanTolerance
                   ? params.flatMatchScore
                   : params.mismatchScore;
    } else {
        base = params.mismatchScore;
    }
    // Added outside the clamp, so a shared cut can lift a pair above maxPairScore. Filled frames
    // carry no cut mark and never get it.
    if (old.cut[oldFrame] && incoming.cut[newFrame]) base += params.cutBonus;
    return base;
}

// Averages the correlation at evenly spaced points of two ranges, whose lengths may differ. Points
// that are out of bounds or unusable on either side are skipped, and if none remain the result is
// 0, as for unrelated pictures.
double SampledRangeCorrelation(const Features& old, int32_t oldStart, int32_t oldEnd, const Features& incoming,
                               int32_t newStart, int32_t newEnd, const Params& params) {
    if (params.rangeSamples <= 0) return 0.0;
    const int64_t oldCount = static_cast<int64_t>(old.unusable.size());
    const int64_t newCount = static_cast<int64_t>(incoming.unusable.size());
    double sum = 0.0;
    int32_t counted = 0;
    for (int32_t s = 0; s < params.rangeSamples; ++s) {
        // The middle of each equal slice. Four samples of new 100 to 200 against old 50 to 100
        // pair 112 with 56, 137 with 68, 162 with 81 and 187 with 93.
        const double x = (s + 0.5) / params.rangeSamples;
        const int64_t n = std::min<int64_t>(newStart + static_cast<int64_t>(std::trunc(x * (newEnd - newStart))),
                                            static_cast<int64_t>(newEnd) - 1);
        const int64_t o = std::min<int64_t>(oldStart + static_cast<int64_t>(std::trunc(x * (oldEnd - oldStart))),
                                            static_cast<int64_t>(oldEnd) - 1);
        if (n < 0 || o < 0 || n >= newCount || o >= oldCount) continue;
        if (old.unusable[o] || incoming.unusable[n]) continue;
        sum += Correlation(old, static_cast<int32_t>(o), incoming, static_cast<int32_t>(n));
        ++counted;
    }
    return counted > 0 ? sum / counted : 0.0;
}

namespace detail {

// The same integer sum on every path; wider vectors where the processor has them.
TL_VECTOR_CLONES("avx2", "default") int32_t FrameDotProduct(const uint8_t* a, const uint8_t* b) {
    // One product is at most 65025, so 32 bits hold the sum for grids of up to 33025 cells.
    int32_t sum = 0;
    for (int32_t c = 0; c < kGridCells; ++c) sum += static_cast<int32_t>(a[c]) * static_cast<int32_t>(b[c]);
    return sum;
}

// A cut must stand out from its surroundings, not just be large: in a shaky shot the median is
// high and raises the bar. With a median of 0 the relative tests always pass, and only the quiet
// test here can refuse.
bool IsCutChange(float change, float lumaJump, float localMedian, const Params& params) {
    if (change < kQuietChange && lumaJump < params.cutLumaJump) return false;
    // Beyond the ratio, one sign of strength is enough: a large change, a luma jump, or ten times
    // the median. With a median of 0.02, a change of 0.25 passes the last one, whose limit is 0.2.
    return change >= localMedian * params.cutRatio &&
           (change >= params.cutScore || lumaJump >= params.cutLumaJump || change >= kSharpCutFactor * localMedian);
}

}  // namespace detail

}  // namespace PictureConform
