#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr int kReverbLineMask = kReverbLineFrames - 1;
constexpr int kDiffusionMask = kReverbDiffusionFrames - 1;
constexpr int kGlideEvery = 32;          // samples between delay glides
constexpr int kRenormaliseEvery = 1024;  // samples between phasor renormalisations
constexpr float kSmoothSeconds = 0.005f;
constexpr float kGlideSeconds = 0.05f;
constexpr double kLowBandHz = 300.0;
constexpr float kPreparedLineLength = 2000.0f;
constexpr float kPreparedTapDelay = 100.0f;
constexpr float kMaxModulatedLength = 16382.0f;
constexpr float kLineClamp = 8.0f;
constexpr float kSettledSamples = 0.01f;
constexpr float kPreDelayFractionFloor = 0.001f;
constexpr float kDcPole = 0.9995f;
constexpr float kCrossBlend = 0.18f;
constexpr float kOutputScale = 0.25f;
constexpr float kDiffusedShare = 0.07f;  // of the diffused input in each line output
constexpr float kHadamardScale = 0.353553f;
constexpr float kSpread[kReverbLines][2] = {{1.0f, 0.0f},   {0.0f, 1.0f},   {0.92f, 0.08f}, {0.08f, 0.92f},
                                            {0.84f, 0.16f}, {0.16f, 0.84f}, {0.76f, 0.24f}, {0.24f, 0.76f}};
constexpr float kModHz1[kReverbLines] = {0.31f, 0.43f, 0.67f, 0.37f, 0.53f, 0.71f, 0.47f, 0.59f};
constexpr float kModHz2[kReverbLines] = {1.13f, 0.89f, 1.31f, 0.97f, 1.07f, 1.23f, 0.83f, 1.19f};
constexpr float kSecondBankShare = 0.75f;

// Room and tone constants of the parameter mapping.
constexpr double kRoomMsCap = 135.0;
constexpr double kRoomMsBase = 15.0;
constexpr float kMaxTapDelay = 8191.0f;
constexpr float kMinLoopLength = 64.0f;
constexpr float kMaxLoopLength = 16320.0f;
constexpr float kMaxLoopGain = 0.9995f;
constexpr float kMaxPreDelay = 19199.0f;
constexpr float kMaxOutputGain = 5.0f;

// Fixed-seed integer hash: the tap layout is the same on every run.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    x *= 0x45D9F3Bu;
    x ^= x >> 16;
    return x;
}

double MixFraction(uint32_t x) { return static_cast<double>(Mix(x) & 0xFFFFu) / 65536.0; }

float Bounded(double v, float lo, float hi) {
    if (std::isnan(v) || v < lo) return lo;
    return v > hi ? hi : static_cast<float>(v);
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// In-place normalised 8-point Hadamard transform.
void Hadamard(float* v) {
    for (int span = 1; span < kReverbLines; span <<= 1) {
        for (int i = 0; i < kReverbLines; i += span << 1) {
            for (int j = i; j < i + span; ++j) {
                const float a = v[j];
                const float b = v[j + span];
                v[j] = a + b;
                v[j + span] = a - b;
            }
        }
    }
    for (int k = 0; k < kReverbLines; ++k) v[k] *= kHadamardScale;
}

void Rotate(float& s, float& c, float stepSin, float stepCos) {
    const float ns = s * stepCos + c * stepSin;
    c = c * stepCos - s * stepSin;
    s = ns;
}

void Renormalise(float& s, float& c) {
    const float g = 1.5f - 0.5f * (s * s + c * c);
    s *= g;
    c *= g;
}

}  // namespace

ReverbProcessor::ReverbProcessor()
    : lines(static_cast<size_t>(kReverbLines) * kReverbLineFrames, 0.0f),
      diffusionLines(static_cast<size_t>(kReverbTaps) * kReverbDiffusionFrames, 0.0f),
      preLeft(kReverbPreDelayFrames, 0.0f),
      preRight(kReverbPreDelayFrames, 0.0f) {
    PrepareReverb(*this, sampleRate);
}

void PrepareReverb(ReverbProcessor& p, int32_t sampleRate) {
    p.sampleRate = sampleRate;
    const double rate = std::max(sampleRate, 1);
    p.smoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (rate * kSmoothSeconds)));
    p.glideCoef = static_cast<float>(1.0 - std::exp(-1.0 / (rate * kGlideSeconds)));
    p.lowBandCoef = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * kLowBandHz / rate));
    p.outputGain.Set(0.0f);
    p.dampCoefA.Set(0.5f);
    p.loopGain.Set(0.85f);
    p.diffusionCoef.Set(0.7f);
    p.dampCoefB.Set(0.8f);
    p.sizeGain.Set(1.0f);
    p.modDepth.Set(0.04f);
    p.preDelayTarget = p.preDelayNow = 0.0f;
    p.preDelayInt = 0;
    p.preDelayFraction = 0.0f;
    p.Clear();
    p.writeIndex = 0;
    p.preWrite = 0;
    p.diffusionWrite.fill(0);
    p.loopTargets.fill(kPreparedLineLength);
    p.loopNow.fill(kPreparedLineLength);
    p.tapTargets.fill(kPreparedTapDelay);
    p.tapNow.fill(kPreparedTapDelay);
    p.tapInt.fill(static_cast<int32_t>(kPreparedTapDelay));
    p.tapFraction.fill(0.0f);
    p.tapSigns.fill(1);
    p.tapsSettled = false;
    for (int i = 0; i < kReverbLines; ++i) {
        const double phase1 = 2.0 * std::numbers::pi * i / kReverbLines;
        const double phase2 = phase1 + std::numbers::pi;
        const double step1 = 2.0 * std::numbers::pi * kModHz1[i] / rate;
        const double step2 = 2.0 * std::numbers::pi * kModHz2[i] / rate;
        p.sin1[i] = static_cast<float>(std::sin(phase1));
        p.cos1[i] = static_cast<float>(std::cos(phase1));
        p.stepSin1[i] = static_cast<float>(std::sin(step1));
        p.stepCos1[i] = static_cast<float>(std::cos(step1));
        p.sin2[i] = static_cast<float>(std::sin(phase2));
        p.cos2[i] = static_cast<float>(std::cos(phase2));
        p.stepSin2[i] = static_cast<float>(std::sin(step2));
        p.stepCos2[i] = static_cast<float>(std::cos(step2));
    }
}

void ReverbProcessor::Clear() {
    std::fill(lines.begin(), lines.end(), 0.0f);
    std::fill(diffusionLines.begin(), diffusionLines.end(), 0.0f);
    std::fill(preLeft.begin(), preLeft.end(), 0.0f);
    std::fill(preRight.begin(), preRight.end(), 0.0f);
    dampA.fill(0.0f);
    dampB.fill(0.0f);
    lowBand.fill(0.0f);
    toneLeft = toneRight = 0.0f;
    dcInLeft = dcOutLeft = dcInRight = dcOutRight = 0.0f;
    dcInExtra.fill(0.0f);
    dcOutExtra.fill(0.0f);
}

void ReverbProcessor::SetParameters(const ReverbParams& params) {
    const double rate = sampleRate;
    const double s = params.size, dc = params.decay, dm = params.damping;
    // Room scale in milliseconds, capped lower at high rates so the lines fit.
    double room = 15360.0 / (rate * 2.0 * 0.001) - kRoomMsBase;
    room = std::min(room, kRoomMsCap) * s + kRoomMsBase;

    double span = s * 130.0 + 30.0;
    for (int k = 0; k < kReverbDiffusionStages; ++k) {
        span *= 0.5;
        const double o = span * 0.001 * rate;
        const uint32_t timeSeed = 42u + 1000u * static_cast<uint32_t>(k);
        const uint32_t signSeed = 777u * static_cast<uint32_t>(k);
        for (int i = 0; i < kReverbLines; ++i) {
            const int tap = k * kReverbLines + i;
            const double time = (i + MixFraction(timeSeed + 137u * i)) * o / kReverbLines;
            tapTargets[tap] = Bounded(time, 1.0f, kMaxTapDelay);
            tapSigns[tap] = (Mix(signSeed + 31u * i) & 1u) == 0 ? 1 : -1;
        }
    }
    const double loopScale = room * 0.001 * rate;
    for (int j = 0; j < kReverbLines; ++j) {
        const int jitter = static_cast<int>(Mix(12345u + 997u * j) % 131u) - 65;
        loopTargets[j] = Bounded(std::pow(2.0, j / 8.0) * loopScale + jitter, kMinLoopLength, kMaxLoopLength);
    }
    const double reverbSeconds = dc * 9.7 + 0.3;
    loopGain.target =
        static_cast<float>(std::min(std::pow(10.0, -3.0 / (reverbSeconds / (room * 1.5 * 0.001))), double(kMaxLoopGain)));
    dampCoefA.target = static_cast<float>(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::max(200.0, 18000.0 * std::exp(-3.5 * dm)) / rate));
    dampCoefB.target = static_cast<float>(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::max(3000.0, 16000.0 * std::exp(-1.5 * dm)) / rate));
    preDelayTarget = Bounded(rate * params.preDelay, 0.0f, kMaxPreDelay);
    modDepth.target = static_cast<float>((s * 0.06 + 0.03 + dc * 0.06) * params.modulation + 0.005);
    diffusionCoef.target = static_cast<float>(params.diffusion * 0.55 + 0.45);
    sizeGain.target = static_cast<float>(1.0 - 0.6 * std::pow(std::max(1.0 - s, 0.0), 1.5));
    outputGain.target = static_cast<float>(
        std::min(3.0 / std::max(std::sqrt((s * 0.7 + 0.3) * (dc * 0.8 + 0.2)), 0.15), double(kMaxOutputGain)));
}

void ReverbProcessor::SmoothParameters() {
    const float a = 1.0f - std::pow(1.0f - smoothCoef, static_cast<float>(kGlideEvery));
    preDelayNow += (preDelayTarget - preDelayNow) * a;
    for (int j = 0; j < kReverbLines; ++j) loopNow[j] += (loopTargets[j] - loopNow[j]) * a;
    tapsSettled = true;
    for (int t = 0; t < kReverbTaps; ++t) {
        tapNow[t] += (tapTargets[t] - tapNow[t]) * a;
        tapInt[t] = static_cast<int32_t>(tapNow[t]);
        tapFraction[t] = tapNow[t] - static_cast<float>(tapInt[t]);
        if (std::fabs(tapTargets[t] - tapNow[t]) > kSettledSamples) tapsSettled = false;
    }
    if (tapsSettled) tapFraction.fill(0.0f);
    preDelayInt = static_cast<int32_t>(preDelayNow);
    preDelayFraction = preDelayNow - static_cast<float>(preDelayInt);
}

void ReverbProcessor::Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                              int32_t frames, float* const* extra, int32_t extraCount) {
    extraCount = extra ? std::clamp(extraCount, 0, kReverbMaxExtraOutputs) : 0;
    Glide* glides[] = {&outputGain, &dampCoefA, &loopGain, &diffusionCoef, &dampCoefB, &sizeGain, &modDepth};
    for (int32_t n = 0; n < frames; ++n) {
        if ((writeIndex & (kGlideEvery - 1)) == 0) SmoothParameters();
        for (Glide* g : glides) g->now += (g->target - g->now) * smoothCoef;

        // Pre-delay.
        const float xl = Finite(inLeft[n]);
        const float xr = Finite(inRight[n]);
        preLeft[preWrite] = xl;
        preRight[preWrite] = xr;
        float dl = xl, dr = xr;
        if (preDelayInt >= 1) {
            const int at = (preWrite - preDelayInt + kReverbPreDelayFrames) % kReverbPreDelayFrames;
            dl = preLeft[at];
            dr = preRight[at];
            if (preDelayFraction >= kPreDelayFractionFloor) {
                const int older = at == 0 ? kReverbPreDelayFrames - 1 : at - 1;
                dl += (preLeft[older] - dl) * preDelayFraction;
                dr += (preRight[older] - dr) * preDelayFraction;
            }
        }
        preWrite = preWrite + 1 == kReverbPreDelayFrames ? 0 : preWrite + 1;

        toneLeft += (dl - toneLeft) * dampCoefB.now;
        toneRight += (dr - toneRight) * dampCoefB.now;

        float v[kReverbLines];
        for (int k = 0; k < kReverbLines; ++k) v[k] = kSpread[k][0] * toneLeft + kSpread[k][1] * toneRight;

        float d[kReverbLines];
        std::copy(v, v + kReverbLines, d);
        for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
            const int w = diffusionWrite[stage];
            for (int k = 0; k < kReverbLines; ++k) {
                const int tap = stage * kReverbLines + k;
                float* line = diffusionLines.data() + static_cast<size_t>(tap) * kReverbDiffusionFrames;
                line[w] = d[k];
                const float a = line[(w - tapInt[tap]) & kDiffusionMask];
                if (tapsSettled) {
                    d[k] = a;
                } else {
                    const float b = line[(w - tapInt[tap] - 1) & kDiffusionMask];
                    d[k] = a + (b - a) * tapFraction[tap];
                }
            }
            diffusionWrite[stage] = (w + 1) & kDiffusionMask;
            Hadamard(d);
            for (int k = 0; k < kReverbLines; ++k) d[k] *= static_cast<float>(tapSigns[stage * kReverbLines + k]);
        }

        float y[kReverbLines];
        float sum = 0.0f;
        for (int k = 0; k < kReverbLines; ++k) {
            Rotate(sin1[k], cos1[k], stepSin1[k], stepCos1[k]);
            Rotate(sin2[k], cos2[k], stepSin2[k], stepCos2[k]);
            float length = loopNow[k] * (1.0f + modDepth.now * (sin1[k] + kSecondBankShare * sin2[k]));
            if (std::isnan(length) || length < 1.0f) length = 1.0f;
            if (length > kMaxModulatedLength) length = kMaxModulatedLength;
            const int whole = static_cast<int>(length);
            const float frac = length - static_cast<float>(whole);
            const float* line = lines.data() + static_cast<size_t>(k) * kReverbLineFrames;
            const float a = line[(writeIndex - whole) & kReverbLineMask];
            const float b = line[(writeIndex - whole - 1) & kReverbLineMask];
            y[k] = a + (b - a) * frac;
            sum += y[k];
        }

        const float mixDiffused = diffusionCoef.now;
        const float keepLow = 1.0f - sizeGain.now;
        for (int k = 0; k < kReverbLines; ++k) {
            float f = y[k] - 0.25f * sum;
            if (k == 1 || k == 2 || k == 5 || k == 6) f = -f;
            dampA[k] += (f - dampA[k]) * dampCoefA.now;
            dampB[k] += (dampA[k] - dampB[k]) * dampCoefA.now;
            lowBand[k] += (dampB[k] - lowBand[k]) * lowBandCoef;
            const float x = dampB[k] - keepLow * lowBand[k];
            const float m = mixDiffused * d[k] + (1.0f - mixDiffused) * v[k];
            float in = x * loopGain.now + m;
            if (!std::isfinite(in)) in = 0.0f;
            lines[static_cast<size_t>(k) * kReverbLineFrames + writeIndex] = std::clamp(in, -kLineClamp, kLineClamp);
        }
        writeIndex = (writeIndex + 1) & kReverbLineMask;
        if ((writeIndex & (kRenormaliseEvery - 1)) == 0) {
            for (int k = 0; k < kReverbLines; ++k) {
                Renormalise(sin1[k], cos1[k]);
                Renormalise(sin2[k], cos2[k]);
            }
        }

        float o[kReverbLines];
        for (int k = 0; k < kReverbLines; ++k) o[k] = kDiffusedShare * d[k] + y[k];
        const float gain = kOutputScale * outputGain.now;
        for (int j = 0; j < extraCount; ++j) {
            const float e = Finite(o[j] * gain);
            const float out = Finite(e - dcInExtra[j] + kDcPole * dcOutExtra[j]);
            dcInExtra[j] = e;
            dcOutExtra[j] = out;
            if (extra[j]) extra[j][n] = out;
        }
        const float even = o[0] + o[2] + o[4] + o[6];
        const float odd = o[1] + o[3] + o[5] + o[7];
        const float l = Finite((even + kCrossBlend * odd) * gain);
        const float r = Finite((odd + kCrossBlend * even) * gain);
        const float ol = Finite(l - dcInLeft + kDcPole * dcOutLeft);
        const float orr = Finite(r - dcInRight + kDcPole * dcOutRight);
        dcInLeft = l;
        dcOutLeft = ol;
        dcInRight = r;
        dcOutRight = orr;
        outLeft[n] = ol;
        outRight[n] = orr;
    }
}
