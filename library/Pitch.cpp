#include "library/Pitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <kiss_fftr.h>

#include "core/VectorClones.h"
#include "core/VectorLanes.h"

namespace {

constexpr int kDetectWindowLimit = 8192;
constexpr float kYinThreshold = 0.15f;      // a dip below this is taken at once
constexpr float kYinGiveUp = 0.5f;          // no dip below this: no pitch
constexpr float kMinConfidence = 0.15f;
constexpr float kLowNoteHz = 160.0f;        // below: decimated second pass
constexpr size_t kDecimateMinSamples = 16384;
constexpr size_t kDecimateMaxSamples = 32768;
constexpr int kDecimation = 4;
constexpr double kAgreeCents = 100.0;
constexpr int kSpectrumSize = 16384;        // zero-padded for finer bins
constexpr int kSpectrumInput = 8192;
constexpr int kSpectrumBins = kSpectrumSize / 2;
constexpr float kPeakTolerance = 0.06f;
constexpr int kMaxHarmonic = 6;
constexpr float kHarmonicCeiling = 0.45f;   // of the sample rate
constexpr float kHarmonicWidth = 0.03f;
constexpr float kHarmonicAgreement = 0.02f;
constexpr float kMinMagnitude = 1e-10f;

// Vertex offset of the parabola through a (left), b (centre), c (right).
double ParabolaOffset(double a, double b, double c) {
    const double den = 2.0 * (a - 2.0 * b + c);
    return std::fabs(den) > 1e-9 ? (a - c) / den : 0.0;
}

// Index of the first largest magnitude in [lo, hi].
int LargestBin(const float* s, int lo, int hi) {
    int k = lo;
    for (int i = lo + 1; i <= hi; ++i)
        if (s[i] > s[k]) k = i;
    return k;
}

int ClampBin(double bin, int last) {
    if (!(bin > 0.0)) return 0;
    return bin >= last ? last : int(bin);
}

// The difference function d[tau] = sum over i < W of (x[i] - x[i + tau])^2,
// 8 * kVectors lags at a time from first on while they fit below W; returns
// the first lag left. Each lag's sum runs in the same order as one lag alone
// would, so every clone gives the same figures.
template <typename Lanes, int kVectors>
[[gnu::always_inline]] inline int DifferenceLags(const float* samples, int W, int first, float* d) {
    constexpr int kWidth = sizeof(Lanes) / sizeof(float);
    constexpr int kLags = kWidth * kVectors;
    for (; first + kLags <= W; first += kLags) {
        Lanes sums[kVectors] = {};
        for (int i = 0; i < W; ++i) {
            const float x = samples[i];
#pragma GCC unroll 4
            for (int v = 0; v < kVectors; ++v) {
                Lanes later;
                std::memcpy(&later, samples + i + first + kWidth * v, sizeof later);
                const Lanes diff = x - later;
                sums[v] += diff * diff;
            }
        }
        std::memcpy(d + first, sums, sizeof sums);
    }
    return first;
}

// d[tau] for 0 < tau < W: sixty-four lags at a time keep enough sums in
// flight that no add waits on the last (one register each where the
// processor has sixteen lanes, two or four where it has eight or four). The
// product and the sum stay two roundings in every clone, as the clones
// without a fused multiply-add give them.
TL_VECTOR_CLONES("avx512f", "avx2", "default")
__attribute__((optimize("fp-contract=off"))) void DifferenceFunction(const float* samples, int W, float* d) {
    int first = DifferenceLags<Lanes16, 4>(samples, W, 1, d);
    first = DifferenceLags<Lanes8, 1>(samples, W, first, d);
    for (; first < W; ++first) {
        float sum = 0.0f;
        for (int i = 0; i < W; ++i) {
            const float diff = samples[i] - samples[i + first];
            sum += diff * diff;
        }
        d[first] = sum;
    }
}

}  // namespace

PitchEstimate YinPitch(const float* samples, size_t count, float sampleRate, int maxWindow) {
    constexpr int kMinWindow = 64;
    const size_t limit = std::min(size_t(std::max(maxWindow, 0)), count);
    const int W = int(limit / 2);
    if (W < kMinWindow || !samples || !(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return {};

    std::vector<float> d(W, 0.0f);
    DifferenceFunction(samples, W, d.data());
    std::vector<float> cm(W, 1.0f);
    float running = 0.0f;
    for (int tau = 1; tau < W; ++tau) {
        running += d[tau];
        cm[tau] = running > 0.0f ? float(tau) * d[tau] / running : 1.0f;
    }

    const int tauMin = std::max(2, int(sampleRate / 10000.0f));
    const int tauEnd = std::min(int(sampleRate / 30.0f), W - 1);
    if (tauMin >= tauEnd) return {};

    int tau = -1;
    for (int t = tauMin; t < tauEnd; ++t) {
        if (cm[t] < kYinThreshold) {
            tau = t;
            while (tau + 1 < tauEnd && cm[tau + 1] < cm[tau]) ++tau;
            break;
        }
    }
    if (tau < 0) {
        tau = tauMin;
        for (int t = tauMin + 1; t < tauEnd; ++t)
            if (cm[t] < cm[tau]) tau = t;
        if (cm[tau] > kYinGiveUp) return {};
    }

    double lag = tau;
    if (tau < W - 1) {
        const double refined = tau + ParabolaOffset(cm[tau - 1], cm[tau], cm[tau + 1]);
        // A flat neighbourhood can throw the vertex past zero; keep the integer lag then.
        if (refined > 0.0) lag = refined;
    }
    PitchEstimate result;
    result.frequency = float(sampleRate / lag);
    result.confidence = 1.0f - std::clamp(cm[tau], 0.0f, 1.0f);
    return result;
}

float SpectralPeakNear(const SpectrumView& view, float frequency, float tolerance) {
    if (!view.magnitudes || view.binCount < 3 || !(view.binWidth > 0.0f) || !std::isfinite(frequency) ||
        !(frequency > 0.0f))
        return 0.0f;
    // In double and clamped: a far-off frequency must not overflow the bin arithmetic.
    const double last = view.binCount - 1;
    const double half = std::max(std::trunc(double(frequency) * tolerance / view.binWidth), 2.0);
    const double centre = std::trunc(double(frequency) / view.binWidth + 0.5);
    const double loD = std::max(centre - half, 1.0);
    const double hiD = std::min(centre + half, last);
    if (loD > hiD) return 0.0f;
    const float* s = view.magnitudes;
    const int k = LargestBin(s, int(loD), int(hiD));
    if (s[k] < kMinMagnitude || k <= 1 || k >= view.binCount - 1 || s[k] < s[k - 1] || s[k] < s[k + 1])
        return 0.0f;
    return float((k + ParabolaOffset(s[k - 1], s[k], s[k + 1])) * view.binWidth);
}

PitchEstimate DetectPitch(const float* samples, size_t count, float sampleRate) {
    const PitchEstimate first = YinPitch(samples, count, sampleRate, kDetectWindowLimit);
    if (first.frequency <= 0.0f || first.confidence < kMinConfidence) return {};
    const float f = first.frequency;

    if (f < kLowNoteHz) {
        if (count < kDecimateMinSamples) return first;
        const size_t m = std::min(count, kDecimateMaxSamples) / kDecimation;
        std::vector<float> y(m);
        for (size_t i = 0; i < m; ++i) {
            const float* x = samples + i * kDecimation;
            y[i] = (x[0] + x[1] + x[2] + x[3]) * 0.25f;
        }
        const PitchEstimate second = YinPitch(y.data(), m, sampleRate * 0.25f, kDetectWindowLimit);
        if (second.frequency > 0.0f && second.confidence > kMinConfidence &&
            std::fabs(1200.0 * std::log2(double(second.frequency) / f)) < kAgreeCents)
            return second;
        return first;
    }

    kiss_fftr_cfg plan = kiss_fftr_alloc(kSpectrumSize, 0, nullptr, nullptr);
    if (!plan) return first;
    const int L = int(std::min(count, size_t(kSpectrumInput)));
    std::vector<float> input(kSpectrumSize, 0.0f);
    for (int i = 0; i < L; ++i)
        input[i] = samples[i] * 0.5f * (1.0f - std::cos(float(i) * 6.2831855f / float(L)));
    std::vector<kiss_fft_cpx> bins(kSpectrumBins + 1);
    kiss_fftr(plan, input.data(), bins.data());
    kiss_fftr_free(plan);
    std::vector<float> s(kSpectrumBins + 1);
    for (int b = 0; b <= kSpectrumBins; ++b) s[b] = std::hypot(bins[b].r, bins[b].i);
    const float bw = sampleRate / float(kSpectrumSize);

    const SpectrumView view{bw, kSpectrumBins, s.data()};
    const float m = SpectralPeakNear(view, f, kPeakTolerance);
    if (m <= 0.0f) return first;

    // Weighted mean of the fundamental as seen by each harmonic that agrees with it.
    const int i0 = ClampBin(std::trunc(m / bw + 0.5), kSpectrumBins);
    double o = s[i0];
    double u = double(s[i0]) * m;
    int t = 0;
    for (int j = 2; j <= kMaxHarmonic; ++j) {
        const float V = float(j) * m;
        if (V > kHarmonicCeiling * sampleRate) break;
        const int q = int(V / bw + 0.5f);
        const int h = std::max(int(V * kHarmonicWidth / bw), 2);
        const int lo = std::max(q - h, 1);
        const int hi = std::min(q + h, kSpectrumBins - 1);
        if (lo > hi) continue;
        const int k = LargestBin(s.data(), lo, hi);
        if (s[k] < kMinMagnitude || k <= 1 || k >= kSpectrumBins - 1 || s[k] < s[k - 1] || s[k] < s[k + 1])
            continue;
        const double H = (k + ParabolaOffset(s[k - 1], s[k], s[k + 1])) * bw;
        if (H <= 0.0) continue;
        const double I = H / j;
        if (std::fabs(I - m) / m < kHarmonicAgreement) {
            const float J = s[ClampBin(std::trunc(H / bw + 0.5), kSpectrumBins)];
            ++t;
            o += J;
            u += J * I;
        }
    }
    PitchEstimate result;
    result.frequency = o > 0.0 ? float(u / o) : m;
    result.confidence = std::min(1.0f, first.confidence + std::min(0.05f * float(t), 0.15f));
    return result;
}

void FrequencyToMidiNote(float frequency, int& note, float& cents) {
    // Not a number or infinite counts as no pitch, like zero.
    if (!(frequency > 0.0f) || !std::isfinite(frequency)) {
        note = -1;
        cents = 0.0f;
        return;
    }
    const double v = 12.0 * std::log2(double(frequency) / 440.0) + 69.0;
    const double rounded = std::round(v);
    cents = float((v - rounded) * 100.0);
    note = int(std::clamp(rounded, 0.0, 127.0));
}
