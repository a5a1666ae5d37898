#include "conform/match/ShotToneResidual.h"

#include <algorithm>
#include <cmath>

namespace PictureConform::detail {

namespace {

constexpr int32_t kToneBins = 32;
constexpr int32_t kMinUsableFrames = 3;
constexpr int32_t kWholeGroups = 12;   // from this many usable frames on, groups of kGroupFrames
constexpr int32_t kGroupFrames = 6;
constexpr double kMinBinSamples = 4.0;

constexpr float kTaps3[] = {0.25f, 0.5f, 0.25f};
constexpr float kTaps5[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

int32_t ToneBin(float value) {
    return std::clamp(static_cast<int32_t>(value * kToneBins / 256.0f), 0, kToneBins - 1);
}

float PredictCell(const float (&curve)[kToneBins], float old) {
    const float v = old * kToneBins / 256.0f - 0.5f;
    const int32_t w = std::clamp(static_cast<int32_t>(std::floor(v)), 0, kToneBins - 2);
    const float t = std::clamp(v - static_cast<float>(w), 0.0f, 1.0f);
    return curve[w] + (curve[w + 1] - curve[w]) * t;
}

// Fills curve from the bins with enough samples; false when none has.
bool FitToneCurve(const double (&count)[kToneBins], const double (&sum)[kToneBins], float (&curve)[kToneBins]) {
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

}  // namespace

void SmoothFrameCells(const uint8_t* frame, int32_t mode, float* out) {
    if (mode != BlurCurrent3 && mode != BlurCurrent5) {
        for (int32_t cell = 0; cell < kGridCells; ++cell) out[cell] = frame[cell];
        return;
    }
    const float* taps = mode == BlurCurrent3 ? kTaps3 : kTaps5;
    const int32_t radius = mode == BlurCurrent3 ? 1 : 2;
    float rows[kGridCells];
    for (int32_t y = 0; y < kGridRows; ++y)
        for (int32_t x = 0; x < kGridColumns; ++x) {
            float v = 0.0f;
            for (int32_t k = -radius; k <= radius; ++k)
                v += taps[k + radius] * frame[y * kGridColumns + std::clamp(x + k, 0, kGridColumns - 1)];
            rows[y * kGridColumns + x] = v;
        }
    for (int32_t y = 0; y < kGridRows; ++y)
        for (int32_t x = 0; x < kGridColumns; ++x) {
            float v = 0.0f;
            for (int32_t k = -radius; k <= radius; ++k)
                v += taps[k + radius] * rows[std::clamp(y + k, 0, kGridRows - 1) * kGridColumns + x];
            out[y * kGridColumns + x] = v;
        }
}

float ShotToneResidual(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                       const Features& oldFeatures, const Features& newFeatures, int32_t first, int32_t end,
                       int32_t offset, int32_t blurMode, const float* reference, double* accumulator,
                       int32_t* counter, int32_t* groupSize, bool selfReference) {
    const int64_t oldCount = std::min<int64_t>(FingerprintFrameCount(current), oldFeatures.unusable.size());
    const int64_t newCount = std::min<int64_t>(FingerprintFrameCount(incoming), newFeatures.unusable.size());
    std::vector<int32_t> usable;
    for (int32_t f = std::max(first, 0); f < end && f < newCount; ++f) {
        const int64_t o = static_cast<int64_t>(f) - offset;
        if (o < 0 || o >= oldCount || oldFeatures.unusable[o] || newFeatures.unusable[f]) continue;
        usable.push_back(f);
    }
    const auto n = static_cast<int32_t>(usable.size());
    if (n < kMinUsableFrames) return -1.0f;
    const int32_t g = n >= kWholeGroups ? kGroupFrames : n;
    if (groupSize) *groupSize = g;

    const std::vector<int32_t> cells = MaskCellList(mask);
    const int32_t oldMode = blurMode == BlurCurrent3 || blurMode == BlurCurrent5 ? blurMode : BlurNone;
    const int32_t newMode = blurMode == BlurNew3 || blurMode == BlurNew5 ? blurMode - 2 : BlurNone;
    // Each pass smooths its frames again rather than keeping every smoothed
    // frame: a shot can run for an hour.
    float oldCells[kGridCells], newCells[kGridCells];
    const auto smoothPair = [&](int32_t k) {
        const int64_t f = usable[k], o = f - offset;
        SmoothFrameCells(current.frames.data() + o * kGridCells, oldMode, oldCells);
        SmoothFrameCells(incoming.frames.data() + f * kGridCells, newMode, newCells);
    };

    double count[kToneBins] = {}, sum[kToneBins] = {};
    for (int32_t k = 0; k < n; ++k) {
        smoothPair(k);
        for (int32_t cell : cells) {
            const int32_t b = ToneBin(oldCells[cell]);
            count[b] += 1.0;
            sum[b] += newCells[cell];
        }
    }
    float curve[kToneBins];
    if (!FitToneCurve(count, sum, curve)) return -1.0f;

    // Leaves frame k's residuals in place of its new cells.
    const auto residualFrame = [&](int32_t k) {
        smoothPair(k);
        for (int32_t cell : cells) newCells[cell] -= PredictCell(curve, oldCells[cell]);
    };
    float own[kGridCells] = {};
    if (selfReference) {
        double total[kGridCells] = {};
        for (int32_t k = 0; k < n; ++k) {
            residualFrame(k);
            for (int32_t cell : cells) total[cell] += newCells[cell];
        }
        for (int32_t cell : cells) own[cell] = static_cast<float>(total[cell] / n);
        reference = own;
    }

    const double cellCount = cells.empty() ? 1.0 : static_cast<double>(cells.size());
    std::vector<float> scores;
    float groupSum[kGridCells];
    for (int32_t start = 0; start + g <= n; start += g) {
        std::fill(groupSum, groupSum + kGridCells, 0.0f);
        for (int32_t k = start; k < start + g; ++k) {
            residualFrame(k);
            for (int32_t cell : cells) {
                const float r = newCells[cell];
                groupSum[cell] += r;
                if (accumulator) accumulator[cell] += r;
            }
            if (counter) ++*counter;
        }
        double total = 0.0;
        for (int32_t cell : cells) {
            const double d = groupSum[cell] / static_cast<float>(g) - (reference ? reference[cell] : 0.0f);
            total += d * d;
        }
        scores.push_back(static_cast<float>(total / cellCount));
    }
    return MedianOf(std::move(scores));
}

}  // namespace PictureConform::detail
