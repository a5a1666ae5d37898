#include "library/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kTaps = 2 * kTruePeakHalfTaps;  // samples one interpolated point reads
constexpr int kHistory = kTaps - 1;
constexpr float kNoPeakDecibels = -200.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 9.0;

using PhaseTaps = std::array<float, kTaps>;

// Kaiser-windowed sinc interpolators for the points 1/4, 2/4 and 3/4 of the
// way from one sample to the next; each sums to 1 so a constant stays
// constant. Sixteen samples either side keep the passband flat to 20 kHz at
// 48 kHz, where a shorter window reads crests near the top of the band low.
const std::array<PhaseTaps, kTruePeakOversampling - 1>& InterpolatorTaps() {
    static const auto taps = [] {
        std::array<PhaseTaps, kTruePeakOversampling - 1> all{};
        const double halfWidth = double(kTruePeakHalfTaps);
        for (int p = 1; p < kTruePeakOversampling; ++p) {
            const double fraction = double(p) / kTruePeakOversampling;
            double sum = 0.0;
            std::array<double, kTaps> raw{};
            for (int j = 0; j < kTaps; ++j) {
                const double t = double(j - (kTruePeakHalfTaps - 1)) - fraction;
                const double sinc = std::sin(kPi * t) / (kPi * t);
                const double r = t / halfWidth;
                const double window = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r)));
                raw[size_t(j)] = sinc * window;
                sum += raw[size_t(j)];
            }
            for (int j = 0; j < kTaps; ++j) all[size_t(p - 1)][size_t(j)] = float(raw[size_t(j)] / sum);
        }
        return all;
    }();
    return taps;
}

// The largest interpolated magnitude between samples m and m + 1 of work,
// for every m from kTruePeakHalfTaps - 1 while m + kTruePeakHalfTaps is inside.
float InterpolatedPeak(const std::vector<float>& work, std::vector<float>& points) {
    const int64_t m = int64_t(work.size()) - kHistory;
    if (m < 1) return 0.0f;
    points.resize(size_t(m));
    float peak = 0.0f;
    for (const PhaseTaps& taps : InterpolatorTaps()) {
        std::fill(points.begin(), points.end(), 0.0f);
        for (int j = 0; j < kTaps; ++j) {
            const float c = taps[size_t(j)];
            const float* in = work.data() + j;
            float* out = points.data();
            for (int64_t i = 0; i < m; ++i) out[i] += c * in[i];
        }
        for (float v : points) peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

}  // namespace

void BeginTruePeak(TruePeakMeter& meter, int channelCount) {
    meter.peak = 0.0f;
    meter.channels.assign(size_t(std::max(channelCount, 0)), TruePeakMeter::Channel{});
    for (TruePeakMeter::Channel& channel : meter.channels) channel.history.assign(kHistory, 0.0f);
}

void AddTruePeak(TruePeakMeter& meter, int c, const float* samples, int64_t stride, int64_t count) {
    if (c < 0 || size_t(c) >= meter.channels.size() || samples == nullptr || count < 1) return;
    TruePeakMeter::Channel& channel = meter.channels[size_t(c)];
    std::vector<float>& work = channel.work;
    work.assign(channel.history.begin(), channel.history.end());
    work.reserve(size_t(kHistory + count));
    float peak = meter.peak;
    for (int64_t i = 0; i < count; ++i) {
        const float x = std::isfinite(samples[i * stride]) ? samples[i * stride] : 0.0f;
        work.push_back(x);
        peak = std::max(peak, std::fabs(x));
    }
    std::vector<float> points;
    meter.peak = std::max(peak, InterpolatedPeak(work, points));
    channel.history.assign(work.end() - kHistory, work.end());
    channel.fed += count;
}

float FinishTruePeak(const TruePeakMeter& meter) {
    float peak = meter.peak;
    std::vector<float> points;
    for (const TruePeakMeter::Channel& channel : meter.channels) {
        if (channel.fed < 1) continue;
        std::vector<float> tail = channel.history;
        tail.resize(tail.size() + kTruePeakHalfTaps, 0.0f);
        peak = std::max(peak, InterpolatedPeak(tail, points));
    }
    return peak;
}

float PeakDecibels(float linear) { return linear > 0.0f ? 20.0f * std::log10(linear) : kNoPeakDecibels; }
