#include "library/Resampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>

#include "core/VectorClones.h"
#include "core/VectorLanes.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kMaxHalf = 256;
constexpr double kKaiserBeta = 10.06126;
constexpr double kPassEdgeFraction = 0.45;
constexpr double kMaxPassEdgeHz = 20000.0;
// Kaiser's length formula: (A - 8) / (2.285 x transition width).
constexpr double kAttenuationTerm = kPolyphaseStopBandDb - 8.0;
constexpr double kKaiserLengthFactor = 2.285;
constexpr int32_t kLanczosA = 8;
constexpr double kWeightFloor = 1e-12;

// Tables of weights start on a cache line, so a row's loads split no more
// lines than they must: they are allocated this many floats longer and
// start past the floats that reach the first line boundary.
constexpr size_t kRowAlignBytes = 64;
constexpr size_t kRowAlignFloats = kRowAlignBytes / sizeof(float);

int32_t RowAlignment(const float* data) {
    return (int32_t)((kRowAlignBytes - reinterpret_cast<uintptr_t>(data) % kRowAlignBytes) % kRowAlignBytes /
                     sizeof(float));
}

}  // namespace

double Sinc(double x) {
    const double px = kPi * x;
    return std::abs(px) < 1e-12 ? 1.0 : std::sin(px) / px;
}

double BesselI0(double x) {
    const double h = x * 0.5;
    double sum = 1.0;
    double term = 1.0;  // (h^k / k!)
    for (int k = 1; k <= 63; ++k) {
        term *= h / k;
        const double sq = term * term;
        sum += sq;
        if (sq < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

PolyphaseFilter::PolyphaseFilter(int32_t inputRate, int32_t outputRate) {
    const bool valid = inputRate > 0 && outputRate > 0;
    const int64_t a = valid ? inputRate : 1;
    const int64_t b = valid ? outputRate : 1;
    const int64_t g = std::gcd(a, b);
    num = a / g;
    den = b / g;
    downsampling = b < a;
    if (a == b) {
        cutoff = 0.5;
        halfWidth = kLanczosA;
        beta = 0.0;
        half = kLanczosA;
    } else {
        const double m = (double)std::min(a, b);
        const double edge = std::min(kPassEdgeFraction * m, kMaxPassEdgeHz);
        const double transition = m - 2.0 * edge;
        passEdgeHz = edge;
        stopEdgeHz = m - edge;
        halfWidth =
            std::max(1.0, kAttenuationTerm / (transition * 2.0 * kPi / (double)a * kKaiserLengthFactor) * 0.5);
        beta = kKaiserBeta;
        cutoff = m * 0.5 / (double)a;
        half = (int32_t)std::min<double>(std::ceil(halfWidth) + 1.0, kMaxHalf);
    }
    taps = 2 * half;
    stride = (taps + 7) / 8 * 8;
    tabulated = den <= kMaxTabulatedPhases;
    if (tabulated) {
        // Float weights: half the memory the loop walks, twice the lanes
        // per vector, rounding far below the filter's own stop band. Rows
        // run to whole lanes with zeros, so a window needs no tail.
        phaseTaps.assign((size_t)den * stride + kRowAlignFloats, 0.0f);
        phaseFirst = RowAlignment(phaseTaps.data());
        phaseSums.resize((size_t)den);
        phaseScales.resize((size_t)den);
        std::vector<double> row((size_t)taps);
        // Row i holds the phase of output i (and of every output den on):
        // consecutive outputs read consecutive rows.
        for (int64_t i = 0; i < den; ++i) {
            Kernel((double)(i * num % den) / (double)den, row.data());
            float* stored = &phaseTaps[(size_t)phaseFirst + (size_t)i * stride];
            double sum = 0.0;
            for (int32_t k = 0; k < taps; ++k) {
                stored[k] = (float)row[(size_t)k];
                sum += stored[k];
            }
            phaseSums[(size_t)i] = sum;
            phaseScales[(size_t)i] = sum > kWeightFloor ? 1.0 / sum : 0.0;
        }
    }
}

void PolyphaseFilter::Kernel(double fraction, double* weights) const {
    if (num == den) {
        for (int32_t i = 0; i < taps; ++i) {
            const double t = i - half + 1 - fraction;
            weights[i] = std::abs(t) < 1e-9 ? 1.0 : Sinc(t) * Sinc(t / kLanczosA);
        }
        return;
    }
    const double norm = 1.0 / BesselI0(beta);
    for (int32_t i = 0; i < taps; ++i) {
        const double t = i - half + 1 - fraction;
        if (std::abs(t) >= halfWidth) {
            weights[i] = 0.0;
            continue;
        }
        const double arg = 2.0 * kPi * cutoff * t;
        const double s = std::abs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
        const double r = t / halfWidth;
        weights[i] = s * BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) * norm;
    }
}

const PolyphaseFilter* GetResamplerTables(int32_t inputRate, int32_t outputRate) {
    static std::mutex mutex;
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<PolyphaseFilter>> filters;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = filters[{inputRate, outputRate}];
    if (!slot) {
        slot = std::make_unique<PolyphaseFilter>(inputRate, outputRate);
    }
    return slot.get();
}

void ResampleInPlace(std::vector<float>& samples, int32_t length, const PolyphaseFilter& filter) {
    std::vector<float> out((size_t)std::max(0, length));
    filter.ProcessSpan(samples.data(), 0, (int64_t)samples.size(), 0, (int64_t)out.size(), out.data());
    samples = std::move(out);
}

void ResampleInPlace(std::vector<float>& left, std::vector<float>& right, int32_t length,
                     const PolyphaseFilter& filter) {
    if (left.size() != right.size()) {
        ResampleInPlace(left, length, filter);
        ResampleInPlace(right, length, filter);
        return;
    }
    std::vector<float> outLeft((size_t)std::max(0, length)), outRight(outLeft.size());
    filter.ProcessSpanStereo(left.data(), right.data(), 0, (int64_t)left.size(), 0, (int64_t)outLeft.size(),
                             outLeft.data(), outRight.data());
    left = std::move(outLeft);
    right = std::move(outRight);
}

void ResampleBuffer(const std::vector<float>& input, const PolyphaseFilter* filter, int64_t headFrames,
                    int64_t bodyFrames, std::vector<float>& out) {
    const int64_t count = (int64_t)input.size();
    int64_t minimum = headFrames + bodyFrames;
    if (filter) {
        out.assign((size_t)std::max<int64_t>(0, count * filter->den / filter->num), 0.0f);
        filter->ProcessSpan(input.data(), 0, count, 0, (int64_t)out.size(), out.data());
        minimum = bodyFrames * filter->den / filter->num + headFrames * filter->den / filter->num + 1;
    } else {
        out = input;
    }
    if ((int64_t)out.size() < minimum) out.resize((size_t)minimum, 0.0f);
}

KaiserSincTable::KaiserSincTable() {
    const double norm = 1.0 / BesselI0(kBeta);
    const int32_t centre = (int32_t)std::ceil(halfWidth * kStepsPerSample);
    taps.assign((size_t)(2 * centre + 2), 0.0);
    for (size_t i = 0; i < taps.size(); ++i) {
        const double d = ((double)i - centre) / kStepsPerSample;
        if (std::abs(d) >= halfWidth) {
            continue;
        }
        const double r = d / halfWidth;
        taps[i] = Sinc(d) * BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) * norm;
    }
    const int32_t count = (int32_t)taps.size();
    tapsPerPhase = (count + kStepsPerSample - 1) / kStepsPerSample + 1;
    // Row 1024 lets every row 0..1023 interpolate towards the next one.
    phaseTable.assign((size_t)(kStepsPerSample + 1) * tapsPerPhase, 0.0);
    for (int32_t i = 0; i <= kStepsPerSample; ++i) {
        for (int32_t k = 0; k < tapsPerPhase; ++k) {
            const int64_t idx = (int64_t)i + (int64_t)kStepsPerSample * k;
            if (idx < count) {
                phaseTable[(size_t)i * tapsPerPhase + k] = taps[(size_t)idx];
            }
        }
    }
}

const KaiserSincTable& GetInterpolationTable() {
    static const KaiserSincTable table;
    return table;
}

namespace {
constexpr double kMinWeightSum = 1e-12;

int64_t FloorToInt(double x) {
    const int64_t i = (int64_t)x;
    return (double)i > x ? i - 1 : i;
}

// Sums run in lanes of four doubles, so that the additions do not wait on
// one another. Lane arithmetic is the same whatever the vector width, so
// every machine gets the same result. The helpers are always inlined, so
// the calling convention of a 32-byte vector never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Lanes __attribute__((vector_size(32)));
typedef float FloatLanes __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Lanes LoadLanes(const float* p) {
    FloatLanes v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Lanes);
}

[[gnu::always_inline]] inline Lanes LoadLanes(const double* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline double AddLanes(const Lanes& v) {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

double WeightSum(const double* w, int64_t n) {
    Lanes sum = {};
    int64_t t = 0;
    for (; t + 4 <= n; t += 4) sum += LoadLanes(w + t);
    double tail = 0.0;
    for (; t < n; ++t) tail += w[t];
    return AddLanes(sum) + tail;
}

// The tap weights of one output depend only on where it falls between two
// source frames. Ratios such as 1/2, 3/2 or 4 come back to the same few
// positions, so a handful of weight sets is kept and reused.
struct TapWeights {
    double fraction = -1.0;  // none yet
    int64_t kLo = 0;         // taps [kLo, kHi) lie inside the kernel
    int64_t kHi = 0;
    double sum = 0.0;  // of all weights in [kLo, kHi)
    double w[2 * kMaxVarispeedTaps];
};
constexpr int kWeightSets = 4;

void ComputeTapWeights(const KaiserSincTable& table, double fraction, int64_t side, double steps, TapWeights& out) {
    const double reach = KaiserSincTable::kStepsPerSample * table.halfWidth;
    const double perStep = 1.0 / steps;
    // Tap k sits at k * steps + z from the kernel's centre; only taps
    // strictly inside its reach count.
    const double z = ((double)(1 - side) - fraction) * steps;
    int64_t kLo = std::max<int64_t>(0, -FloorToInt((z + reach) * perStep));
    while (kLo < 2 * side && (double)kLo * steps + z <= -reach) ++kLo;
    while (kLo > 0 && (double)(kLo - 1) * steps + z > -reach) --kLo;
    int64_t kHi = std::min<int64_t>(2 * side, -FloorToInt((z - reach) * perStep));
    while (kHi > kLo && (double)(kHi - 1) * steps + z >= reach) --kHi;
    while (kHi < 2 * side && (double)kHi * steps + z < reach) ++kHi;
    out.fraction = fraction;
    out.kLo = kLo;
    out.kHi = kHi;
    const double centre = (double)table.Centre();
    if (steps == KaiserSincTable::kStepsPerSample) {
        // Up to ratio 1 consecutive taps are consecutive columns of one
        // polyphase row, interpolated towards the next row by one fraction.
        const double v = (double)kLo * steps + z + centre;
        const int64_t fv = FloorToInt(v);
        const int64_t column = fv >> 10;
        const double g = v - (double)fv;
        const int32_t perPhase = table.tapsPerPhase;
        const double* r0 =
            table.phaseTable.data() + (fv & (KaiserSincTable::kStepsPerSample - 1)) * perPhase + column;
        const double* r1 = r0 + perPhase;
        const int64_t columns = perPhase - 1 - column;
        for (int64_t t = 0; t < kHi - kLo; ++t) out.w[kLo + t] = t < columns ? r0[t] + (r1[t] - r0[t]) * g : 0.0;
    } else {
        // Above it the kernel is stretched by the ratio.
        const double* kernel = table.taps.data();
        for (int64_t k = kLo; k < kHi; ++k) {
            const double v = (double)k * steps + z + centre;
            const int64_t i = (int64_t)v;  // positive inside the kernel
            out.w[k] = kernel[i] + (kernel[i + 1] - kernel[i]) * (v - (double)i);
        }
    }
    out.sum = WeightSum(out.w + kLo, kHi - kLo);
}

// Weighted sums of taps [0, n); two sets of lanes, taking turns by four
// taps, halve the chain of dependent additions again.
template <bool kStereo>
[[gnu::always_inline]] inline void WeightedSums(const double* w, const float* left, const float* right, int64_t n,
                                                double& sumL, double& sumR) {
    Lanes l0 = {}, l1 = {}, r0 = {}, r1 = {};
    int64_t t = 0;
    for (; t + 8 <= n; t += 8) {
        const Lanes w0 = LoadLanes(w + t), w1 = LoadLanes(w + t + 4);
        l0 += w0 * LoadLanes(left + t);
        l1 += w1 * LoadLanes(left + t + 4);
        if constexpr (kStereo) {
            r0 += w0 * LoadLanes(right + t);
            r1 += w1 * LoadLanes(right + t + 4);
        }
    }
    if (t + 4 <= n) {
        const Lanes w0 = LoadLanes(w + t);
        l0 += w0 * LoadLanes(left + t);
        if constexpr (kStereo) r0 += w0 * LoadLanes(right + t);
        t += 4;
    }
    double tailL = 0.0, tailR = 0.0;
    for (; t < n; ++t) {
        tailL += w[t] * left[t];
        if constexpr (kStereo) tailR += w[t] * right[t];
    }
    sumL = AddLanes(l0 + l1) + tailL;
    sumR = AddLanes(r0 + r1) + tailR;
}

// Wider vectors where the processor has them (without fused multiply-adds,
// which would round differently).
TL_VECTOR_CLONES("avx2", "default") void StereoSums(const double* w, const float* left, const float* right,
                                                   int64_t n, double& sumL, double& sumR) {
    WeightedSums<true>(w, left, right, n, sumL, sumR);
}

TL_VECTOR_CLONES("avx2", "default") void MonoSums(const double* w, const float* left, int64_t n, double& sumL) {
    double unused;
    WeightedSums<false>(w, left, nullptr, n, sumL, unused);
}

// Weighted sums over the taps [0, n) of one output in 32-bit lanes, sixteen
// taps a step in two sets of lanes, then eight, then one by one; with kBlend
// the weights lie between two rows, at `g` of the way to the second. The
// lanes are the same whatever the vector width, so every machine adds alike.
typedef float Lanes16 __attribute__((vector_size(64)));

template <typename V>
[[gnu::always_inline]] inline V LoadVec(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline Lanes8 Fold16(const Lanes16& v) {
    return Lanes8{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]} +
           Lanes8{v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]};
}

// Sixteen lanes as two halves of eight: the same lane arithmetic, in the
// registers of processors without 64-byte vectors, where the compiler would
// otherwise pass a 64-byte vector through memory.
struct Lanes8Pair {
    Lanes8 lo, hi;
};

[[gnu::always_inline]] inline Lanes8Pair operator+(const Lanes8Pair& a, const Lanes8Pair& b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
[[gnu::always_inline]] inline Lanes8Pair operator-(const Lanes8Pair& a, const Lanes8Pair& b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
[[gnu::always_inline]] inline Lanes8Pair operator*(const Lanes8Pair& a, const Lanes8Pair& b) {
    return {a.lo * b.lo, a.hi * b.hi};
}
[[gnu::always_inline]] inline Lanes8Pair operator*(const Lanes8Pair& a, float g) {
    return {a.lo * g, a.hi * g};
}
[[gnu::always_inline]] inline Lanes8Pair& operator+=(Lanes8Pair& a, const Lanes8Pair& b) {
    a.lo += b.lo;
    a.hi += b.hi;
    return a;
}

template <>
[[gnu::always_inline]] inline Lanes8Pair LoadVec<Lanes8Pair>(const float* p) {
    return {LoadVec<Lanes8>(p), LoadVec<Lanes8>(p + 8)};
}

[[gnu::always_inline]] inline Lanes8 Fold16(const Lanes8Pair& v) {
    return v.lo + v.hi;
}

// With kBlend the weights lie `g` of the way from a row to the next: the
// row plus g times its stored difference to the next row.
template <typename V, bool kBlend>
[[gnu::always_inline]] inline V RowWeights(const float* r0, const float* d, float g, int64_t at) {
    if constexpr (kBlend) {
        return LoadVec<V>(r0 + at) + LoadVec<V>(d + at) * g;
    } else {
        return LoadVec<V>(r0 + at);
    }
}

// Two sums of eight lanes at once, each added as AddLanes8 adds it.
[[gnu::always_inline]] inline void AddLanes8Pair(const Lanes8& a, const Lanes8& b, float& sumA, float& sumB) {
    const Lanes8 s = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                     __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    const Lanes8 t = s + __builtin_shufflevector(s, s, 2, 3, 0, 1, 6, 7, 4, 5);
    sumA = t[0] + t[1];
    sumB = t[4] + t[5];
}

// The lanes of the weighted sums over the `n` weights of a row (whole lanes
// of eight, zero past the taps), sixteen a step in two sets of lanes, then
// sixteen, then eight, before their last fold; `d` is the row's difference
// to the next.
template <typename V16, bool kStereo, bool kBlend>
[[gnu::always_inline]] inline void RowLanes(const float* r0, const float* d, float g, const float* left,
                                            const float* right, int64_t n, Lanes8& sumL, Lanes8& sumR) {
    V16 l0 = {}, l1 = {}, q0 = {}, q1 = {};
    int64_t t = 0;
    for (; t + 32 <= n; t += 32) {
        const V16 w0 = RowWeights<V16, kBlend>(r0, d, g, t), w1 = RowWeights<V16, kBlend>(r0, d, g, t + 16);
        l0 += w0 * LoadVec<V16>(left + t);
        l1 += w1 * LoadVec<V16>(left + t + 16);
        if constexpr (kStereo) {
            q0 += w0 * LoadVec<V16>(right + t);
            q1 += w1 * LoadVec<V16>(right + t + 16);
        }
    }
    if (t + 16 <= n) {
        const V16 w0 = RowWeights<V16, kBlend>(r0, d, g, t);
        l0 += w0 * LoadVec<V16>(left + t);
        if constexpr (kStereo) q0 += w0 * LoadVec<V16>(right + t);
        t += 16;
    }
    Lanes8 l8 = Fold16(l0 + l1), q8 = {};
    if constexpr (kStereo) q8 = Fold16(q0 + q1);
    if (t + 8 <= n) {
        const Lanes8 w0 = RowWeights<Lanes8, kBlend>(r0, d, g, t);
        l8 += w0 * LoadVec<Lanes8>(left + t);
        if constexpr (kStereo) q8 += w0 * LoadVec<Lanes8>(right + t);
    }
    sumL = l8;
    sumR = q8;
}

// The same weighted sums, folded.
template <typename V16, bool kStereo, bool kBlend>
[[gnu::always_inline]] inline void RowSums(const float* r0, const float* d, float g, const float* left,
                                           const float* right, int64_t n, float& sumL, float& sumR) {
    Lanes8 l8, q8;
    RowLanes<V16, kStereo, kBlend>(r0, d, g, left, right, n, l8, q8);
    if constexpr (kStereo) {
        AddLanes8Pair(l8, q8, sumL, sumR);
    } else {
        sumL = AddLanes8(l8);
        sumR = 0.0f;
    }
}

// Eight sums of eight lanes at once, each added as AddLanes8 adds it: lane
// i of the result is the sum of v[i]. The shuffles only move lanes, so the
// additions, and so the roundings, are AddLanes8's.
[[gnu::always_inline]] inline Lanes8 AddLanes8x8(const Lanes8* v) {
    Lanes8 halves[4];  // the two halves of a vector added, two vectors a time
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        halves[i] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
                    __builtin_shufflevector(v[2 * i], v[2 * i + 1], 4, 5, 6, 7, 12, 13, 14, 15);
    Lanes8 pairs[2];  // then lanes two apart
#pragma GCC unroll 4
    for (int i = 0; i < 2; ++i)
        pairs[i] = __builtin_shufflevector(halves[2 * i], halves[2 * i + 1], 0, 1, 4, 5, 8, 9, 12, 13) +
                   __builtin_shufflevector(halves[2 * i], halves[2 * i + 1], 2, 3, 6, 7, 10, 11, 14, 15);
    return __builtin_shufflevector(pairs[0], pairs[1], 0, 2, 4, 6, 8, 10, 12, 14) +
           __builtin_shufflevector(pairs[0], pairs[1], 1, 3, 5, 7, 9, 11, 13, 15);
}

// Weighted sums of taps [0, n) of one channel: doubles in four sets of
// lanes taking turns by four taps, or floats in two sets of eight.
[[gnu::always_inline]] inline double WindowSum(const double* w, const float* x, int64_t n) {
    Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    int64_t t = 0;
    for (; t + 16 <= n; t += 16) {
        a0 += LoadLanes(w + t) * LoadLanes(x + t);
        a1 += LoadLanes(w + t + 4) * LoadLanes(x + t + 4);
        a2 += LoadLanes(w + t + 8) * LoadLanes(x + t + 8);
        a3 += LoadLanes(w + t + 12) * LoadLanes(x + t + 12);
    }
    for (; t + 4 <= n; t += 4) a0 += LoadLanes(w + t) * LoadLanes(x + t);
    double tail = 0.0;
    for (; t < n; ++t) tail += w[t] * x[t];
    return AddLanes((a0 + a1) + (a2 + a3)) + tail;
}

[[gnu::always_inline]] inline double WindowSum(const float* w, const float* x, int64_t n) {
    Lanes8 a0 = {}, a1 = {};
    int64_t t = 0;
    for (; t + 16 <= n; t += 16) {
        a0 += LoadVec<Lanes8>(w + t) * LoadVec<Lanes8>(x + t);
        a1 += LoadVec<Lanes8>(w + t + 8) * LoadVec<Lanes8>(x + t + 8);
    }
    if (t + 8 <= n) {
        a0 += LoadVec<Lanes8>(w + t) * LoadVec<Lanes8>(x + t);
        t += 8;
    }
    float tail = 0.0f;
    for (; t < n; ++t) tail += w[t] * x[t];
    return (double)(AddLanes8(a0 + a1) + tail);
}

// One output: the window's weighted sum over the weights' sum, renormalised
// over the taps that remain where the input ends.
template <typename W>
[[gnu::always_inline]] inline float WindowOutput(const W* w, double total, const float* input, int64_t firstInput,
                                                 int64_t lo, int64_t inputCount, int64_t first, int64_t taps) {
    const int64_t begin = std::max(first, lo);
    const int64_t end = std::min(first + taps, inputCount);
    double acc = 0.0;
    if (begin == first && end == first + taps) {
        acc = WindowSum(w, input + (first - firstInput), taps);
    } else {
        total = 0.0;
        for (int64_t j = begin; j < end; ++j) {
            const double wj = w[j - first];
            acc += (double)input[j - firstInput] * wj;
            total += wj;
        }
    }
    return total > kWeightFloor ? (float)(acc / total) : 0.0f;
}

// Outputs read at once, their lanes side by side: the sums of one output add
// exactly as they would alone, and only the last folds are shared.
constexpr int64_t kOutputsAtOnce = 4;

// Where output n reads: base + phase / den of the input, and the row of
// its weights; stepped by num / den rather than divided out for every output.
struct PolyphaseCursor {
    int64_t base, phase, row;
};

[[gnu::always_inline]] inline void StepCursor(const PolyphaseFilter& f, int64_t step, int64_t stepPhase,
                                              PolyphaseCursor& c) {
    c.base += step;
    c.phase += stepPhase;
    ++c.row;
    if (c.phase >= f.den) {
        c.phase -= f.den;
        ++c.base;
    }
    if (c.row == f.den) c.row = 0;
}

// Outputs [from, to) of a rate pair's filter over one channel or two (each
// channel as it would be alone); a full window sums in the lanes above, so
// every machine adds alike. Tabulated outputs whose windows all lie on the
// input go four at a time, each adding exactly as it would alone.
template <typename V16, bool kStereo, int64_t kStride>
[[gnu::always_inline]] inline void PolyphaseOutputsOf(const PolyphaseFilter& f, const float* input,
                                                      const float* second, int64_t firstInput, int64_t inputCount,
                                                      int64_t from, int64_t to, float* out, float* secondOut) {
    const int64_t taps = f.taps, stride = kStride ? kStride : f.stride;
    const int64_t lo = std::max<int64_t>(0, firstInput);
    double local[2 * kMaxHalf];
    const int64_t step = f.num / f.den, stepPhase = f.num % f.den;
    PolyphaseCursor c{from * f.num / f.den, from * f.num % f.den, from % f.den};
    for (int64_t n = from; n < to; ++n, StepCursor(f, step, stepPhase, c)) {
        if (f.tabulated && n + kOutputsAtOnce <= to) {
            PolyphaseCursor at[kOutputsAtOnce];
            at[0] = c;
#pragma GCC unroll 4
            for (int64_t i = 1; i < kOutputsAtOnce; ++i) {
                at[i] = at[i - 1];
                StepCursor(f, step, stepPhase, at[i]);
            }
            // The zeros past the taps read input too, so it must be there;
            // the windows move forward, so the first and last bound the rest.
            if (at[0].base - f.half + 1 >= lo && at[kOutputsAtOnce - 1].base - f.half + 1 + stride <= inputCount) {
                Lanes8 lanes[2 * kOutputsAtOnce];
#pragma GCC unroll 4
                for (int64_t i = 0; i < kOutputsAtOnce; ++i) {
                    const int64_t first = at[i].base - f.half + 1;
                    RowLanes<V16, kStereo, false>(&f.phaseTaps[(size_t)f.phaseFirst + (size_t)at[i].row * stride], nullptr, 0.0f,
                                                  input + (first - firstInput),
                                                  kStereo ? second + (first - firstInput) : nullptr, stride,
                                                  lanes[i], lanes[kOutputsAtOnce + i]);
                }
                const Lanes8 sums = AddLanes8x8(lanes);  // the first channel of each output, then the second
#pragma GCC unroll 4
                for (int64_t i = 0; i < kOutputsAtOnce; ++i) {
                    const double scale = f.phaseScales[(size_t)at[i].row];
                    out[n - from + i] = (float)((double)sums[i] * scale);
                    if constexpr (kStereo) secondOut[n - from + i] = (float)((double)sums[kOutputsAtOnce + i] * scale);
                }
                // The loop steps past the last of them.
                n += kOutputsAtOnce - 1;
                c = at[kOutputsAtOnce - 1];
                continue;
            }
        }
        const int64_t first = c.base - f.half + 1;
        if (f.tabulated) {
            const float* w = &f.phaseTaps[(size_t)f.phaseFirst + (size_t)c.row * stride];
            if (first >= lo && first + stride <= inputCount) {
                float x = 0.0f, y = 0.0f;
                RowSums<V16, kStereo, false>(w, nullptr, 0.0f, input + (first - firstInput),
                                             kStereo ? second + (first - firstInput) : nullptr, stride, x, y);
                const double scale = f.phaseScales[(size_t)c.row];
                out[n - from] = (float)((double)x * scale);
                if constexpr (kStereo) secondOut[n - from] = (float)((double)y * scale);
            } else {
                const double sum = f.phaseSums[(size_t)c.row];
                out[n - from] = WindowOutput(w, sum, input, firstInput, lo, inputCount, first, taps);
                if constexpr (kStereo)
                    secondOut[n - from] = WindowOutput(w, sum, second, firstInput, lo, inputCount, first, taps);
            }
        } else {
            f.Kernel((double)c.phase / (double)f.den, local);
            const double sum = std::accumulate(local, local + taps, 0.0);
            out[n - from] = WindowOutput(local, sum, input, firstInput, lo, inputCount, first, taps);
            if constexpr (kStereo)
                secondOut[n - from] = WindowOutput(local, sum, second, firstInput, lo, inputCount, first, taps);
        }
    }
}

// The filters of the rate pairs between 32 and 96 kHz have rows of these
// lengths, which unroll into straight code the four outputs interleave.
template <typename V16, bool kStereo>
[[gnu::always_inline]] inline void PolyphaseOutputs(const PolyphaseFilter& f, const float* input,
                                                    const float* second, int64_t firstInput, int64_t inputCount,
                                                    int64_t from, int64_t to, float* out, float* secondOut) {
    switch (f.stride) {
        case 72:
            return PolyphaseOutputsOf<V16, kStereo, 72>(f, input, second, firstInput, inputCount, from, to, out,
                                                        secondOut);
        case 80:
            return PolyphaseOutputsOf<V16, kStereo, 80>(f, input, second, firstInput, inputCount, from, to, out,
                                                        secondOut);
        default:
            return PolyphaseOutputsOf<V16, kStereo, 0>(f, input, second, firstInput, inputCount, from, to, out,
                                                       secondOut);
    }
}

// One channel, or two when `second` is given.
#define TL_POLYPHASE_SPAN(V16)                                                                                    \
    if (second)                                                                                                   \
        PolyphaseOutputs<V16, true>(f, input, second, firstInput, inputCount, from, to, out, secondOut);          \
    else                                                                                                          \
        PolyphaseOutputs<V16, false>(f, input, nullptr, firstInput, inputCount, from, to, out, nullptr);
#ifdef TL_VECTOR_CLONES_OFF
void PolyphaseSpan(const PolyphaseFilter& f, const float* input, const float* second, int64_t firstInput,
                   int64_t inputCount, int64_t from, int64_t to, float* out, float* secondOut) {
    TL_POLYPHASE_SPAN(Lanes8Pair)
}
#else
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void PolyphaseSpan(
    const PolyphaseFilter& f, const float* input, const float* second, int64_t firstInput, int64_t inputCount,
    int64_t from, int64_t to, float* out, float* secondOut) {
    TL_POLYPHASE_SPAN(Lanes16)
}
__attribute__((target("avx2"), optimize("fp-contract=off"))) void PolyphaseSpan(
    const PolyphaseFilter& f, const float* input, const float* second, int64_t firstInput, int64_t inputCount,
    int64_t from, int64_t to, float* out, float* secondOut) {
    TL_POLYPHASE_SPAN(Lanes8Pair)
}
__attribute__((target("default"), optimize("fp-contract=off"))) void PolyphaseSpan(
    const PolyphaseFilter& f, const float* input, const float* second, int64_t firstInput, int64_t inputCount,
    int64_t from, int64_t to, float* out, float* secondOut) {
    TL_POLYPHASE_SPAN(Lanes8Pair)
}
#endif
#undef TL_POLYPHASE_SPAN

// Names the clone the loader chose for the functions above: one more
// function cloned for the same processors, each clone naming itself.
#ifdef TL_VECTOR_CLONES_OFF
const char* ChosenCloneName() { return "default"; }
#else
__attribute__((target("default"))) const char* ChosenCloneName() { return "default"; }
__attribute__((target("avx2"))) const char* ChosenCloneName() { return "avx2"; }
__attribute__((target("avx512f"))) const char* ChosenCloneName() { return "avx512f"; }
#endif

struct RowsJob {
    const VarispeedRows* table;
    double ratio;
    const float* left;
    const float* right;
    int64_t bufferStart, validLo, validHi, first, end;
    float* outLeft;
    float* outRight;
};

// Where output j falls in the table: its first source frame, its row and
// how far it lies towards the next.
struct RowPlace {
    int64_t base, row;
    double g;
};

[[gnu::always_inline]] inline RowPlace PlaceOutput(const RowsJob& job, int64_t j, int64_t side) {
    const double p = (double)j * job.ratio;
    const int64_t whole = FloorToInt(p);
    const double x = (p - (double)whole) * KaiserSincTable::kStepsPerSample;
    const int64_t row = (int64_t)x;
    return {whole - side + 1, row, x - (double)row};
}

// One output, alone: through the vector lanes when its whole row lies on
// valid frames, else tap by tap over the valid ones.
template <typename V16, bool kStereo>
[[gnu::always_inline]] inline void ResampleRowOutput(const RowsJob& job, int64_t j, const RowPlace& at,
                                                     int64_t taps, int64_t stride) {
    const VarispeedRows& t = *job.table;
    const double* inverses = t.inverses.data();
    const int64_t base = at.base, row = at.row;
    const double g = at.g;
    const float* r0 = t.rows.data() + t.first + row * 2 * stride;
    const float* d = r0 + stride;
    const int64_t kFrom = std::max<int64_t>(0, job.validLo - base);
    const int64_t kTo = std::min(taps, job.validHi - base);
    // The zeros past the taps read input too, so it must be there.
    if (kFrom == 0 && base + stride <= job.validHi) {
        const float* l = job.left + (base - job.bufferStart);
        const float* r = kStereo ? job.right + (base - job.bufferStart) : nullptr;
        float fl, fr;
        // A row's weights sum to nearly 1 and barely change from row to row,
        // so the reciprocal of the blended sum is the blend of the rows'
        // reciprocals to far below float precision.
        double scale;
        if (g == 0.0) {
            RowSums<V16, kStereo, false>(r0, d, 0.0f, l, r, stride, fl, fr);
            scale = inverses[row];
        } else {
            RowSums<V16, kStereo, true>(r0, d, (float)g, l, r, stride, fl, fr);
            scale = inverses[row] + (inverses[row + 1] - inverses[row]) * g;
        }
        job.outLeft[j - job.first] = (float)(fl * scale);
        if (job.outRight) job.outRight[j - job.first] = kStereo ? (float)(fr * scale) : 0.0f;
        return;
    }
    double sumL = 0.0, sumR = 0.0, sumW = 0.0;
    for (int64_t k = kFrom; k < kTo; ++k) {
        const double w = (double)(r0[k] + d[k] * (float)g);
        const int64_t at = base + k - job.bufferStart;
        sumL += w * job.left[at];
        if constexpr (kStereo) sumR += w * job.right[at];
        sumW += w;
    }
    const double scale = sumW > kMinWeightSum ? 1.0 / sumW : 0.0;
    job.outLeft[j - job.first] = (float)(sumL * scale);
    if (job.outRight) job.outRight[j - job.first] = kStereo ? (float)(sumR * scale) : 0.0f;
}

// Each output blends the two table rows around its fraction; outputs whose
// rows reach past the valid frames sum the weights they used.
template <typename V16, bool kStereo, int64_t kStride>
[[gnu::always_inline]] inline void ResampleRowsOf(const RowsJob& job) {
    const VarispeedRows& t = *job.table;
    const int64_t side = t.side, taps = t.taps, stride = kStride ? kStride : t.stride;
    const float* rows = t.rows.data() + t.first;
    const double* inverses = t.inverses.data();
    const int32_t* impulses = t.impulses.data();
    for (int64_t j = job.first; j < job.end;) {
        RowPlace at[kOutputsAtOnce];
        at[0] = PlaceOutput(job, j, side);
        // Together when all their rows lie on valid frames: the windows move
        // forward, so the first and last bound the rest.
        if (j + kOutputsAtOnce <= job.end) {
#pragma GCC unroll 4
            for (int64_t i = 1; i < kOutputsAtOnce; ++i) at[i] = PlaceOutput(job, j + i, side);
            if (at[0].base >= job.validLo && at[kOutputsAtOnce - 1].base + stride <= job.validHi) {
                Lanes8 lanes[2 * kOutputsAtOnce];
                double scales[kOutputsAtOnce];
#pragma GCC unroll 4
                for (int64_t i = 0; i < kOutputsAtOnce; ++i) {
                    const float* r0 = rows + at[i].row * 2 * stride;
                    const float* l = job.left + (at[i].base - job.bufferStart);
                    const float* r = kStereo ? job.right + (at[i].base - job.bufferStart) : nullptr;
                    const double g = at[i].g;
                    if (g == 0.0 && impulses[at[i].row] >= 0) {
                        // The row's sums with every other weight 0 (an octave
                        // down, every other output): the same bits for less.
                        const int32_t c = impulses[at[i].row];
                        Lanes8 one = {}, two = {};
                        one[0] = l[c];
                        if constexpr (kStereo) two[0] = r[c];
                        lanes[i] = one;
                        lanes[kOutputsAtOnce + i] = two;
                        scales[i] = inverses[at[i].row];
                    } else if (g == 0.0) {
                        RowLanes<V16, kStereo, false>(r0, nullptr, 0.0f, l, r, stride, lanes[i],
                                                      lanes[kOutputsAtOnce + i]);
                        scales[i] = inverses[at[i].row];
                    } else {
                        RowLanes<V16, kStereo, true>(r0, r0 + stride, (float)g, l, r, stride, lanes[i],
                                                     lanes[kOutputsAtOnce + i]);
                        scales[i] = inverses[at[i].row] + (inverses[at[i].row + 1] - inverses[at[i].row]) * g;
                    }
                }
                const Lanes8 sums = AddLanes8x8(lanes);  // left of each output, then right
                float* outL = job.outLeft + (j - job.first);
#pragma GCC unroll 4
                for (int64_t i = 0; i < kOutputsAtOnce; ++i) outL[i] = (float)((double)sums[i] * scales[i]);
                if (job.outRight) {
                    float* outR = job.outRight + (j - job.first);
#pragma GCC unroll 4
                    for (int64_t i = 0; i < kOutputsAtOnce; ++i)
                        outR[i] = kStereo ? (float)((double)sums[kOutputsAtOnce + i] * scales[i]) : 0.0f;
                }
                j += kOutputsAtOnce;
                continue;
            }
        }
        ResampleRowOutput<V16, kStereo>(job, j, at[0], taps, stride);
        ++j;
    }
}

// Rows of a length known here unroll into straight code the four outputs
// interleave: those of ratios up to an octave above 1, the common ones.
template <typename V16, bool kStereo>
[[gnu::always_inline]] inline void ResampleRows(const RowsJob& job) {
    switch (job.table->stride) {
        case 40: return ResampleRowsOf<V16, kStereo, 40>(job);
        case 48: return ResampleRowsOf<V16, kStereo, 48>(job);
        case 56: return ResampleRowsOf<V16, kStereo, 56>(job);
        case 64: return ResampleRowsOf<V16, kStereo, 64>(job);
        case 72: return ResampleRowsOf<V16, kStereo, 72>(job);
        case 80: return ResampleRowsOf<V16, kStereo, 80>(job);
        default: return ResampleRowsOf<V16, kStereo, 0>(job);
    }
}

// Wider vectors where the processor has them, never with fused
// multiply-adds, so every machine rounds alike: one 64-byte vector per
// sixteen lanes with AVX-512, two halves elsewhere.
#ifdef TL_VECTOR_CLONES_OFF
void ResampleRowsStereo(const RowsJob& job) {
    ResampleRows<Lanes8Pair, true>(job);
}
void ResampleRowsMono(const RowsJob& job) {
    ResampleRows<Lanes8Pair, false>(job);
}
#else
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void ResampleRowsStereo(const RowsJob& job) {
    ResampleRows<Lanes16, true>(job);
}
__attribute__((target("avx2"), optimize("fp-contract=off"))) void ResampleRowsStereo(const RowsJob& job) {
    ResampleRows<Lanes8Pair, true>(job);
}
__attribute__((target("default"), optimize("fp-contract=off"))) void ResampleRowsStereo(const RowsJob& job) {
    ResampleRows<Lanes8Pair, true>(job);
}
__attribute__((target("avx512f"), optimize("fp-contract=off"))) void ResampleRowsMono(const RowsJob& job) {
    ResampleRows<Lanes16, false>(job);
}
__attribute__((target("avx2"), optimize("fp-contract=off"))) void ResampleRowsMono(const RowsJob& job) {
    ResampleRows<Lanes8Pair, false>(job);
}
__attribute__((target("default"), optimize("fp-contract=off"))) void ResampleRowsMono(const RowsJob& job) {
    ResampleRows<Lanes8Pair, false>(job);
}
#endif

void FillVarispeedRows(VarispeedRows& out, double ratio) {
    const KaiserSincTable& table = GetInterpolationTable();
    const double a = std::max(ratio, 1.0);
    out.ratio = a;
    out.side = (int32_t)std::ceil(a * table.halfWidth);
    out.taps = 2 * out.side;
    out.stride = (out.taps + 7) / 8 * 8;
    const int32_t rowCount = KaiserSincTable::kStepsPerSample + 1;
    std::vector<float> plain((size_t)rowCount * out.stride, 0.0f);
    out.inverses.assign((size_t)rowCount, 0.0);
    out.impulses.assign((size_t)rowCount, -1);
    const double steps = KaiserSincTable::kStepsPerSample / a;
    TapWeights weights;
    for (int32_t r = 0; r < rowCount; ++r) {
        ComputeTapWeights(table, (double)r / KaiserSincTable::kStepsPerSample, out.side, steps, weights);
        float* row = &plain[(size_t)r * out.stride];
        double sum = 0.0;
        int64_t nonZero = 0, last = -1;
        for (int64_t k = weights.kLo; k < weights.kHi; ++k) {
            // The sinc's zero crossings come out a rounding away from 0;
            // held at 0, a row on a whole source frame reads that frame alone.
            row[k] = std::fabs(weights.w[k]) < kWeightFloor ? 0.0f : (float)weights.w[k];
            sum += row[k];
            if (row[k] != 0.0f) ++nonZero, last = k;
        }
        out.inverses[(size_t)r] = sum > kMinWeightSum ? 1.0 / sum : 0.0;
        if (nonZero == 1 && row[last] == 1.0f) out.impulses[(size_t)r] = (int32_t)last;
    }
    // Each row beside its difference to the next: an output reads one run
    // of memory, and the difference is the one a blend would take.
    out.rows.assign((size_t)KaiserSincTable::kStepsPerSample * 2 * out.stride + kRowAlignFloats, 0.0f);
    out.first = RowAlignment(out.rows.data());
    for (int32_t r = 0; r < KaiserSincTable::kStepsPerSample; ++r) {
        const float* r0 = &plain[(size_t)r * out.stride];
        const float* r1 = r0 + out.stride;
        float* row = &out.rows[(size_t)out.first + (size_t)r * 2 * out.stride];
        for (int32_t k = 0; k < out.stride; ++k) {
            row[k] = r0[k];
            row[out.stride + k] = r1[k] - r0[k];
        }
    }
}

struct VarispeedRegistry {
    std::mutex building;
    std::atomic<const VarispeedRows*> tables[kMaxVarispeedTables] = {};
    std::atomic<int> count{0};
};
constinit VarispeedRegistry gVarispeed;

const VarispeedRows& SharedVarispeedRows() {
    static const VarispeedRows rows = [] {
        VarispeedRows r;
        FillVarispeedRows(r, 1.0);
        return r;
    }();
    return rows;
}

}  // namespace

bool PrepareVarispeedTable(double ratio) {
    if (!(ratio > 1.0 && ratio <= kMaxVarispeedRatio)) return false;
    std::lock_guard<std::mutex> lock(gVarispeed.building);
    if (FindVarispeedTable(ratio)) return true;
    const int n = gVarispeed.count.load(std::memory_order_relaxed);
    if (n >= kMaxVarispeedTables) return false;
    auto* rows = new VarispeedRows;  // kept for the process: the audio thread may read it at any time
    FillVarispeedRows(*rows, ratio);
    gVarispeed.tables[n].store(rows, std::memory_order_release);
    gVarispeed.count.store(n + 1, std::memory_order_release);
    return true;
}

const VarispeedRows* FindVarispeedTable(double ratio) {
    if (ratio <= 1.0) return ratio > 0.0 ? &SharedVarispeedRows() : nullptr;
    const int n = gVarispeed.count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        const VarispeedRows* rows = gVarispeed.tables[i].load(std::memory_order_acquire);
        if (rows->ratio == ratio) return rows;
    }
    return nullptr;
}

void ResampleWindowedSinc(double ratio, int64_t sourceLimit, const float* left, const float* right,
                          int64_t bufferStart, int64_t bufferFrames, int64_t first, int64_t end, float* outLeft,
                          float* outRight) {
    const int64_t count = std::max<int64_t>(0, end - first);
    const KaiserSincTable& table = GetInterpolationTable();
    const double a = std::max(ratio, 1.0);
    const int64_t side = (int64_t)std::ceil(a * table.halfWidth);
    if (!(ratio > 0.0 && ratio <= kMaxVarispeedRatio) || side > kMaxVarispeedTaps) {
        std::fill(outLeft, outLeft + count, 0.0f);
        if (outRight) std::fill(outRight, outRight + count, 0.0f);
        return;
    }
    const double steps = KaiserSincTable::kStepsPerSample / a;
    const int64_t validLo = std::max<int64_t>(bufferStart, 0);
    const int64_t validHi = std::min(bufferStart + bufferFrames, sourceLimit);
    const bool stereo = right && outRight;
    if (const VarispeedRows* rows = FindVarispeedTable(ratio)) {
        const RowsJob job{rows, ratio, left, right, bufferStart, validLo, validHi, first, end, outLeft, outRight};
        if (stereo) ResampleRowsStereo(job);
        else ResampleRowsMono(job);
        return;
    }
    TapWeights sets[kWeightSets];
    int nextSet = 0;
    for (int64_t j = first; j < end; ++j) {
        const double p = (double)j * ratio;
        const int64_t whole = FloorToInt(p);
        const int64_t base = whole - side + 1;
        const double fraction = p - (double)whole;
        TapWeights* weights = nullptr;
        for (TapWeights& set : sets) {
            if (set.fraction == fraction) weights = &set;
        }
        if (!weights) {
            weights = &sets[nextSet];
            nextSet = (nextSet + 1) % kWeightSets;
            ComputeTapWeights(table, fraction, side, steps, *weights);
        }
        const int64_t kFrom = std::max(weights->kLo, validLo - base);
        const int64_t kTo = std::min(weights->kHi, validHi - base);
        double sumL = 0.0, sumR = 0.0, sumW = 0.0;
        if (kFrom < kTo) {
            const float* l = left + (base + kFrom - bufferStart);
            const double* w = weights->w + kFrom;
            if (stereo) StereoSums(w, l, right + (base + kFrom - bufferStart), kTo - kFrom, sumL, sumR);
            else MonoSums(w, l, kTo - kFrom, sumL);
            sumW = kFrom == weights->kLo && kTo == weights->kHi ? weights->sum : WeightSum(w, kTo - kFrom);
        }
        const double scale = sumW > kMinWeightSum ? 1.0 / sumW : 0.0;
        outLeft[j - first] = (float)(sumL * scale);
        if (outRight) outRight[j - first] = (float)(sumR * scale);
    }
}

float PolyphaseFilter::Sample(const float* input, int64_t firstInput, int64_t inputCount, int64_t n) const {
    float out;
    PolyphaseSpan(*this, input, nullptr, firstInput, inputCount, n, n + 1, &out, nullptr);
    return out;
}

void PolyphaseFilter::ProcessSpan(const float* input, int64_t firstInput, int64_t inputCount, int64_t from,
                                  int64_t to, float* out) const {
    if (from < to) PolyphaseSpan(*this, input, nullptr, firstInput, inputCount, from, to, out, nullptr);
}

void PolyphaseFilter::ProcessSpanStereo(const float* left, const float* right, int64_t firstInput,
                                        int64_t inputCount, int64_t from, int64_t to, float* outLeft,
                                        float* outRight) const {
    if (from < to) PolyphaseSpan(*this, left, right, firstInput, inputCount, from, to, outLeft, outRight);
}

const char* ResamplerCodePath() {
    return ChosenCloneName();
}

void SourceSpanForOutput(double ratio, int64_t sourceLimit, int64_t from, int64_t to, int64_t& first, int64_t& last) {
    const int64_t side = (int64_t)std::ceil(std::max(ratio, 1.0) * GetInterpolationTable().halfWidth);
    first = std::max<int64_t>(0, (int64_t)((double)from * ratio) - side + 1);
    last = std::min(sourceLimit, (int64_t)((double)(to - 1) * ratio) + side + 1);
    if (last < first) last = first;
}

const float* GetLanczosTable() {
    struct alignas(32) Table {
        float v[kLanczosTableEntries];
    };
    static const Table table = [] {
        Table t{};
        constexpr int32_t a = 6;
        for (int32_t j = 0; j + 1 < kLanczosTableEntries; ++j) {
            const double x = (double)j / kLanczosStepsPerSample;
            t.v[j] = j == 0 ? 1.0f : (float)(Sinc(x) * Sinc(x / a));
        }
        return t;  // the last entry stays 0
    }();
    return table.v;
}
