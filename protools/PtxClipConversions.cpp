/*
 * Turns linear gain factors and layer equaliser values into the units the clip gain line and clip
 * equaliser store. For a gain line, the clip's factor is multiplied into each curve point,
 * converted to dB, thinned, then moved from curve positions to samples counted from the placed
 * start. For the equaliser, usable bells and cuts are copied into a settings object that otherwise
 * keeps its defaults. The functions share no state and report no errors: input they cannot use
 * yields fewer points or an untouched band.
 */
#include "protools/PtxClipConversions.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {

constexpr int kLastCurvePoint = kEssenceCurvePoints - 1;
constexpr double kSilentFactor = 1e-7;
// Times are stored as u32, so the length is capped here before the last time is cast.
constexpr double kMaxGainLineTime = 4294967295.0;

// Clip equaliser defaults and the bands the two bells land in.
constexpr size_t kLowMidBand = 1;
constexpr size_t kHighMidBand = 2;
constexpr double kBandLimitOfRate = 0.45;
constexpr double kMinW = 1e-6;
constexpr double kMaxW = 3.1101767270538954;  // 0.99 pi
constexpr double kMinBellQ = 0.01;
constexpr double kQScale = 0.196;
constexpr double kQGainFloorDb = 0.5;
constexpr double kQGainPower = 0.31;

bool DiffersFromUnity(float g) { return std::fabs(g - 1.0f) > kUnityGainTolerance; }

bool EnvelopeActive(const EssenceCurve* envelope) {
    if (!envelope || !envelope->applies) return false;
    return std::any_of(envelope->points.begin(), envelope->points.end(), [](float p) { return DiffersFromUnity(p); });
}

using CurveDb = std::array<double, kEssenceCurvePoints>;

// Indexes kept by thinning the curve to within the tolerance, ascending.
std::vector<int> ThinCurve(const CurveDb& db) {
    // Splits spans at the point that strays most from the straight line between their ends, until
    // each span is within tolerance. The explicit stack replaces recursion; its order does not
    // affect the result, because kept points are collected by index afterwards.
    std::vector<bool> keep(kEssenceCurvePoints, false);
    keep[0] = keep[kLastCurvePoint] = true;
    std::vector<std::pair<int, int>> stack{{0, kLastCurvePoint}};
    while (!stack.empty()) {
        const auto [lo, hi] = stack.back();
        stack.pop_back();
        if (hi - lo < 2) continue;
        int best = -1;
        double bestDeviation = kGainLineToleranceDb;
        for (int k = lo + 1; k < hi; ++k) {
            const double t = double(k - lo) / double(hi - lo);
            const double d = db[(size_t)lo] * (1.0 - t) + db[(size_t)hi] * t;
            // Both sides are raised to the floor first, so inaudible differences cost no points:
            // -144 dB against -70 dB compares as -60 against -60, a deviation of 0.
            const double deviation =
                std::fabs(std::max(db[(size_t)k], kGainLineFloorDb) - std::max(d, kGainLineFloorDb));
            if (deviation > bestDeviation) {
                bestDeviation = deviation;
                best = k;
            }
        }
        if (best < 0) continue;
        keep[(size_t)best] = true;
        stack.push_back({lo, best});
        stack.push_back({best, hi});
    }
    std::vector<int> kept;
    for (int i = 0; i < kEssenceCurvePoints; ++i)
        if (keep[(size_t)i]) kept.push_back(i);
    return kept;
}

double LevelAt(const CurveDb& db, double x) {
    x = std::clamp(x, 0.0, double(kLastCurvePoint));
    // Capping j one below the last point keeps j + 1 inside the array when x is the last point
    // itself.
    const int j = std::min(int(x), kLastCurvePoint - 1);
    return db[(size_t)j] + (db[(size_t)j + 1] - db[(size_t)j]) * (x - j);
}

}  // namespace

double GainFactorToClipDb(double factor) {
    const double v = std::max(factor, 0.0);
    // The negated test also sends NaN to the minimum. A factor of 0.5 gives about -6.02 dB.
    if (!(v > kSilentFactor)) return Ptx::kMinClipGainDb;
    return std::clamp(20.0 * std::log10(v), double(Ptx::kMinClipGainDb), double(Ptx::kMaxClipGainDb));
}

std::vector<Ptx::ClipGainPoint> ClipGainPoints(float g, const EssenceCurve* envelope, int64_t fullLength, int64_t head,
                                               int64_t remaining) {
    std::vector<Ptx::ClipGainPoint> points;
    if (remaining <= 0) return points;
    // Without a varying curve the level is constant, so one point at 0 is enough, and none at
    // unity.
    if (!EnvelopeActive(envelope) || fullLength < 2) {
        if (DiffersFromUnity(g)) points.push_back({0, float(GainFactorToClipDb(g))});
        return points;
    }
    CurveDb db{};
    for (int i = 0; i < kEssenceCurvePoints; ++i)
        db[(size_t)i] = GainFactorToClipDb(std::max(double(g), 0.0) * std::max(double(envelope->points[(size_t)i]), 0.0));
    const std::vector<int> kept = ThinCurve(db);
    const double n = double(fullLength);
    const double last = std::min(double(remaining), kMaxGainLineTime) - 1.0;
    points.push_back({0, float(LevelAt(db, kLastCurvePoint * double(head) / n))});
    for (int i : kept) {
        const double t = n * i / kLastCurvePoint - double(head);
        // Curve points outside the placed part are dropped, since both ends get interpolated
        // levels. With fullLength 1000 and head 250, a point halfway along the curve lands at 500
        // - 250 = 250.
        if (!(t > 0 && t < last)) continue;
        const uint32_t time = uint32_t(std::round(t));
        // Rounding can make neighbouring points of a short clip coincide; requiring a later time
        // keeps the times strictly rising.
        if (time > points.back().time) points.push_back({time, float(db[(size_t)i])});
    }
    if (last > double(points.back().time))
        points.push_back({uint32_t(last), float(LevelAt(db, kLastCurvePoint * (double(head) + last) / n))});
    return points;
}

double ClipEqQ(double frequency, double gainDb, double q, double sampleRate) {
    // The limits keep w off 0, where sin(w) / w is undefined, and off pi, where s would reach 0
    // and be divided by.
    const double w = std::clamp(2.0 * std::numbers::pi * frequency / sampleRate, kMinW, kMaxW);
    const double bw = std::asinh(1.0 / (2.0 * std::max(q, kMinBellQ))) * 2.0 / std::numbers::ln2;
    const double s = std::sinh(bw * (std::sin(w) / w) * std::numbers::ln2 / 2.0);
    // At low frequencies 1 / (2s) comes back as q, so the gain term decides: q 1 at 6 dB gives
    // about 1 / (0.196 * 1.743) = 2.93.
    const double converted =
        (1.0 / (2.0 * s)) / (kQScale * std::pow(std::max(std::fabs(gainDb), kQGainFloorDb), kQGainPower));
    return double(float(converted));
}

Ptx::ClipEqSettings ClipEqFromLayer(const ChannelEQ& eq, int sampleRate) {
    Ptx::ClipEqSettings out;
    const double fs = double(std::max(sampleRate, 1));
    const double limit = kBandLimitOfRate * fs;
    std::vector<const EqBell*> taken;
    const int count = std::clamp(eq.bellCount, 0, 2);
    for (int i = 0; i < count; ++i) taken.push_back(&eq.bells[(size_t)i]);
    if (taken.size() == 2 && taken[0]->freq > taken[1]->freq) std::swap(taken[0], taken[1]);
    const size_t slots[2] = {kLowMidBand, kHighMidBand};
    for (size_t i = 0; i < taken.size(); ++i) {
        const EqBell& b = *taken[i];
        // A bell skipped here does not move the other one, because slots were assigned after
        // sorting. A lone bell goes to Low-Mid whatever its frequency. At 48000 Hz the limit is
        // 21600 Hz.
        if (!(b.gain != 0.0f && std::isfinite(b.gain) && b.freq > 0 && b.freq < limit && b.q > 0)) continue;
        Ptx::ClipEqBand& band = out.bands[slots[i]];
        band.gainDb = b.gain;
        band.frequency = b.freq;
        band.q = ClipEqQ(b.freq, b.gain, b.q, fs);
    }
    if (eq.lowCut > 0 && eq.lowCut < limit) {
        out.filter1On = true;
        out.filter1Frequency = eq.lowCut;
    }
    if (eq.highCut > 0 && eq.highCut < limit) {
        out.filter2On = true;
        out.filter2Frequency = eq.highCut;
    }
    return out;
}
