// The normalised cross-correlation of a query with every window of a long
// reference, computed over overlapping blocks of the reference (overlap-save)
// so the transforms, running sums and values held stay bounded however long
// the reference is; and the waveform search built on it.
#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>

#include "conform/reconform/AudioComparison.h"

namespace Reconform {

namespace {

constexpr int64_t kMinCorrelationQuery = 64;
constexpr int64_t kMaxCorrelationSpan = 268435456;  // query plus reference
constexpr double kFlatEnergy = 1e-20;
constexpr int64_t kMaxWaveformQuery = 480000;
constexpr int64_t kMinWaveformQuery = 2048;
constexpr int64_t kSideGap = 96;  // lags either side of a peak that belong to it
constexpr double kAcceptPeak = 0.5;
constexpr double kAcceptMargin = 0.15;
constexpr float kInt32ToUnit = 1.0f / 2147483648.0f;

struct FftrPlan {
    kiss_fftr_cfg cfg = nullptr;
    FftrPlan(int n, bool inverse) : cfg(kiss_fftr_alloc(n, inverse ? 1 : 0, nullptr, nullptr)) {}
    ~FftrPlan() { kiss_fftr_free(cfg); }
    FftrPlan(const FftrPlan&) = delete;
    FftrPlan& operator=(const FftrPlan&) = delete;
};

// Copies reference samples [from, from + count) into out as floats.
using ReferenceFill = std::function<void(int64_t from, int64_t count, float* out)>;
// Receives the values of lags [firstLag, firstLag + count) of one query.
using LagVisitor = std::function<void(size_t query, int64_t firstLag, const double* values, int64_t count)>;

// Correlates each query (all of one length) with the reference of length L,
// handing the values to visit block by block in ascending lag order. A query
// of no variance gets no values. False when nothing can be correlated, also
// when memory runs out part way: values already handed out then count for
// nothing.
bool CorrelateInBlocksOrThrow(const std::vector<const std::vector<float>*>& queries, int64_t L, const ReferenceFill& fill,
                       int64_t blockLags, const LagVisitor& visit) {
    if (queries.empty()) return false;
    const int64_t n = int64_t(queries.front()->size());
    if (n < kMinCorrelationQuery || L < n || n + L > kMaxCorrelationSpan) return false;
    const int64_t totalLags = L - n + 1;
    const int64_t wantedLags = std::clamp<int64_t>(blockLags, 1, totalLags);
    const int N = kiss_fftr_next_fast_size_real(int(n + wantedLags - 1));
    const int64_t lagsPerBlock = N - n + 1;
    const size_t bins = size_t(N / 2 + 1);

    FftrPlan forward(N, false), inverse(N, true);
    if (!forward.cfg || !inverse.cfg) return false;
    std::vector<float> buffer(static_cast<size_t>(N));

    // Each query's mean-free transform, conjugated once.
    std::vector<size_t> live;
    std::vector<double> energy;
    std::vector<std::vector<kiss_fft_cpx>> spectra;
    for (size_t qi = 0; qi < queries.size(); ++qi) {
        const std::vector<float>& q = *queries[qi];
        double mean = 0.0;
        for (float v : q) mean += v;
        mean /= double(n);
        double e = 0.0;
        for (float v : q) e += (v - mean) * (v - mean);
        if (e <= kFlatEnergy) continue;
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        for (int64_t i = 0; i < n; ++i) buffer[size_t(i)] = float(q[size_t(i)] - mean);
        std::vector<kiss_fft_cpx> spectrum(bins);
        kiss_fftr(forward.cfg, buffer.data(), spectrum.data());
        for (kiss_fft_cpx& c : spectrum) c.i = -c.i;
        live.push_back(qi);
        energy.push_back(e);
        spectra.push_back(std::move(spectrum));
    }
    if (live.empty()) return false;

    std::vector<kiss_fft_cpx> segmentSpectrum(bins), product(bins);
    std::vector<float> circular(static_cast<size_t>(N));
    std::vector<double> sum1(static_cast<size_t>(N) + 1), sum2(static_cast<size_t>(N) + 1);
    std::vector<double> values(static_cast<size_t>(lagsPerBlock));
    for (int64_t k0 = 0; k0 < totalLags; k0 += lagsPerBlock) {
        const int64_t count = std::min(lagsPerBlock, totalLags - k0);
        const int64_t segment = count + n - 1;
        fill(k0, segment, buffer.data());
        std::fill(buffer.begin() + segment, buffer.end(), 0.0f);
        // Running sums restart with every block: no cancellation grows along the reference.
        for (int64_t i = 0; i < segment; ++i) {
            const double v = buffer[size_t(i)];
            sum1[size_t(i) + 1] = sum1[size_t(i)] + v;
            sum2[size_t(i) + 1] = sum2[size_t(i)] + v * v;
        }
        kiss_fftr(forward.cfg, buffer.data(), segmentSpectrum.data());
        for (size_t li = 0; li < live.size(); ++li) {
            const std::vector<kiss_fft_cpx>& q = spectra[li];
            for (size_t b = 0; b < bins; ++b) {
                const kiss_fft_cpx r = segmentSpectrum[b];
                product[b].r = r.r * q[b].r - r.i * q[b].i;
                product[b].i = r.r * q[b].i + r.i * q[b].r;
            }
            kiss_fftri(inverse.cfg, product.data(), circular.data());
            for (int64_t k = 0; k < count; ++k) {
                const double s1 = sum1[size_t(k + n)] - sum1[size_t(k)];
                const double g = (sum2[size_t(k + n)] - sum2[size_t(k)]) - s1 * s1 / double(n);
                values[size_t(k)] = g > kFlatEnergy ? (double(circular[size_t(k)]) / N) / std::sqrt(g * energy[li]) : 0.0;
            }
            visit(live[li], k0, values.data(), count);
        }
    }
    return true;
}

bool CorrelateInBlocks(const std::vector<const std::vector<float>*>& queries, int64_t L, const ReferenceFill& fill,
                       int64_t blockLags, const LagVisitor& visit) {
    try {
        return CorrelateInBlocksOrThrow(queries, L, fill, blockLags, visit);
    } catch (const std::bad_alloc&) {
        std::printf("[Reconform] out of memory correlating %lld samples with %lld\n",
                    (long long)(queries.empty() ? 0 : queries.front()->size()), (long long)L);
        return false;
    }
}

// Follows one pass's values lag by lag: the first largest value, and the
// largest value more than kSideGap lags from it, without keeping the list.
// Values up to kSideGap lags back are held until they fall behind any later
// peak's reach.
struct PeakAndSide {
    double peak = -2.0;
    int64_t peakLag = -1;
    double before = -2.0;  // largest value more than kSideGap lags before the peak
    double after = -2.0;   // ... after it
    double behind = -2.0;  // largest value more than kSideGap lags before the latest lag
    double recent[kSideGap + 1] = {};

    void Add(int64_t lag, double v) {
        double& slot = recent[lag % (kSideGap + 1)];
        if (lag > kSideGap) behind = std::max(behind, slot);
        slot = v;
        if (v > peak) {
            peak = v;
            peakLag = lag;
            before = behind;
            after = -2.0;
        } else if (lag - peakLag > kSideGap) {
            after = std::max(after, v);
        }
    }
    double Side() const { return std::max(before, after); }
};

}  // namespace

std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference,
                                               int64_t blockLags) {
    std::vector<double> out;
    const int64_t L = int64_t(reference.size());
    auto fill = [&reference](int64_t from, int64_t count, float* dst) {
        std::copy_n(reference.begin() + from, count, dst);
    };
    auto visit = [&out](size_t, int64_t, const double* values, int64_t count) {
        out.insert(out.end(), values, values + count);
    };
    if (!CorrelateInBlocks({&query}, L, fill, blockLags, visit)) return {};
    return out;
}

std::vector<double> NormalisedCrossCorrelation(const std::vector<float>& query, const std::vector<float>& reference) {
    return NormalisedCrossCorrelation(query, reference, kCorrelationBlockLags);
}

WaveformMatch LocateByWaveform(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                               const std::vector<int32_t>& delivered, int64_t searchStart, int64_t searchEnd,
                               int64_t blockLags) {
    WaveformMatch result;
    const int64_t a = std::max<int64_t>(start, 0);
    const int64_t e = std::min<int64_t>(end, int64_t(returned.size()));
    if (e - a < kMinWaveformQuery) return result;
    const int64_t count = std::min(e - a, kMaxWaveformQuery);

    const int64_t c = std::max<int64_t>(searchStart, 0);
    const int64_t deliveredSize = int64_t(delivered.size());
    const int64_t reach = searchEnd > deliveredSize - (e - a) ? deliveredSize : searchEnd + (e - a);
    const int64_t L = std::min(reach, deliveredSize) - c;
    if (L < count) return result;

    std::vector<float> forwardQuery, reversedQuery;
    try {
        forwardQuery.resize(size_t(count));
        reversedQuery.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return result;
    }
    for (int64_t i = 0; i < count; ++i) {
        forwardQuery[size_t(i)] = float(returned[size_t(a + i)]) * kInt32ToUnit;
        reversedQuery[size_t(i)] = float(returned[size_t(e - 1 - i)]) * kInt32ToUnit;
    }
    // Both passes share each block's reference transform.
    PeakAndSide passes[2];
    bool hasValues[2] = {false, false};
    auto fill = [&delivered, c](int64_t from, int64_t n, float* dst) {
        const int32_t* src = delivered.data() + (c + from);
        for (int64_t i = 0; i < n; ++i) dst[i] = float(src[i]) * kInt32ToUnit;
    };
    auto visit = [&](size_t pass, int64_t firstLag, const double* values, int64_t n) {
        hasValues[pass] = true;
        for (int64_t k = 0; k < n; ++k) passes[pass].Add(firstLag + k, values[k]);
    };
    if (!CorrelateInBlocks({&forwardQuery, &reversedQuery}, L, fill, blockLags, visit)) return result;

    for (int pass = 0; pass < 2; ++pass) {
        if (!hasValues[pass]) continue;
        const PeakAndSide& p = passes[pass];
        const bool reversed = pass == 1;
        (reversed ? result.reversedPeak : result.forwardPeak) = p.peak;
        (reversed ? result.reversedSide : result.forwardSide) = p.Side();
        if (p.peak < kAcceptPeak || p.peak - std::max(0.0, p.Side()) < kAcceptMargin) continue;
        if (result.found && !(p.peak > result.score)) continue;
        result.found = true;
        result.sampleAccurate = true;
        result.reversed = reversed;
        result.score = p.peak;
        result.lag = p.peakLag + c - (reversed ? 0 : a);
    }
    return result;
}

WaveformMatch LocateByWaveform(const std::vector<int32_t>& returned, int64_t start, int64_t end,
                               const std::vector<int32_t>& delivered, int64_t searchStart, int64_t searchEnd) {
    return LocateByWaveform(returned, start, end, delivered, searchStart, searchEnd, kCorrelationBlockLags);
}

}  // namespace Reconform
