#include "library/Resampling.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <utility>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kMaxHalf = 256;
constexpr double kKaiserBeta = 10.06126;
constexpr double kPassEdgeFraction = 0.45;
constexpr double kMaxPassEdgeHz = 20000.0;
// Kaiser's length formula for 100 dB: (A - 8) / (2.285 x transition width).
constexpr double kAttenuationTerm = 92.0;
constexpr double kKaiserLengthFactor = 2.285;
constexpr int32_t kLanczosA = 8;
constexpr double kWeightFloor = 1e-12;

double Sinc(double x) {
    const double px = kPi * x;
    return std::abs(px) < 1e-12 ? 1.0 : std::sin(px) / px;
}

}  // namespace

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
        halfWidth =
            std::max(1.0, kAttenuationTerm / (transition * 2.0 * kPi / (double)a * kKaiserLengthFactor) * 0.5);
        beta = kKaiserBeta;
        cutoff = m * 0.5 / (double)a;
        half = (int32_t)std::min<double>(std::ceil(halfWidth) + 1.0, kMaxHalf);
    }
    taps = 2 * half;
    tabulated = den <= kMaxTabulatedPhases;
    if (tabulated) {
        phaseTaps.resize((size_t)den * taps);
        phaseSums.resize((size_t)den);
        for (int64_t i = 0; i < den; ++i) {
            double* row = &phaseTaps[(size_t)i * taps];
            Kernel((double)i / (double)den, row);
            phaseSums[(size_t)i] = std::accumulate(row, row + taps, 0.0);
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

float PolyphaseFilter::Sample(const float* input, int64_t firstInput, int64_t inputCount, int64_t n) const {
    const int64_t p = n * num;
    const int64_t base = p / den;
    const int64_t phase = p % den;
    double local[2 * kMaxHalf];
    const double* w;
    double total;
    if (tabulated) {
        w = &phaseTaps[(size_t)phase * taps];
        total = phaseSums[(size_t)phase];
    } else {
        Kernel((double)phase / (double)den, local);
        w = local;
        total = std::accumulate(local, local + taps, 0.0);
    }
    const int64_t first = base - half + 1;
    const int64_t lo = std::max<int64_t>(0, firstInput);
    const int64_t begin = std::max(first, lo);
    const int64_t end = std::min(first + taps, inputCount);
    double acc = 0.0;
    if (begin == first && end == first + taps) {
        const float* x = input + (first - firstInput);
        for (int32_t i = 0; i < taps; ++i) {
            acc += (double)x[i] * w[i];
        }
    } else {
        // Missing taps at either end of the input: renormalise over the rest.
        total = 0.0;
        for (int64_t j = begin; j < end; ++j) {
            const double wj = w[j - first];
            acc += (double)input[j - firstInput] * wj;
            total += wj;
        }
    }
    return total > kWeightFloor ? (float)(acc / total) : 0.0f;
}

void PolyphaseFilter::ProcessSpan(const float* input, int64_t firstInput, int64_t inputCount, int64_t from,
                                  int64_t to, float* out) const {
    for (int64_t n = from; n < to; ++n) {
        out[n - from] = Sample(input, firstInput, inputCount, n);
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
constexpr double kMaxVarispeedRatio = 4.0;
constexpr int64_t kMaxVarispeedTaps = 96;  // per side
constexpr double kMinWeightSum = 1e-12;
}  // namespace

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
    const bool polyphase = steps == KaiserSincTable::kStepsPerSample;
    const int64_t centre = table.Centre();
    const double reach = KaiserSincTable::kStepsPerSample * table.halfWidth;
    const int64_t validLo = std::max<int64_t>(bufferStart, 0);
    const int64_t validHi = std::min(bufferStart + bufferFrames, sourceLimit);
    const int32_t perPhase = table.tapsPerPhase;
    double weights[2 * kMaxVarispeedTaps];
    for (int64_t j = first; j < end; ++j) {
        const double p = (double)j * ratio;
        const double whole = std::floor(p);
        const int64_t base = (int64_t)whole - side + 1;
        const double z = (double)(1 - side) * steps - (p - whole) * steps;
        int64_t firstTap = -1;
        for (int64_t k = 0; k < 2 * side; ++k) {
            const double at = (double)k * steps + z;
            weights[k] = 0.0;
            if (at <= -reach || at >= reach) continue;
            if (firstTap < 0) firstTap = k;
            if (!polyphase) weights[k] = table.At(at + (double)centre);
        }
        if (polyphase && firstTap >= 0) {
            const double v = (double)firstTap * steps + z + (double)centre;
            const int64_t fv = (int64_t)std::floor(v);
            const int64_t row = fv & (KaiserSincTable::kStepsPerSample - 1);
            const int64_t column = fv >> 10;
            const double g = v - (double)fv;
            const double* r0 = table.phaseTable.data() + row * perPhase;
            const double* r1 = r0 + perPhase;
            for (int64_t t = 0; firstTap + t < 2 * side && t < perPhase - 1 - column; ++t) {
                const double w0 = r0[column + t];
                weights[firstTap + t] = w0 + (r1[column + t] - w0) * g;
            }
        }
        double sumL = 0.0, sumR = 0.0, sumW = 0.0;
        const int64_t kFrom = std::max<int64_t>(0, validLo - base);
        const int64_t kTo = std::min<int64_t>(2 * side, validHi - base);
        for (int64_t k = kFrom; k < kTo; ++k) {
            const double w = weights[k];
            const int64_t at = base + k - bufferStart;
            sumW += w;
            sumL += w * left[at];
            if (right) sumR += w * right[at];
        }
        const bool heard = sumW > kMinWeightSum;
        outLeft[j - first] = heard ? (float)(sumL / sumW) : 0.0f;
        if (outRight) outRight[j - first] = heard ? (float)(sumR / sumW) : 0.0f;
    }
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
