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

// A channel's squares of the K-weighted signal are gathered on the step
// grid: stepSums[j] covers [jS, (j+1)S), headSums[j] the first r samples of
// that step, where a block of B samples is q whole steps plus r samples
// (B = qS + r). A block's sum is then q step sums and one head sum, so every
// sample is squared once although blocks overlap by 75%. The shelf, then the
// high pass, both transposed direct form II in double precision, each output
// rounded to float.
//
// Each filter's state waits on its previous output, so one channel alone
// leaves the processor idle most of the time: channels are filtered in
// lanes, N at once, each lane with the arithmetic of one channel alone.
template <int N>
struct Lanes {
    typedef double Type __attribute__((vector_size(8 * N)));
};
template <>
struct Lanes<1> {
    typedef double Type;
};

template <int N>
[[gnu::always_inline]] inline typename Lanes<N>::Type RoundToFloat(typename Lanes<N>::Type v) {
    if constexpr (N == 1) {
        return (double)(float)v;
    } else {
        typedef float Narrow __attribute__((vector_size(4 * N)));
        return __builtin_convertvector(__builtin_convertvector(v, Narrow), typename Lanes<N>::Type);
    }
}

template <int N>
void FilterSquares(LoudnessMeter::Channel* const* chs, const BiquadCoefficients& s, const BiquadCoefficients& h,
                   const float* const* x, const int64_t* stride, int64_t count) {
    typedef typename Lanes<N>::Type V;
    V s1, s2, h1, h2, acc;
    auto lane = [](V& v, int c) -> double& {
        if constexpr (N == 1) return v;
        else return reinterpret_cast<double*>(&v)[c];
    };
    for (int c = 0; c < N; ++c) {
        lane(s1, c) = chs[c]->s1, lane(s2, c) = chs[c]->s2, lane(h1, c) = chs[c]->h1, lane(h2, c) = chs[c]->h2;
        lane(acc, c) = chs[c]->acc;
    }
    for (int64_t i = 0; i < count; ++i) {
        V in;
        for (int c = 0; c < N; ++c) lane(in, c) = x[c][i * stride[c]];
        const V ys = s.b0 * in + s1;
        s1 = s.b1 * in - s.a1 * ys + s2;
        s2 = s.b2 * in - s.a2 * ys;
        const V mid = RoundToFloat<N>(ys);
        const V yh = h.b0 * mid + h1;
        h1 = h.b1 * mid - h.a1 * yh + h2;
        h2 = h.b2 * mid - h.a2 * yh;
        const V out = RoundToFloat<N>(yh);
        acc += out * out;
    }
    for (int c = 0; c < N; ++c) {
        chs[c]->s1 = lane(s1, c), chs[c]->s2 = lane(s2, c), chs[c]->h1 = lane(h1, c), chs[c]->h2 = lane(h2, c);
        chs[c]->acc = lane(acc, c);
    }
}

// Feeds the next count frames of N channels that stand at the same frame.
template <int N>
void AddChannels(LoudnessMeter& meter, const int* cs, const float* const* samples, const int64_t* strides,
                 int64_t count) {
    LoudnessMeter::Channel* chs[N];
    const float* at[N];
    for (int c = 0; c < N; ++c) chs[c] = &meter.channels[size_t(cs[c])], at[c] = samples[c];
    const int64_t steps = (int64_t)meter.stepSums.size();
    int64_t position = chs[0]->position;
    count = std::min(count, meter.used - position);
    while (count > 0) {
        // The step the next frame lies in, and where its head and the step end.
        const int64_t j = meter.blocks > 0 ? position / meter.step : steps;
        int64_t stop = meter.used;
        int64_t headEnd = -1;
        if (j < steps) {
            const int64_t stepEnd = std::min(meter.used, (j + 1) * meter.step);
            headEnd = std::min(stepEnd, j * meter.step + meter.head);
            stop = position < headEnd ? headEnd : stepEnd;
        }
        const int64_t n = std::min(count, stop - position);
        FilterSquares<N>(chs, meter.shelf, meter.highPass, at, strides, n);
        for (int c = 0; c < N; ++c) at[c] += n * strides[c], chs[c]->position += n;
        count -= n;
        position += n;
        if (position != stop || j >= steps) continue;
        const bool stepEnds = stop != headEnd || headEnd >= std::min(meter.used, (j + 1) * meter.step);
        for (int c = 0; c < N; ++c) {
            if (stop == headEnd) meter.headSums[size_t(j)] += chs[c]->acc * chs[c]->weight;
            if (!stepEnds) continue;
            meter.stepSums[size_t(j)] += chs[c]->acc * chs[c]->weight;
            chs[c]->acc = 0;
        }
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

void BeginLoudness(LoudnessMeter& meter, int64_t frames, int sampleRate, const std::vector<double>& channelWeights) {
    meter = LoudnessMeter{};
    meter.frames = std::max<int64_t>(0, frames);
    KWeightingCoefficients(sampleRate, meter.shelf, meter.highPass);
    for (double w : channelWeights) {
        LoudnessMeter::Channel ch;
        ch.weight = w;
        meter.channels.push_back(ch);
    }
    if (sampleRate < 1) return;
    meter.block = std::max<int64_t>(1, (int64_t)(sampleRate * kBlockSeconds));
    meter.step = std::max<int64_t>(1, (int64_t)(sampleRate * kStepSeconds));
    meter.used = meter.frames;
    if (meter.frames < meter.block) return;  // one block over everything there is
    meter.blocks = (meter.frames - meter.block) / meter.step + 1;
    const int64_t wholeSteps = meter.block / meter.step;
    meter.head = meter.block - wholeSteps * meter.step;
    // Steps reached by the last block, including the one its head lies in.
    const int64_t stepCount =
        std::min((meter.frames + meter.step - 1) / meter.step, meter.blocks - 1 + wholeSteps + 1);
    meter.stepSums.assign(size_t(stepCount), 0.0);
    meter.headSums.assign(size_t(stepCount), 0.0);
    meter.used = std::min(meter.frames, (meter.blocks - 1) * meter.step + meter.block);
}

void AddLoudness(LoudnessMeter& meter, int c, const float* samples, int64_t stride, int64_t count) {
    if (c < 0 || size_t(c) >= meter.channels.size() || !samples) return;
    AddChannels<1>(meter, &c, &samples, &stride, count);
}

float IntegratedLoudness(const LoudnessChannel* channels, int channelCount, int64_t frames, int sampleRate) {
    if (frames < 1 || sampleRate < 1 || !channels || channelCount < 1) {
        return kLoudnessNone;
    }
    std::vector<double> weights;
    for (int c = 0; c < channelCount; ++c) weights.push_back(channels[c].samples ? channels[c].weight : 0.0);
    LoudnessMeter meter;
    BeginLoudness(meter, frames, sampleRate, weights);
    // Channels in pairs, then one alone; the sums add up in channel order
    // as they would one channel after another.
    int c = 0;
    for (; c + 2 <= channelCount; c += 2) {
        if (!channels[c].samples || !channels[c + 1].samples) {
            AddLoudness(meter, c, channels[c].samples, channels[c].stride, frames);
            AddLoudness(meter, c + 1, channels[c + 1].samples, channels[c + 1].stride, frames);
            continue;
        }
        const int pair[2] = {c, c + 1};
        const float* samples[2] = {channels[c].samples, channels[c + 1].samples};
        const int64_t strides[2] = {channels[c].stride, channels[c + 1].stride};
        AddChannels<2>(meter, pair, samples, strides, frames);
    }
    if (c < channelCount) AddLoudness(meter, c, channels[c].samples, channels[c].stride, frames);
    return FinishLoudness(meter);
}

float FinishLoudness(const LoudnessMeter& meter) {
    if (meter.frames < 1 || meter.channels.empty()) return kLoudnessNone;
    std::vector<double> powers;
    if (meter.blocks == 0) {
        // Too short for one full block: one block over everything there is.
        double power = 0;
        for (const LoudnessMeter::Channel& ch : meter.channels) power += ch.acc * ch.weight / (double)meter.frames;
        powers.push_back(power);
    } else {
        const int64_t wholeSteps = meter.block / meter.step;
        powers.resize(size_t(meter.blocks));
        for (int64_t k = 0; k < meter.blocks; ++k) {
            double sum = 0;
            for (int64_t j = k; j < k + wholeSteps; ++j) {
                sum += meter.stepSums[size_t(j)];
            }
            if (meter.head > 0) {
                sum += meter.headSums[size_t(k + wholeSteps)];
            }
            powers[size_t(k)] = sum / (double)meter.block;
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
