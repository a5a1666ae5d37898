/*
 * Measures one RGBA frame at a time and stores the result in the trace's frame list. A single pass
 * over the pixels gathers brightness, colour, a histogram and luma profiles per column and row;
 * comparing these with the frame analysed before gives the change measures. That earlier frame
 * lives in analysis.previous and is replaced at the end of each call, so frames should arrive in
 * picture order. The frame list needs its room reserved beforehand, and framesDone is raised only
 * once a frame is stored.
 */
#include "conform/trace/TraceFrameAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr float kLumaR = 0.2126f, kLumaG = 0.7152f, kLumaB = 0.0722f;
constexpr int32_t kBinsPerChannel = 8;
constexpr float kHistogramDiffScale = 6.0f;
constexpr float kMinSaturationMax = 0.001f;
constexpr int32_t kMinShiftSearch = 4;
constexpr int32_t kShiftSearchDivisor = 10;      // the search spans a tenth of the frame
constexpr double kCameraShiftScale = 0.08;       // of the frame's diagonal
constexpr float kChromaWeight = 0.3f;
constexpr float kLogLumaFloor = 0.01f;
constexpr int32_t kGrid = 4;                     // cells across and down
constexpr double kFlatVariance = 1e-6;
constexpr double kMinCellSum = 1e-6;
constexpr double kMinCellEnergy = 1e-9;
constexpr double kSpreadScale = 0.4;

// std::clamp passes NaN through, so it is caught first; infinities end up at the nearer limit.
template <typename T>
T ClampFinite(T v, T lo, T hi, T whenNaN) {
    return std::isnan(v) ? whenNaN : std::clamp(v, lo, hi);
}

// The floor keeps the logarithm finite for black pixels.
float LogLuma(float r, float g, float b) { return std::log(kLumaR * r + kLumaG * g + kLumaB * b + kLogLumaFloor); }

// Change between two pixels: in log light, plus how far their colour balance moved.
float PixelChange(const uint8_t* a, const uint8_t* b) {
    const float r = a[0] / 255.0f, g = a[1] / 255.0f, bl = a[2] / 255.0f;
    const float r2 = b[0] / 255.0f, g2 = b[1] / 255.0f, b2 = b[2] / 255.0f;
    // Green serves as the reference, so an equal step in all channels has no chroma part. From
    // grey 0.2 to grey 0.4 only the log term remains, ln(0.41 / 0.21), about 0.67.
    const float dg = g - g2;
    const float chroma = std::fabs((r - r2) - dg) + std::fabs((bl - b2) - dg);
    return std::fabs(LogLuma(r, g, bl) - LogLuma(r2, g2, b2)) + kChromaWeight * chroma;
}

// Change against the previous frame of the same size, camera shift taken out.
void MeasureChange(TraceFrame& f, const uint8_t* rgba, int32_t width, int32_t height, const std::vector<float>& columns,
                   const std::vector<float>& rows, const TracePreviousFrame& prev) {
    // The shift points from this frame into the previous one: a pixel at x is looked up at x + dx,
    // so a picture that moved 3 pixels right gives dx = -3.
    const int32_t dx = EstimateProfileShift(columns, prev.columns, std::max(kMinShiftSearch, width / kShiftSearchDivisor));
    const int32_t dy = EstimateProfileShift(rows, prev.rows, std::max(kMinShiftSearch, height / kShiftSearchDivisor));
    const double diagonal = std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    // At 640 by 480 the diagonal is 800 and full scale is 64 pixels, so a shift of 32 gives 0.5.
    f.cameraMotion = static_cast<float>(
        ClampFinite(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) / (kCameraShiftScale * diagonal),
                    0.0, 1.0, 0.0));
    double rawSum = 0.0, sum = 0.0;
    int64_t rawCount = 0, count = 0;
    double cellSum[kGrid][kGrid] = {};
    int64_t cellCount[kGrid][kGrid] = {};
    const uint8_t* before = prev.rgba.data();
    for (int32_t y = 0; y < height; y += 2) {
        for (int32_t x = 0; x < width; x += 2) {
            const uint8_t* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
            rawSum += PixelChange(p, before + (static_cast<size_t>(y) * width + x) * 4);
            ++rawCount;
            const int32_t sx = x + dx, sy = y + dy;
            // Samples whose shifted position lies outside the previous frame count towards
            // rawMotion only, which is why there are two counters.
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
            const float d = PixelChange(p, before + (static_cast<size_t>(sy) * width + sx) * 4);
            sum += d;
            ++count;
            const int32_t cx = kGrid * x / width, cy = kGrid * y / height;
            cellSum[cy][cx] += d;
            ++cellCount[cy][cx];
        }
    }
    f.motion = count > 0 ? static_cast<float>(sum / (3.0 * count)) : 0.0f;
    f.rawMotion = rawCount > 0 ? static_cast<float>(rawSum / (3.0 * rawCount)) : 0.0f;

    double S = 0.0, S2 = 0.0, peak = 0.0, mx = 0.0, my = 0.0;
    double e[kGrid][kGrid];
    for (int32_t cy = 0; cy < kGrid; ++cy) {
        for (int32_t cx = 0; cx < kGrid; ++cx) {
            // A mean rather than a sum, so cells that lost samples at the shifted edge stay
            // comparable with the others.
            e[cy][cx] = cellCount[cy][cx] > 0 ? cellSum[cy][cx] / cellCount[cy][cx] : 0.0;
            peak = std::max(peak, e[cy][cx]);
            S += e[cy][cx];
            S2 += e[cy][cx] * e[cy][cx];
        }
    }
    auto centre = [](int32_t c) { return (c + 0.5) / kGrid; };
    f.localMotionPeak = static_cast<float>(peak / 3.0);
    // With next to no change there is no meaningful centre, and dividing by S would blow up; pan
    // and spread then keep their defaults.
    if (S > kMinCellSum) {
        for (int32_t cy = 0; cy < kGrid; ++cy) {
            for (int32_t cx = 0; cx < kGrid; ++cx) {
                mx += e[cy][cx] * centre(cx);
                my += e[cy][cx] * centre(cy);
            }
        }
        mx /= S;
        my /= S;
        double spread = 0.0;
        for (int32_t cy = 0; cy < kGrid; ++cy)
            for (int32_t cx = 0; cx < kGrid; ++cx)
                spread += e[cy][cx] * ((centre(cx) - mx) * (centre(cx) - mx) + (centre(cy) - my) * (centre(cy) - my));
        // Maps the weighted centre from 0..1 to -1..1. Cell centres run from 0.125 to 0.875, so
        // change in the leftmost column alone gives -0.75.
        f.panX = static_cast<float>(2.0 * mx - 1.0);
        f.panY = static_cast<float>(2.0 * my - 1.0);
        f.spatialSpread = static_cast<float>(ClampFinite(std::sqrt(spread / S) / kSpreadScale, 0.0, 1.0, 0.0));
    }
    // How unevenly the change falls over the cells: 0 spread evenly, 1 in one cell.
    const double cells = kGrid * kGrid;
    // One active cell gives 1/16 and a mass of 1, eight equal cells give 0.5 and about 0.53,
    // sixteen equal cells give 1 and 0.
    const double evenness = S2 > kMinCellEnergy ? S * S / (cells * S2) : 1.0;
    f.foregroundMass = static_cast<float>(ClampFinite((1.0 - evenness) * cells / (cells - 1.0), 0.0, 1.0, 0.0));
}

// Writes the frame into its slot; the slots below it that no frame reached
// stay zero. Within the reserved room the storage never moves.
void StoreFrame(PictureTraceAnalysis& analysis, int32_t index, const TraceFrame& f) {
    std::vector<TraceFrame>& frames = analysis.frames;
    const auto slot = static_cast<size_t>(index);
    if (slot < frames.size()) {
        frames[slot] = f;
    } else {
        frames.resize(slot);
        frames.push_back(f);
    }
    // The release store follows the write, so a thread that loads this count with acquire also
    // sees the finished frame.
    analysis.framesDone.value.store(index + 1, std::memory_order_release);
}

}  // namespace

// Tries each shift s up to maxShift either way and returns the one where a[i] correlates best with
// b[i + s]. Empty, unequal or flat profiles give 0.
int32_t EstimateProfileShift(const std::vector<float>& a, const std::vector<float>& b, int32_t maxShift) {
    const auto n = static_cast<int64_t>(a.size());
    if (n == 0 || b.size() != a.size()) return 0;
    double meanA = 0.0, meanB = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(n);
    meanB /= static_cast<double>(n);
    double varA = 0.0;
    for (int64_t i = 0; i < n; ++i) varA += (a[i] - meanA) * (a[i] - meanA);
    if (varA < kFlatVariance) return 0;
    double bestScore = -1e30;
    int32_t best = 0;
    for (int32_t s = -maxShift; s <= maxShift; ++s) {
        double sbb = 0.0, sab = 0.0;
        int64_t count = 0;
        for (int64_t i = std::max<int64_t>(0, -s); i < n && i + s < n; ++i) {
            const double db = b[i + s] - meanB;
            ++count;
            sbb += db * db;
            sab += (a[i] - meanA) * db;
        }
        // At least half the profile must overlap, or a few matching samples at the edge could win.
        // The second test keeps the square root below from being zero.
        if (count < n / 2 || sbb < kFlatVariance) continue;
        const double score = sab / std::sqrt(sbb * varA);
        // On equal scores the lowest shift wins, since the loop runs upwards.
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

void AnalyzeTraceFrame(PictureTraceAnalysis& analysis, int32_t index, float time, const uint8_t* rgba, int32_t width,
                       int32_t height) {
    // Beyond the reserved capacity the vector would reallocate and move frames that others may be
    // reading, so such an index is dropped.
    if (index < 0 || static_cast<size_t>(index) >= analysis.frames.capacity()) return;
    TraceFrame f;
    f.time = time;
    const int64_t n = static_cast<int64_t>(width) * height;
    // An empty picture still fills its slot, with the time alone, and leaves the previous frame as
    // it was. Width is tested separately because two negative sizes have a positive product.
    if (n <= 0 || width <= 0 || !rgba) {
        StoreFrame(analysis, index, f);
        return;
    }
    double sumY = 0.0, sumR = 0.0, sumG = 0.0, sumB = 0.0, sumSat = 0.0;
    int64_t bins[kTraceHistogramBins] = {};
    std::vector<float> columns(static_cast<size_t>(width), 0.0f), rows(static_cast<size_t>(height), 0.0f);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* p = rgba + i * 4;
        const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
        const float y = kLumaR * r + kLumaG * g + kLumaB * b;
        sumY += y;
        sumR += r;
        sumG += g;
        sumB += b;
        const float hi = std::max({r, g, b}), lo = std::min({r, g, b});
        if (hi > kMinSaturationMax) sumSat += (hi - lo) / hi;
        // Each channel has its own eight bins. A value of 255 works out as bin 8 and is pulled
        // back to 7; 127 falls in bin 3 and 128 in bin 4.
        for (int32_t c = 0; c < 3; ++c) ++bins[c * kBinsPerChannel + std::min(kBinsPerChannel - 1, p[c] * kBinsPerChannel / 255)];
        columns[static_cast<size_t>(i % width)] += y;
        rows[static_cast<size_t>(i / width)] += y;
    }
    const double count = static_cast<double>(n);
    f.brightness = static_cast<float>(sumY / count);
    f.saturation = static_cast<float>(sumSat / count);
    const double meanG = sumG / count;
    f.colorTemp = static_cast<float>(
        ClampFinite((sumR / count - sumB / count) / std::max(0.01, 0.5 * meanG + 0.3), -1.0, 1.0, -1.0));
    float histogram[kTraceHistogramBins];
    for (int32_t k = 0; k < kTraceHistogramBins; ++k) histogram[k] = static_cast<float>(bins[k] / count);

    TracePreviousFrame& prev = analysis.previous;
    const bool hasPrevious = prev.width > 0;
    if (hasPrevious) {
        float diff = 0.0f;
        for (int32_t k = 0; k < kTraceHistogramBins; ++k) diff += std::fabs(histogram[k] - prev.histogram[k]);
        // Each channel's shares add up to 1 and can differ by 2 at most, so three channels reach 6
        // and the result stays within 0..1. Being shares, they compare across frame sizes too.
        f.histogramDiff = diff / kHistogramDiffScale;
    }
    if (hasPrevious && prev.width == width && prev.height == height &&
        prev.rgba.size() == static_cast<size_t>(n) * 4)
        MeasureChange(f, rgba, width, height, columns, rows, prev);
    if (index > 0) {
        // A slot no frame reached holds brightness 0.
        const auto before = static_cast<size_t>(index - 1);
        f.brightnessDelta = f.brightness - (before < analysis.frames.size() ? analysis.frames[before].brightness : 0.0f);
    }

    // Replaced only after all comparisons are done; the profiles are moved out here and must not
    // be used below.
    prev.rgba.assign(rgba, rgba + n * 4);
    std::copy(histogram, histogram + kTraceHistogramBins, prev.histogram);
    prev.columns = std::move(columns);
    prev.rows = std::move(rows);
    prev.width = width;
    prev.height = height;
    StoreFrame(analysis, index, f);
}
