#include "library/Loudness.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.58489319246111;
constexpr double kShelfVb = 1.25872093023786;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

constexpr double kBlockSeconds = 0.4;
constexpr double kStepSeconds = 0.1;
constexpr double kLoudnessOffset = -0.691;
constexpr double kAbsoluteGatePower = 1.1724653045822963e-07;  // 10^(-6.9309): -70 LUFS
constexpr double kRelativeGateFactor = 0.1;                     // 10 LU below the mean

// Per-channel sums of squares of the K-weighted signal, gathered on the step
// grid: stepSums[j] covers [jS, (j+1)S), headSums[j] the first r samples of
// that step, where a block of B samples is q whole steps plus r samples
// (B = qS + r). A block's sum is then q step sums and one head sum, so every
// sample is squared once although blocks overlap by 75%.
struct StepSums {
    int64_t step = 1;
    int64_t head = 0;
    std::vector<double> stepSums;
    std::vector<double> headSums;
};

// Filters one channel (shelf, then high pass, both transposed direct form II
// in double precision, the shelf's output rounded to float) and adds the
// squares of the result, times the channel's weight, into the step grid.
void AccumulateChannel(const LoudnessChannel& channel, int64_t frames, const BiquadCoefficients& s,
                       const BiquadCoefficients& h, StepSums& sums, double* wholeSum) {
    const float* x = channel.samples;
    const int64_t stride = channel.stride;
    const double weight = channel.weight;
    double s1 = 0, s2 = 0, h1 = 0, h2 = 0;
    double total = 0;
    int64_t i = 0;
    const int64_t steps = (int64_t)sums.stepSums.size();
    for (int64_t j = 0; j <= steps; ++j) {
        const int64_t stepEnd = (j < steps) ? std::min(frames, (j + 1) * sums.step) : frames;
        const int64_t headEnd = (j < steps) ? std::min(stepEnd, j * sums.step + sums.head) : i;
        double acc = 0;
        for (int pass = 0; pass < 2; ++pass) {
            const int64_t end = pass == 0 ? headEnd : stepEnd;
            for (; i < end; ++i) {
                const double in = x[i * stride];
                const double ys = s.b0 * in + s1;
                s1 = s.b1 * in - s.a1 * ys + s2;
                s2 = s.b2 * in - s.a2 * ys;
                const double mid = (double)(float)ys;
                const double yh = h.b0 * mid + h1;
                h1 = h.b1 * mid - h.a1 * yh + h2;
                h2 = h.b2 * mid - h.a2 * yh;
                const double out = (double)(float)yh;
                acc += out * out;
            }
            if (pass == 0 && j < steps) {
                sums.headSums[j] += acc * weight;
            }
        }
        if (j < steps) {
            sums.stepSums[j] += acc * weight;
        }
        total += acc * weight;
    }
    if (wholeSum) {
        *wholeSum = total;
    }
}

}  // namespace

void KWeightingCoefficients(int sampleRate, BiquadCoefficients& shelf, BiquadCoefficients& highPass) {
    shelf = BiquadCoefficients{};
    highPass = BiquadCoefficients{};
    if (sampleRate < 1) {
        return;
    }
    const double fs = sampleRate;
    {
        const double K = std::tan(std::numbers::pi * kShelfFrequency / fs);
        const double a0 = 1.0 + K / kShelfQ + K * K;
        shelf.b0 = (kShelfVh + kShelfVb * K / kShelfQ + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - kShelfVh) / a0;
        shelf.b2 = (kShelfVh - kShelfVb * K / kShelfQ + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / kShelfQ + K * K) / a0;
    }
    {
        const double K = std::tan(std::numbers::pi * kHighPassFrequency / fs);
        const double a0 = 1.0 + K / kHighPassQ + K * K;
        // The published stage has the unscaled numerator 1, -2, 1; dividing it
        // by a0 as well would read every sound 0.04 LU low (a full-scale
        // 997 Hz sine -3.05 LUFS instead of -3.01).
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / kHighPassQ + K * K) / a0;
    }
}

float IntegratedLoudness(const float* first, const float* second, int64_t frames, int sampleRate) {
    if (!first) {
        return kLoudnessNone;
    }
    const LoudnessChannel channels[2] = {{first, 1, 1.0}, {second, 1, 1.0}};
    return IntegratedLoudness(channels, second ? 2 : 1, frames, sampleRate);
}

float IntegratedLoudness(const LoudnessChannel* channels, int channelCount, int64_t frames, int sampleRate) {
    if (frames < 1 || sampleRate < 1 || !channels || channelCount < 1) {
        return kLoudnessNone;
    }
    BiquadCoefficients shelf, highPass;
    KWeightingCoefficients(sampleRate, shelf, highPass);

    const int64_t block = std::max<int64_t>(1, (int64_t)(sampleRate * kBlockSeconds));
    const int64_t step = std::max<int64_t>(1, (int64_t)(sampleRate * kStepSeconds));

    std::vector<double> powers;
    if (frames < block) {
        // Too short for one full block: one block over everything there is.
        StepSums sums;
        double power = 0;
        for (int c = 0; c < channelCount; ++c) {
            if (!channels[c].samples) {
                continue;
            }
            double sum = 0;
            AccumulateChannel(channels[c], frames, shelf, highPass, sums, &sum);
            power += sum / (double)frames;
        }
        powers.push_back(power);
    } else {
        const int64_t blocks = (frames - block) / step + 1;
        const int64_t wholeSteps = block / step;
        StepSums sums;
        sums.step = step;
        sums.head = block - wholeSteps * step;
        // Steps reached by the last block, including the one its head lies in.
        const int64_t stepCount = std::min((frames + step - 1) / step, blocks - 1 + wholeSteps + 1);
        sums.stepSums.assign(stepCount, 0.0);
        sums.headSums.assign(stepCount, 0.0);
        const int64_t used = std::min(frames, (blocks - 1) * step + block);
        for (int c = 0; c < channelCount; ++c) {
            if (!channels[c].samples) {
                continue;
            }
            AccumulateChannel(channels[c], used, shelf, highPass, sums, nullptr);
        }
        powers.resize(blocks);
        for (int64_t k = 0; k < blocks; ++k) {
            double sum = 0;
            for (int64_t j = k; j < k + wholeSteps; ++j) {
                sum += sums.stepSums[j];
            }
            if (sums.head > 0) {
                sum += sums.headSums[k + wholeSteps];
            }
            powers[k] = sum / (double)block;
        }
    }

    double absSum = 0;
    int64_t absCount = 0;
    for (double p : powers) {
        if (p > kAbsoluteGatePower) {
            absSum += p;
            ++absCount;
        }
    }
    if (absCount == 0) {
        return kLoudnessNone;
    }
    const double relativeGate = (absSum / (double)absCount) * kRelativeGateFactor;
    double sum = 0;
    int64_t count = 0;
    for (double p : powers) {
        if (p > kAbsoluteGatePower && p > relativeGate) {
            sum += p;
            ++count;
        }
    }
    if (count == 0) {
        return kLoudnessNone;
    }
    return (float)(kLoudnessOffset + 10.0 * std::log10(sum / (double)count));
}

void LoudnessAndPeak(const float* first, const float* second, int64_t frames, int sampleRate,
                     float& loudness, float& peak) {
    loudness = IntegratedLoudness(first, second, frames, sampleRate);
    float p = 0.0f;
    for (const float* ch : {first, second}) {
        if (!ch) {
            continue;
        }
        for (int64_t i = 0; i < frames; ++i) {
            p = std::max(p, std::fabs(ch[i]));
        }
    }
    peak = p;
}
