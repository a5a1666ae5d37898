/*
 * Turns a stereo send into reverberation with a feedback network of eight modulated delay lines.
 * The input passes a pre-delay, a tone filter and diffusion stages, each a set of taps mixed by a
 * Hadamard transform, before it enters the lines; their outputs are summed to stereo and, on
 * request, to extra channels. PrepareReverb sets the rate-dependent coefficients and must run
 * before SetParameters, which computes from the stored rate. SetParameters writes targets, apart
 * from the tap signs, and ProcessFrames moves the running values towards them: gains on every
 * sample, delays every 32 samples through SmoothParameters.
 */
#include "engine/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/VectorClones.h"
#include "core/VectorLanes.h"

namespace {

// Wrapping with a mask works only while the line and diffusion lengths are powers of two.
constexpr int kReverbLineMask = kReverbLineFrames - 1;
constexpr int kDiffusionMask = kReverbDiffusionFrames - 1;
// Used as a mask on the write index, so it must be a power of two.
constexpr int kGlideEvery = 32;          // samples between delay glides
// Must be a multiple of kGlideEvery, because the check runs only where a processing chunk ends.
constexpr int kRenormaliseEvery = 1024;  // samples between phasor renormalisations
constexpr float kSmoothSeconds = 0.005f;
constexpr float kGlideSeconds = 0.05f;
constexpr double kLowBandHz = 300.0;
constexpr float kPreparedLineLength = 2000.0f;
constexpr float kPreparedTapDelay = 100.0f;
// The interpolated read also takes the next older sample, up to 16383 frames back, which must
// still lie inside the line.
constexpr float kMaxModulatedLength = 16382.0f;
constexpr float kLineClamp = 8.0f;
constexpr float kSettledSamples = 0.01f;
constexpr float kPreDelayFractionFloor = 0.001f;
constexpr float kDcPole = 0.9995f;
constexpr float kCrossBlend = 0.18f;
constexpr float kOutputScale = 0.25f;
constexpr float kDiffusedShare = 0.07f;  // of the diffused input in each line output
// One over the square root of 8, which makes the eight-point transform keep the signal's energy.
constexpr float kHadamardScale = 0.353553f;
constexpr float kModHz1[kReverbLines] = {0.31f, 0.43f, 0.67f, 0.37f, 0.53f, 0.71f, 0.47f, 0.59f};
constexpr float kModHz2[kReverbLines] = {1.13f, 0.89f, 1.31f, 0.97f, 1.07f, 1.23f, 0.83f, 1.19f};
constexpr float kSecondBankShare = 0.75f;

// Room and tone constants of the parameter mapping.
constexpr double kRoomMsCap = 135.0;
constexpr double kRoomMsBase = 15.0;
constexpr float kMaxTapDelay = 8191.0f;
constexpr float kMinLoopLength = 64.0f;
constexpr float kMaxLoopLength = 16320.0f;
// Kept below 1 so the loop loses level on each pass even at the longest decay.
constexpr float kMaxLoopGain = 0.9995f;
// The pre-delay index is wrapped by adding the buffer length once, so the delay must not exceed
// that length.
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

// The low 16 bits over 65536 give a value from 0 up to, but not including, 1.
double MixFraction(uint32_t x) { return static_cast<double>(Mix(x) & 0xFFFFu) / 65536.0; }

// NaN fails ordinary comparisons, so it is tested first and becomes the lower bound.
float Bounded(double v, float lo, float hi) {
    if (std::isnan(v) || v < lo) return lo;
    return v > hi ? hi : static_cast<float>(v);
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are always inlined

// Lanes hold the network's eight lines; each lane does what one line's
// scalar code did, so the sound is the same bit for bit on every machine.
typedef int32_t Lanes8i __attribute__((vector_size(32)));

// Even lines lean to the left input and odd lines to the right. The two shares of a line add up to
// 1, so a mono input reaches all lines at the same level.
constexpr float kSpreadLeft[kReverbLines] = {1.0f, 0.0f, 0.92f, 0.08f, 0.84f, 0.16f, 0.76f, 0.24f};
constexpr float kSpreadRight[kReverbLines] = {0.0f, 1.0f, 0.08f, 0.92f, 0.16f, 0.84f, 0.24f, 0.76f};
constexpr float kFlippedSigns[kReverbLines] = {1.0f, -1.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f};  // lines fed inverted
constexpr Lanes8i kLaneIndexInt = {0, 1, 2, 3, 4, 5, 6, 7};
// Masks of sample indexes into the interleaved lines (one frame = one sample of every line).
constexpr int kLineLaneMask = kReverbLineFrames * kReverbLines - 1;
// Covers one stage's ring; the stages lie one after another in the same buffer.
constexpr int kDiffusionLaneMask = kReverbDiffusionFrames * kReverbLines - 1;

// Vectors go by reference: a 32-byte vector by value would change the
// calling convention between the clones.
[[gnu::always_inline]] inline void Load8(Lanes8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// memcpy puts no alignment demand on the pointer, so plain float arrays will do.
[[gnu::always_inline]] inline void Store8(float* p, const Lanes8& v) { std::memcpy(p, &v, sizeof v); }

// Applies a four-lane operation to both halves: eight-lane comparisons
// would be split lane by lane where registers hold four.
template <class Op>
[[gnu::always_inline]] inline void ByHalves(Lanes8& v, Op op) {
    const Lanes4 lo = op(__builtin_shufflevector(v, v, 0, 1, 2, 3));
    const Lanes4 hi = op(__builtin_shufflevector(v, v, 4, 5, 6, 7));
    v = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Also used to widen a constant to four lanes, as in kZero4 + 1.0f, for the vector selects.
constexpr Lanes4 kZero4 = {};

// Finite lanes kept, the rest 0.
[[gnu::always_inline]] inline Lanes4 FiniteLanes(const Lanes4& x) { return x - x == 0.0f ? x : kZero4; }

// Eight scalar loads put together in registers: lanes written one by one
// would go through memory and stall the vector read that follows.
[[gnu::always_inline]] inline void Gather8(Lanes8& v, const float* base, const Lanes8i& index) {
    int32_t at[kReverbLines];
    std::memcpy(at, &index, sizeof at);
    v = Lanes8{base[at[0]], base[at[1]], base[at[2]], base[at[3]], base[at[4]], base[at[5]], base[at[6]], base[at[7]]};
}

// Normalised 8-point Hadamard transform, butterflies of span 1, 2 and 4,
// without the scale (the caller folds it into its signs). Worked on halves:
// four-lane shuffles are single instructions everywhere.
[[gnu::always_inline]] inline void Hadamard(Lanes8& v) {
    // For one half (x0, x1, x2, x3), the first butterfly gives x0+x1, x0-x1, x2+x3, x2-x3, and the
    // second adds and subtracts those pairs. The last step does the same between the halves. A
    // lone 1 in lane 0 comes out as 1 in all eight lanes.
    Lanes4 h[2] = {__builtin_shufflevector(v, v, 0, 1, 2, 3), __builtin_shufflevector(v, v, 4, 5, 6, 7)};
    for (Lanes4& x : h) {
        Lanes4 lo = __builtin_shufflevector(x, x, 0, 0, 2, 2);
        Lanes4 hi = __builtin_shufflevector(x, x, 1, 1, 3, 3);
        const Lanes4 sum = lo + hi, difference = lo - hi;
        // Lanes 0 and 2 of the sums, then lanes 1 and 3 of the differences; the next shuffle puts
        // each sum beside its difference.
        x = __builtin_shufflevector(sum, difference, 0, 2, 5, 7);  // sums, then differences
        x = __builtin_shufflevector(x, x, 0, 2, 1, 3);
        lo = __builtin_shufflevector(x, x, 0, 1, 0, 1);
        hi = __builtin_shufflevector(x, x, 2, 3, 2, 3);
        x = __builtin_shufflevector(lo + hi, lo - hi, 0, 1, 6, 7);
    }
    const Lanes4 sum = h[0] + h[1], difference = h[0] - h[1];
    v = __builtin_shufflevector(sum, difference, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Advances each sine and cosine pair by a fixed angle with the addition formulas, which avoids
// trigonometric calls per sample. The new sine waits in ns because the cosine still needs the old
// one.
[[gnu::always_inline]] inline void Rotate(Lanes8& s, Lanes8& c, const Lanes8& stepSin, const Lanes8& stepCos) {
    const Lanes8 ns = s * stepCos + c * stepSin;
    c = c * stepCos - s * stepSin;
    s = ns;
}

// Rounding makes the pairs drift off the unit circle; one Newton step pulls them back without a
// square root. A squared radius of 1.002 gives g = 0.999 and ends at about 0.999997.
[[gnu::always_inline]] inline void Renormalise(Lanes8& s, Lanes8& c) {
    const Lanes8 g = 1.5f - 0.5f * (s * s + c * c);
    s *= g;
    c *= g;
}

// The whole network for `frames` samples, compiled per instruction set:
// eight-lane arithmetic takes one register where it can.
TL_VECTOR_CLONES("avx2", "default")
void ProcessFrames(ReverbProcessor& p, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                   int32_t frames, float* const* extra, int32_t extraCount) {
    Lanes8 spreadLeft, spreadRight, flipped;
    Load8(spreadLeft, kSpreadLeft);
    Load8(spreadRight, kSpreadRight);
    Load8(flipped, kFlippedSigns);
    Lanes8 stageScale[kReverbDiffusionStages];
    for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
        float scale[kReverbLines];
        // Scale and tap sign are merged here, so a stage needs a single multiply after the
        // transform.
        for (int k = 0; k < kReverbLines; ++k) scale[k] = kHadamardScale * float(p.tapSigns[stage * kReverbLines + k]);
        Load8(stageScale[stage], scale);
    }

    // The state lives in locals for the call: the outputs may alias nothing of it.
    float gOut = p.outputGain.now, gDampA = p.dampCoefA.now, gLoop = p.loopGain.now, gDiffusion = p.diffusionCoef.now;
    float gDampB = p.dampCoefB.now, gSize = p.sizeGain.now, gDepth = p.modDepth.now;
    const float c = p.smoothCoef;
    const float tOut = p.outputGain.target, tDampA = p.dampCoefA.target, tLoop = p.loopGain.target;
    const float tDiffusion = p.diffusionCoef.target, tDampB = p.dampCoefB.target, tSize = p.sizeGain.target;
    const float tDepth = p.modDepth.target;
    Lanes8 s1, c1, s2, c2, ss1, sc1, ss2, sc2, lpA, lpB, low, dcIn, dcOut;
    Load8(s1, p.sin1.data());
    Load8(c1, p.cos1.data());
    Load8(s2, p.sin2.data());
    Load8(c2, p.cos2.data());
    Load8(ss1, p.stepSin1.data());
    Load8(sc1, p.stepCos1.data());
    Load8(ss2, p.stepSin2.data());
    Load8(sc2, p.stepCos2.data());
    Load8(lpA, p.dampA.data());
    Load8(lpB, p.dampB.data());
    Load8(low, p.lowBand.data());
    Load8(dcIn, p.dcInExtra.data());
    Load8(dcOut, p.dcOutExtra.data());
    float tl = p.toneLeft, tr = p.toneRight;
    float dcInL = p.dcInLeft, dcOutL = p.dcOutLeft, dcInR = p.dcInRight, dcOutR = p.dcOutRight;
    float* const net = p.lines.data();
    float* const diffusion = p.diffusionLines.data();
    float* const preL = p.preLeft.data();
    float* const preR = p.preRight.data();
    int32_t wi = p.writeIndex, pw = p.preWrite, dw = p.diffusionWrite;

    // Splits the call wherever the write index reaches a multiple of 32, so the glide rate doesn't
    // depend on the caller's buffer size. With the index at 40 and 100 frames, the chunks are 24,
    // 32, 32 and 12.
    for (int32_t n = 0; n < frames;) {
        if ((wi & (kGlideEvery - 1)) == 0) p.SmoothParameters();
        // Delays and taps hold still until the next glide step.
        const int32_t end = n + std::min(frames - n, kGlideEvery - (wi & (kGlideEvery - 1)));
        Lanes8 loop;
        Load8(loop, p.loopNow.data());
        // Read after SmoothParameters, which may just have changed these values.
        const bool settled = p.tapsSettled;
        const int32_t preInt = p.preDelayInt;
        const float preFraction = p.preDelayFraction;
        const bool preBlend = preFraction >= kPreDelayFractionFloor;
        // Each tap's delay in interleaved samples, less its lane.
        Lanes8i taps[kReverbDiffusionStages];
        Lanes8 fractions[kReverbDiffusionStages];
        for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
            std::memcpy(&taps[stage], p.tapInt.data() + stage * kReverbLines, sizeof(Lanes8i));
            taps[stage] = taps[stage] * kReverbLines - kLaneIndexInt;
            Load8(fractions[stage], p.tapFraction.data() + stage * kReverbLines);
        }

        for (; n < end; ++n) {
            // One-pole smoothing: each value covers the same share of its remaining distance on
            // every sample, which keeps parameter changes free of steps.
            gOut += (tOut - gOut) * c;
            gDampA += (tDampA - gDampA) * c;
            gLoop += (tLoop - gLoop) * c;
            gDiffusion += (tDiffusion - gDiffusion) * c;
            gDampB += (tDampB - gDampB) * c;
            gSize += (tSize - gSize) * c;
            gDepth += (tDepth - gDepth) * c;

            // Pre-delay.
            const float xl = Finite(inLeft[n]);
            // A NaN or infinity let in here would stay in the filters and circulate in the
            // network, so it is replaced by 0.
            const float xr = Finite(inRight[n]);
            preL[pw] = xl;
            preR[pw] = xr;
            float dl = xl, dr = xr;
            // A delay under one sample passes the input straight through. A delay of 480.25 takes
            // the sample 480 back and moves it a quarter of the way to the one 481 back.
            if (preInt >= 1) {
                int32_t at = pw - preInt;
                if (at < 0) at += kReverbPreDelayFrames;
                dl = preL[at];
                dr = preR[at];
                if (preBlend) {
                    const int32_t older = at == 0 ? kReverbPreDelayFrames - 1 : at - 1;
                    dl += (preL[older] - dl) * preFraction;
                    dr += (preR[older] - dr) * preFraction;
                }
            }
            pw = pw + 1 == kReverbPreDelayFrames ? 0 : pw + 1;

            tl += (dl - tl) * gDampB;
            tr += (dr - tr) * gDampB;
            // From here on, the eight lanes are the eight lines, each with its own mix of the two
            // inputs.
            const Lanes8 v = spreadLeft * tl + spreadRight * tr;

            // Diffusion: every tap reads at least one sample back, so the
            // write may come first.
            Lanes8 d = v;
            for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
                float* const frame0 = diffusion + static_cast<size_t>(stage) * kReverbDiffusionFrames * kReverbLines;
                Store8(frame0 + static_cast<size_t>(dw) * kReverbLines, d);
                // The lane was subtracted from taps, so this is (dw - tap) * 8 + lane: write index
                // 500, tap 100 and lane 3 give 3203. A negative result is wrapped by the mask in
                // the gather.
                const Lanes8i back = dw * kReverbLines - taps[stage];
                Gather8(d, frame0, back & kDiffusionLaneMask);
                // Settled taps sit on whole samples, which saves the second gather.
                if (!settled) {
                    Lanes8 older;
                    Gather8(older, frame0, (back - kReverbLines) & kDiffusionLaneMask);
                    d = d + (older - d) * fractions[stage];
                }
                Hadamard(d);
                d *= stageScale[stage];
            }
            dw = (dw + 1) & kDiffusionMask;

            // Feedback network.
            Rotate(s1, c1, ss1, sc1);
            Rotate(s2, c2, ss2, sc2);
            // Two slow sines per line stretch and shrink its length in proportion. Depth 0.04 on a
            // 2000-sample line moves it by up to 140 samples, since the second bank adds at most
            // 0.75 to the first.
            Lanes8 length = loop * (1.0f + gDepth * (s1 + kSecondBankShare * s2));
            // At least 1, because the slot at the write index still holds the oldest sample until
            // the store further down.
            ByHalves(length, [](Lanes4 x) {
                x = x >= 1.0f ? x : kZero4 + 1.0f;  // NaN too
                return x > kMaxModulatedLength ? kZero4 + kMaxModulatedLength : x;
            });
            // The length is positive here, so truncation equals rounding down and frac lies from 0
            // up to 1.
            const Lanes8i whole = __builtin_convertvector(length, Lanes8i);
            const Lanes8 frac = length - __builtin_convertvector(whole, Lanes8);
            const Lanes8i back = (wi - whole) * kReverbLines + kLaneIndexInt;
            Lanes8 a, b;
            Gather8(a, net, back & kLineLaneMask);
            Gather8(b, net, (back - kReverbLines) & kLineLaneMask);
            const Lanes8 y = a + (b - a) * frac;
            float sum = 0.0f;
            for (int k = 0; k < kReverbLines; ++k) sum += y[k];

            // Reflects the eight outputs about their mean, which mixes every line into all the
            // others without changing the energy. A lone 1 becomes 0.75 in its own line and -0.25
            // in the other seven, whose squares again add up to 1.
            Lanes8 f = y - 0.25f * sum;
            f *= flipped;  // negates exactly: the lines hold finite values
            // Two equal one-pole low-passes in a row, so highs die away faster than lows on each
            // trip round the loop.
            lpA = lpA + (f - lpA) * gDampA;
            lpB = lpB + (lpA - lpB) * gDampA;
            low = low + (lpB - low) * p.lowBandCoef;
            const float keepLow = 1.0f - gSize;
            // Takes part of the low band out of the feedback. At size 0 the size gain settles at
            // 0.4, so 60 percent is removed; at size 1 nothing is.
            const Lanes8 x = lpB - keepLow * low;
            // Blends diffused and undiffused input; at diffusion 1 the target is 1 and only the
            // diffused signal enters.
            const Lanes8 m = gDiffusion * d + (1.0f - gDiffusion) * v;
            Lanes8 in = x * gLoop + m;
            // Non-finite values become 0 and the rest is held to plus or minus 8, so one bad value
            // can't persist or grow in the loop.
            ByHalves(in, [](Lanes4 x) {
                x = FiniteLanes(x);
                x = x < -kLineClamp ? kZero4 - kLineClamp : x;
                return kLineClamp < x ? kZero4 + kLineClamp : x;
            });
            // Stored after the reads above, which need the older content of the ring.
            Store8(net + static_cast<size_t>(wi) * kReverbLines, in);
            wi = (wi + 1) & kReverbLineMask;

            // Taken from the lines before damping, so the filters shape what is fed back and not
            // the first pass through a line.
            const Lanes8 o = kDiffusedShare * d + y;
            const float gain = kOutputScale * gOut;
            if (extraCount > 0) {
                Lanes8 e = o * gain;
                ByHalves(e, FiniteLanes);
                // A DC blocker per lane: the change in input plus 0.9995 of the last output. It
                // needs the previous input, so dcIn is replaced only afterwards.
                Lanes8 out = e - dcIn + kDcPole * dcOut;
                ByHalves(out, FiniteLanes);
                dcIn = e;  // lanes past extraCount are not kept
                dcOut = out;
                for (int j = 0; j < extraCount; ++j) {
                    // A null entry skips that channel's output, while its blocker state still
                    // advances.
                    if (extra[j]) extra[j][n] = out[j];
                }
            }
            // Even lines make up the left output and odd lines the right, matching the input
            // spread. Each side gets 0.18 of the other.
            const float even = o[0] + o[2] + o[4] + o[6];
            const float odd = o[1] + o[3] + o[5] + o[7];
            const float l = Finite((even + kCrossBlend * odd) * gain);
            const float r = Finite((odd + kCrossBlend * even) * gain);
            // The same DC blocker as for the extra outputs; the results are made finite before
            // they become state for the next sample.
            const float ol = Finite(l - dcInL + kDcPole * dcOutL);
            const float orr = Finite(r - dcInR + kDcPole * dcOutR);
            dcInL = l;
            dcOutL = ol;
            dcInR = r;
            dcOutR = orr;
            outLeft[n] = ol;
            outRight[n] = orr;
        }
        // Chunks end on multiples of 32, so a multiple of 1024 is met exactly. The test uses the
        // write index, not the caller's block, so the interval stays the same for any buffer size.
        if ((wi & (kRenormaliseEvery - 1)) == 0) {
            Renormalise(s1, c1);
            Renormalise(s2, c2);
        }
    }

    p.writeIndex = wi;
    p.preWrite = pw;
    p.diffusionWrite = dw;
    p.outputGain.now = gOut;
    p.dampCoefA.now = gDampA;
    p.loopGain.now = gLoop;
    p.diffusionCoef.now = gDiffusion;
    p.dampCoefB.now = gDampB;
    p.sizeGain.now = gSize;
    p.modDepth.now = gDepth;
    Store8(p.sin1.data(), s1);
    Store8(p.cos1.data(), c1);
    Store8(p.sin2.data(), s2);
    Store8(p.cos2.data(), c2);
    Store8(p.dampA.data(), lpA);
    Store8(p.dampB.data(), lpB);
    Store8(p.lowBand.data(), low);
    // Lanes without an extra output keep their stored blocker state.
    for (int j = 0; j < extraCount; ++j) {
        p.dcInExtra[j] = dcIn[j];
        p.dcOutExtra[j] = dcOut[j];
    }
    p.toneLeft = tl;
    p.toneRight = tr;
    p.dcInLeft = dcInL;
    p.dcOutLeft = dcOutL;
    p.dcInRight = dcInR;
    p.dcOutRight = dcOutR;
}

}  // namespace

ReverbProcessor::ReverbProcessor()
    : lines(static_cast<size_t>(kReverbLines) * kReverbLineFrames, 0.0f),
      diffusionLines(static_cast<size_t>(kReverbTaps) * kReverbDiffusionFrames, 0.0f),
      preLeft(kReverbPreDelayFrames, 0.0f),
      preRight(kReverbPreDelayFrames, 0.0f) {
    // Leaves a new object ready to process, with its buffers already at full size; preparing again
    // only refills them.
    PrepareReverb(*this, sampleRate);
}

// Puts the processor into a silent starting state for one sample rate. Parameters set earlier are
// replaced by the defaults here, so SetParameters has to follow.
void PrepareReverb(ReverbProcessor& p, int32_t sampleRate) {
    p.sampleRate = sampleRate;
    const double rate = std::max(sampleRate, 1);
    // The step for a 5 ms time constant: at 48000 Hz that is 240 samples, giving about 0.0042 per
    // sample.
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
    // Clear leaves the ring positions alone, so they are reset separately below. Index 0 is also a
    // glide point, so the first processed sample starts with SmoothParameters.
    p.Clear();
    p.writeIndex = 0;
    p.preWrite = 0;
    p.diffusionWrite = 0;
    // Current and target lengths start out equal, so nothing glides until SetParameters asks for
    // something else.
    p.loopTargets.fill(kPreparedLineLength);
    p.loopNow.fill(kPreparedLineLength);
    p.tapTargets.fill(kPreparedTapDelay);
    p.tapNow.fill(kPreparedTapDelay);
    p.tapInt.fill(static_cast<int32_t>(kPreparedTapDelay));
    p.tapFraction.fill(0.0f);
    p.tapSigns.fill(1);
    p.tapsSettled = false;
    for (int i = 0; i < kReverbLines; ++i) {
        // The lines start an eighth of a turn apart and the second bank half a turn further on, so
        // the line lengths don't all swing together.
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

// Silences all audio memory but keeps parameters, ring positions and modulation phases, so the
// sound carries on with the same settings.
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

// Maps the user parameters to targets without touching the audio state. The results depend only on
// the parameters and the rate, so repeating a call with the same values changes nothing.
void ReverbProcessor::SetParameters(const ReverbParams& params) {
    const double rate = sampleRate;
    const double s = params.size, dc = params.decay, dm = params.damping;
    // Room scale in milliseconds, capped lower at high rates so the lines fit.
    double room = 15360.0 / (rate * 2.0 * 0.001) - kRoomMsBase;
    // At 48000 Hz the limit is the 135 ms cap, so size 1 gives 150 ms. At 96000 Hz only 65 ms
    // remain, so it gives 80 ms. Size 0 gives 15 ms at both rates.
    room = std::min(room, kRoomMsCap) * s + kRoomMsBase;

    double span = s * 130.0 + 30.0;
    for (int k = 0; k < kReverbDiffusionStages; ++k) {
        // Halved before use: at size 1 the span starts at 160 ms, and the stages get 80 ms, 40 ms
        // and so on.
        span *= 0.5;
        const double o = span * 0.001 * rate;
        const uint32_t timeSeed = 42u + 1000u * static_cast<uint32_t>(k);
        const uint32_t signSeed = 777u * static_cast<uint32_t>(k);
        for (int i = 0; i < kReverbLines; ++i) {
            const int tap = k * kReverbLines + i;
            // Each tap falls at a fixed pseudo-random point within its own eighth of the span.
            // With 3840 samples, tap 2 lands between 960 and 1440, so taps never bunch up.
            const double time = (i + MixFraction(timeSeed + 137u * i)) * o / kReverbLines;
            tapTargets[tap] = Bounded(time, 1.0f, kMaxTapDelay);
            tapSigns[tap] = (Mix(signSeed + 31u * i) & 1u) == 0 ? 1 : -1;
        }
    }
    const double loopScale = room * 0.001 * rate;
    for (int j = 0; j < kReverbLines; ++j) {
        // Between -65 and +65 samples, to keep the line lengths from sharing simple ratios.
        const int jitter = static_cast<int>(Mix(12345u + 997u * j) % 131u) - 65;
        // The lines spread over almost an octave, from 1 to about 1.83 times the room length.
        loopTargets[j] = Bounded(std::pow(2.0, j / 8.0) * loopScale + jitter, kMinLoopLength, kMaxLoopLength);
    }
    // Decay 0 to 1 maps to 0.3 to 10 seconds.
    const double reverbSeconds = dc * 9.7 + 0.3;
    // The gain per pass that drops the level by 60 dB in that time, taking 1.5 times the room
    // length as a typical line. A 150 ms room at decay 0.5 gives 5.15 s, a 225 ms loop and a gain
    // of about 0.74.
    loopGain.target =
        static_cast<float>(std::min(std::pow(10.0, -3.0 / (reverbSeconds / (room * 1.5 * 0.001))), double(kMaxLoopGain)));
    // The cutoff falls from 18 kHz without damping to about 544 Hz at damping 1; the input tone
    // filter below falls from 16 kHz to about 3570 Hz.
    dampCoefA.target = static_cast<float>(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::max(200.0, 18000.0 * std::exp(-3.5 * dm)) / rate));
    dampCoefB.target = static_cast<float>(
        1.0 - std::exp(-2.0 * std::numbers::pi * std::max(3000.0, 16000.0 * std::exp(-1.5 * dm)) / rate));
    preDelayTarget = Bounded(rate * params.preDelay, 0.0f, kMaxPreDelay);
    // The added 0.005 keeps the lines moving slightly even with modulation at 0.
    modDepth.target = static_cast<float>((s * 0.06 + 0.03 + dc * 0.06) * params.modulation + 0.005);
    diffusionCoef.target = static_cast<float>(params.diffusion * 0.55 + 0.45);
    // The inner max keeps the base from going negative, where a power of 1.5 would give NaN.
    sizeGain.target = static_cast<float>(1.0 - 0.6 * std::pow(std::max(1.0 - s, 0.0), 1.5));
    // Evens out loudness: small, short rooms get more gain. Size and decay 0 would ask for about
    // 12 and are capped at 5; both at 1 give 3.
    outputGain.target = static_cast<float>(
        std::min(3.0 / std::max(std::sqrt((s * 0.7 + 0.3) * (dc * 0.8 + 0.2)), 0.15), double(kMaxOutputGain)));
}

void ReverbProcessor::SmoothParameters() {
    // The share that 32 single steps of the smoothing coefficient would cover, applied in one go:
    // about 0.125 at 48000 Hz.
    const float a = 1.0f - std::pow(1.0f - smoothCoef, static_cast<float>(kGlideEvery));
    preDelayNow += (preDelayTarget - preDelayNow) * a;
    for (int j = 0; j < kReverbLines; ++j) loopNow[j] += (loopTargets[j] - loopNow[j]) * a;
    tapsSettled = true;
    for (int t = 0; t < kReverbTaps; ++t) {
        tapNow[t] += (tapTargets[t] - tapNow[t]) * a;
        tapInt[t] = static_cast<int32_t>(tapNow[t]);
        tapFraction[t] = tapNow[t] - static_cast<float>(tapInt[t]);
        // A single tap more than 0.01 samples from its target keeps the interpolation on for all
        // of them.
        if (std::fabs(tapTargets[t] - tapNow[t]) > kSettledSamples) tapsSettled = false;
    }
    if (tapsSettled) tapFraction.fill(0.0f);
    preDelayInt = static_cast<int32_t>(preDelayNow);
    preDelayFraction = preDelayNow - static_cast<float>(preDelayInt);
}

void ReverbProcessor::Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                              int32_t frames, float* const* extra, int32_t extraCount) {
    // Without an extra array the count becomes 0, so the loop never looks at the null pointer.
    ProcessFrames(*this, inLeft, inRight, outLeft, outRight, frames, extra,
                  extra ? std::clamp(extraCount, 0, kReverbMaxExtraOutputs) : 0);
}
