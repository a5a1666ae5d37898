/*
 * Tests the reverb processor from the outside, through the sound it makes, and from the inside,
 * through the targets and glides its settings produce. A processor is prepared for a sample rate
 * first and given its parameters second, since the targets are worked out in samples at that rate;
 * audio then moves through it in blocks. The last test runs it beside a plain scalar model of the
 * same network and compares the two outputs bit for bit. That model borrows a second processor for
 * its gliding values, so both sides need the same rate, settings and clears at the same frames.
 */
#include "engine/Reverb.h"
#include "tests/engine/TestRate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct Output {
    std::vector<float> left, right;
};

// Both outputs take their length from inL, so inR must hold at least as many samples. No extra
// outputs are requested.
Output Process(ReverbProcessor& reverb, const std::vector<float>& inL, const std::vector<float>& inR) {
    Output out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    reverb.Process(inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int32_t>(inL.size()),
                   nullptr, 0);
    return out;
}

std::unique_ptr<ReverbProcessor> Prepared(int rate = kRate) {
    auto reverb = std::make_unique<ReverbProcessor>();
    PrepareReverb(*reverb, rate);
    reverb->SetParameters(ReverbParams{});
    return reverb;
}

// Sums the squares in double, so small tail samples are not lost against a large running total.
double ReverbEnergy(const std::vector<float>& v) {
    double e = 0;
    for (float x : v) e += double(x) * x;
    return e;
}

}  // namespace

TEST(Reverb, SilenceGivesExactZeros) {
    auto reverb = Prepared();
    const std::vector<float> silence(kRate / 2, 0.0f);
    const Output out = Process(*reverb, silence, silence);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float x) { return x == 0.0f; }));
}

TEST(Reverb, ImpulseArrivesAfterPreDelayAndDiffusion) {
    auto reverb = Prepared();
    const std::vector<float> silence(kRate / 2, 0.0f);
    Process(*reverb, silence, silence);  // the delays glide from their prepared values
    ASSERT_TRUE(reverb->tapsSettled);
    // The shortest way through the diffusion takes the smallest tap of each stage, so the earliest
    // arrival is the sum of those minima. The taps are read once settled, because they would still
    // be moving before that.
    int diffusion = 0;
    for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
        diffusion += *std::min_element(reverb->tapInt.begin() + stage * kReverbLines,
                                       reverb->tapInt.begin() + (stage + 1) * kReverbLines);
    }
    std::vector<float> impulse(kRate, 0.0f);
    impulse[0] = 1.0f;
    const Output out = Process(*reverb, impulse, impulse);
    float peak = 0.0f;
    for (float x : out.left) peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.0f);
    size_t first = 0;
    while (first < out.left.size() && std::fabs(out.left[first]) < 1e-4f * peak) ++first;
    // The first audible sample may not come before the 720-sample pre-delay plus the shortest
    // diffusion path, and has to come within four samples of it.
    EXPECT_GE(first, static_cast<size_t>(720 + diffusion));
    EXPECT_LT(first, static_cast<size_t>(720 + diffusion + 4));
}

TEST(Reverb, BadInputLeavesTheOutputFinite) {
    auto reverb = Prepared();
    std::vector<float> in(kRate / 4, 0.0f);
    for (size_t i = 0; i < in.size(); i += 97) in[i] = 0.5f;
    // Neither 1000 nor 2000 is a multiple of 97, so the bad values land on samples that are
    // otherwise silent. In a feedback network a single NaN let through would circulate and spoil
    // what follows.
    in[1000] = std::numeric_limits<float>::quiet_NaN();
    in[2000] = std::numeric_limits<float>::infinity();
    const Output out = Process(*reverb, in, in);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float x) { return std::isfinite(x); }));
    // A processor that answered bad input with plain silence would be finite too, so some energy
    // is required.
    EXPECT_GT(ReverbEnergy(out.left), 0.0);
}

TEST(Reverb, LeftInputIsLouderOnTheLeftAndClearSilences) {
    auto reverb = Prepared();
    std::vector<float> noise(kRate / 2), silence(kRate / 2, 0.0f);
    uint32_t seed = 1;
    // The shift leaves 24 bits, which a float holds exactly; dividing by 2^24 and subtracting 0.5
    // gives noise from -0.5 up to just below 0.5, the same on each run.
    for (float& x : noise) x = ((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    Process(*reverb, silence, silence);
    const Output out = Process(*reverb, noise, silence);
    EXPECT_GT(ReverbEnergy(out.right), 0.0);
    // Some of the left input must reach the right side, but the left has to keep at least 10% more
    // energy.
    EXPECT_GT(ReverbEnergy(out.left), 1.1 * ReverbEnergy(out.right));
    reverb->Clear();
    const Output after = Process(*reverb, silence, silence);
    // The sum is compared with exact zero, so Clear may not leave even a faint remainder of the
    // noise in a delay or filter.
    EXPECT_EQ(ReverbEnergy(after.left) + ReverbEnergy(after.right), 0.0);
}

TEST(Reverb, SettingsMapToBoundedTargets) {
    ReverbProcessor reverb;
    PrepareReverb(reverb, kRate);
    ReverbParams params;
    reverb.SetParameters(params);
    // A room of 82.5 ms: lines around 2^(j/8) x 3960 samples, within the jitter of 65.
    for (int j = 0; j < kReverbLines; ++j) EXPECT_NEAR(reverb.loopTargets[j], std::pow(2.0, j / 8.0) * 3960, 65.5) << j;
    // Three tap groups over 47.5, 23.75 and 11.875 ms.
    const float spans[] = {2280, 1140, 570};
    for (int t = 0; t < kReverbTaps; ++t) {
        EXPECT_GE(reverb.tapTargets[t], 1.0f);
        EXPECT_LT(reverb.tapTargets[t], spans[t / kReverbLines]) << t;
    }
    EXPECT_FLOAT_EQ(reverb.preDelayTarget, 720.0f);
    params.preDelay = 1.0f;
    params.decay = 1.0f;
    reverb.SetParameters(params);
    // One second would ask for 48000 samples, but the target stops at 19199.
    EXPECT_EQ(reverb.preDelayTarget, 19199.0f);
    EXPECT_LE(reverb.loopGain.target, 0.9995f);
    const std::array<float, kReverbTaps> taps = reverb.tapTargets;
    reverb.SetParameters(params);
    // The jitter has to repeat for equal settings, or two processors set up alike, as in the bit
    // comparison below, would read different taps.
    EXPECT_EQ(taps, reverb.tapTargets);  // fixed seeds

    PrepareReverb(reverb, 96000);
    params.size = 1.0f;
    reverb.SetParameters(params);
    // 80 ms is 7680 samples here, so the longest line is about 2^(7/8) x 7680 = 14086. A room of
    // 150 ms would need about 26400, past the 16382 samples at which the reference network limits
    // a line read.
    EXPECT_NEAR(reverb.loopTargets[0], 0.080 * 96000, 65.5);  // the room is capped at 80 ms at 96 kHz
}

TEST(Reverb, RoomScaleTapsAndLoopGainFollowTheSettings) {
    ReverbProcessor reverb;
    struct Case {
        int rate;
        float size;
        double roomMs;
    };
    // The room grows from 15 ms by 135 ms x size at 48 kHz, giving 82.5 at one half, and by 65 ms
    // x size at 96 kHz, giving 47.5 and 80.
    for (const Case& c : {Case{48000, 0.5f, 82.5}, Case{96000, 0.5f, 47.5}, Case{96000, 1.0f, 80.0},
                          Case{48000, 0.0f, 15.0}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, size " << c.size);
        PrepareReverb(reverb, c.rate);
        ReverbParams params;
        params.size = c.size;
        reverb.SetParameters(params);
        const double loopScale = c.roomMs * 0.001 * c.rate;
        for (int j = 0; j < kReverbLines; ++j) {
            EXPECT_NEAR(reverb.loopTargets[j], std::max(std::pow(2.0, j / 8.0) * loopScale, 64.0), 65.01) << j;
        }
        // Group k spans (s x 130 + 30) / 2^(k+1) ms; tap i lies in the i-th eighth of it.
        double span = c.size * 130.0 + 30.0;
        for (int k = 0; k < 3; ++k) {
            span *= 0.5;
            const double o = span * 0.001 * c.rate;
            for (int i = 0; i < kReverbLines; ++i) {
                const double t = reverb.tapTargets[k * kReverbLines + i];
                if (o / 8 * (i + 1) < 1.0) continue;  // the lower bound holds it
                // For size 0.5 at 48 kHz the first group spans 2280 samples in slots of 285. A tap
                // at 600 gives 600 x 8 / 2280 = 2.1, so it belongs to slot 2.
                EXPECT_EQ(std::floor(t * 8 / o), i) << k << " " << i;
            }
        }
    }
    // Decay sets the time to -60 dB through a loop of 1.5 room lengths.
    PrepareReverb(reverb, 48000);
    ReverbParams params;
    // One trip round the loop takes 0.12375 s, and -60 dB is a factor of 10^-3. A decay of 0 means
    // 0.3 s and a gain near 0.058; a decay of 1 means 10 s and a gain near 0.918.
    const double loop = 1.5 * 82.5 * 0.001;
    params.decay = 0.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopGain.target, std::pow(10.0, -3.0 * loop / 0.3), 1e-6);
    params.decay = 1.0f;
    reverb.SetParameters(params);
    EXPECT_NEAR(reverb.loopGain.target, std::pow(10.0, -3.0 * loop / 10.0), 1e-6);
    params.decay = 1e6f;
    reverb.SetParameters(params);
    // However long the decay asked for, the loop gain stays below 1, so the feedback still dies
    // away.
    EXPECT_EQ(reverb.loopGain.target, 0.9995f);
    params.size = NAN;
    reverb.SetParameters(params);
    // A NaN size ends at the lower bounds, 64 samples for a line and 1 for a tap, instead of
    // spreading into the delays.
    EXPECT_EQ(reverb.loopTargets[0], 64.0f);
    EXPECT_EQ(reverb.tapTargets[0], 1.0f);
}

TEST(Reverb, TapsGlideAfterASizeChangeThenReadWholeSamples) {
    ReverbProcessor reverb;
    PrepareReverb(reverb, kRate);
    ReverbParams params;
    params.size = 0.2f;
    reverb.SetParameters(params);
    // The step limit turns a glide that never settles into a failed assertion rather than an
    // endless loop.
    for (int i = 0; i < 2000 && !reverb.tapsSettled; ++i) reverb.SmoothParameters();
    ASSERT_TRUE(reverb.tapsSettled);
    EXPECT_EQ(reverb.tapFraction, (std::array<float, kReverbTaps>{}));

    params.size = 0.9f;
    reverb.SetParameters(params);
    const float before = reverb.tapNow[7];
    const float c = reverb.smoothCoef;
    reverb.SmoothParameters();
    // One step covers 1 - (1 - c)^32 of the way.
    EXPECT_NEAR(reverb.tapNow[7] - before, (reverb.tapTargets[7] - before) * (1 - std::pow(1 - c, 32.0f)), 1e-2);
    EXPECT_FALSE(reverb.tapsSettled);
    // The position is split into a truncated whole part and its remainder: 1234.25 would give 1234
    // and 0.25.
    EXPECT_EQ(reverb.tapInt[7], static_cast<int32_t>(reverb.tapNow[7]));
    EXPECT_FLOAT_EQ(reverb.tapFraction[7], reverb.tapNow[7] - reverb.tapInt[7]);
    int steps = 1;
    while (!reverb.tapsSettled && steps < 2000) {
        reverb.SmoothParameters();
        ++steps;
        for (int t = 0; t < kReverbTaps && !reverb.tapsSettled; ++t) {
            // While gliding, no tap may be farther from its target than four times the distance
            // tap 7 had to cover, which catches a glide that runs away.
            ASSERT_LE(std::fabs(reverb.tapNow[t] - reverb.tapTargets[t]), std::fabs(before - reverb.tapTargets[7]) * 4);
        }
    }
    ASSERT_TRUE(reverb.tapsSettled);
    EXPECT_GT(steps, 10);  // a glide, not a jump
    for (int t = 0; t < kReverbTaps; ++t) {
        // Settling ends within a hundredth of a sample of the target, and the fraction is dropped
        // so that reads need no interpolation.
        EXPECT_LE(std::fabs(reverb.tapNow[t] - reverb.tapTargets[t]), 0.01f);
        EXPECT_EQ(reverb.tapFraction[t], 0.0f);
    }
    EXPECT_NEAR(reverb.preDelayNow, 720.0f, 0.01f);
    EXPECT_EQ(reverb.preDelayInt, static_cast<int32_t>(reverb.preDelayNow));
}

namespace reverb_reference {

// The network written sample by sample and line by line, as plainly as it
// can be: the processor's lane arithmetic must give the same bits. Delay and
// tap glides come from a processor of its own (SmoothParameters); the rest
// is kept here.
constexpr float kSpread[kReverbLines][2] = {{1.0f, 0.0f},   {0.0f, 1.0f},   {0.92f, 0.08f}, {0.08f, 0.92f},
                                            {0.84f, 0.16f}, {0.16f, 0.84f}, {0.76f, 0.24f}, {0.24f, 0.76f}};

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Scalar model of the network. The glides member must be prepared and given its settings before
// Process is called. Buffers, filters and positions live on between calls, so the way the input is
// cut into blocks does not change the result.
struct PlainReverb {
    ReverbProcessor glides;
    // Line k occupies kReverbLineFrames samples from k x kReverbLineFrames on. Reads wrap with a
    // bit mask, which requires a power of two for that length.
    std::vector<float> lines = std::vector<float>(size_t(kReverbLines) * kReverbLineFrames);
    std::vector<float> diffusion = std::vector<float>(size_t(kReverbTaps) * kReverbDiffusionFrames);
    std::vector<float> preLeft = std::vector<float>(kReverbPreDelayFrames);
    std::vector<float> preRight = std::vector<float>(kReverbPreDelayFrames);
    int writeIndex = 0, preWrite = 0, diffusionWrite = 0;
    // The two dc arrays are indexed by extra output rather than by line, so extraCount may not
    // exceed kReverbLines.
    std::array<float, kReverbLines> dampA{}, dampB{}, low{}, dcInExtra{}, dcOutExtra{};
    float toneLeft = 0, toneRight = 0, dcInLeft = 0, dcOutLeft = 0, dcInRight = 0, dcOutRight = 0;

    // Wipes the audio and filter memory but keeps the write positions, glides and oscillator
    // phases, so the 32-sample and 1024-sample schedules carry on across a clear.
    void Clear() {
        for (std::vector<float>* v : {&lines, &diffusion, &preLeft, &preRight}) std::fill(v->begin(), v->end(), 0.0f);
        for (std::array<float, kReverbLines>* a : {&dampA, &dampB, &low, &dcInExtra, &dcOutExtra}) a->fill(0.0f);
        toneLeft = toneRight = dcInLeft = dcOutLeft = dcInRight = dcOutRight = 0.0f;
    }

    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                 float* const* extra, int extraCount) {
        ReverbProcessor& g = glides;
        ReverbProcessor::Glide* all[] = {&g.outputGain, &g.dampCoefA, &g.loopGain, &g.diffusionCoef,
                                         &g.dampCoefB,  &g.sizeGain,  &g.modDepth};
        for (int n = 0; n < frames; ++n) {
            // The delay glides step every 32 samples, counted by the write position and not by the
            // block start. Otherwise blocks of 37 would glide differently from blocks of 2048.
            if (writeIndex % 32 == 0) g.SmoothParameters();
            for (ReverbProcessor::Glide* x : all) x->now += (x->target - x->now) * g.smoothCoef;
            const float xl = Finite(inLeft[n]), xr = Finite(inRight[n]);
            preLeft[size_t(preWrite)] = xl;
            preRight[size_t(preWrite)] = xr;
            float dl = xl, dr = xr;
            // With a whole delay of 0 the current sample goes straight through. The buffer length
            // is added before the remainder is taken, because preWrite minus the delay can be
            // negative.
            if (g.preDelayInt >= 1) {
                const int at = (preWrite - g.preDelayInt + kReverbPreDelayFrames) % kReverbPreDelayFrames;
                dl = preLeft[size_t(at)];
                dr = preRight[size_t(at)];
                // A delay of 1.3 samples mixes 70% of the sample one back with 30% of the one two
                // back. Below a thousandth the older sample is ignored, a choice that affects the
                // bits.
                if (g.preDelayFraction >= 0.001f) {
                    const int older = (at + kReverbPreDelayFrames - 1) % kReverbPreDelayFrames;
                    dl += (preLeft[size_t(older)] - dl) * g.preDelayFraction;
                    dr += (preRight[size_t(older)] - dr) * g.preDelayFraction;
                }
            }
            preWrite = (preWrite + 1) % kReverbPreDelayFrames;
            toneLeft += (dl - toneLeft) * g.dampCoefB.now;
            toneRight += (dr - toneRight) * g.dampCoefB.now;
            float v[kReverbLines], d[kReverbLines];
            // Each line takes a left and a right share that add up to 1, even lines leaning left
            // and odd lines right. d goes on through the diffusion while v keeps the undiffused
            // value for the blend further down.
            for (int k = 0; k < kReverbLines; ++k) d[k] = v[k] = kSpread[k][0] * toneLeft + kSpread[k][1] * toneRight;
            for (int stage = 0; stage < kReverbDiffusionStages; ++stage) {
                for (int k = 0; k < kReverbLines; ++k) {
                    const int tap = stage * kReverbLines + k;
                    float* line = diffusion.data() + size_t(tap) * kReverbDiffusionFrames;
                    // The write comes before the read. With taps of at least 1, the read still
                    // reaches back to an earlier sample, and the mask wraps a negative index to
                    // the end of the buffer.
                    line[diffusionWrite] = d[k];
                    const int m = kReverbDiffusionFrames - 1;
                    const float a = line[(diffusionWrite - g.tapInt[size_t(tap)]) & m];
                    const float b = line[(diffusionWrite - g.tapInt[size_t(tap)] - 1) & m];
                    // Settled taps take the whole sample without the interpolation arithmetic.
                    d[k] = g.tapsSettled ? a : a + (b - a) * g.tapFraction[size_t(tap)];
                }
                // Hadamard mix in three passes with spans 1, 2 and 4. An index with the span bit
                // set is skipped because it was already handled as the partner of a lower one; in
                // the first pass the pairs are 0-1, 2-3, 4-5 and 6-7.
                for (int span = 1; span < kReverbLines; span *= 2) {
                    for (int k = 0; k < kReverbLines; ++k) {
                        if (k & span) continue;
                        const float a = d[k], b = d[k + span];
                        d[k] = a + b;
                        d[k + span] = a - b;
                    }
                }
                for (int k = 0; k < kReverbLines; ++k) {
                    // The factor is about 1 / sqrt(8), which cancels the energy gain of the
                    // eight-way mix. The sign then flips or keeps each tap.
                    d[k] *= 0.353553f;
                    d[k] *= float(g.tapSigns[size_t(stage * kReverbLines + k)]);
                }
            }
            diffusionWrite = (diffusionWrite + 1) % kReverbDiffusionFrames;
            float y[kReverbLines], sum = 0.0f;
            for (int k = 0; k < kReverbLines; ++k) {
                float& s1 = g.sin1[size_t(k)];
                float& c1 = g.cos1[size_t(k)];
                float& s2 = g.sin2[size_t(k)];
                float& c2 = g.cos2[size_t(k)];
                // Both oscillators advance by rotating a sine and cosine pair. The new sine is
                // held in a temporary because the cosine update still needs the old one.
                const float n1 = s1 * g.stepCos1[size_t(k)] + c1 * g.stepSin1[size_t(k)];
                c1 = c1 * g.stepCos1[size_t(k)] - s1 * g.stepSin1[size_t(k)];
                s1 = n1;
                const float n2 = s2 * g.stepCos2[size_t(k)] + c2 * g.stepSin2[size_t(k)];
                c2 = c2 * g.stepCos2[size_t(k)] - s2 * g.stepSin2[size_t(k)];
                s2 = n2;
                float length = g.loopNow[size_t(k)] * (1.0f + g.modDepth.now * (s1 + 0.75f * s2));
                // NaN is tested by name since it would pass the comparison. A length of at least 1
                // avoids the slot at writeIndex, which is filled only later in this sample, and
                // the upper limit of 16382 keeps the neighbour one sample further back within
                // 16383.
                if (std::isnan(length) || length < 1.0f) length = 1.0f;
                length = std::min(length, 16382.0f);
                const int whole = int(length);
                const float frac = length - float(whole);
                const float* line = lines.data() + size_t(k) * kReverbLineFrames;
                const float a = line[(writeIndex - whole) & (kReverbLineFrames - 1)];
                const float b = line[(writeIndex - whole - 1) & (kReverbLineFrames - 1)];
                y[k] = a + (b - a) * frac;
                sum += y[k];
            }
            for (int k = 0; k < kReverbLines; ++k) {
                // Householder feedback: each line loses a quarter of the sum, so the sum must be
                // complete before this loop. Eight lines at 1 give 1 - 0.25 x 8 = -1 each, with
                // the energy unchanged.
                float f = y[k] - 0.25f * sum;
                if (k == 1 || k == 2 || k == 5 || k == 6) f = -f;
                // Two one-pole low-passes in series; the second takes the value the first has just
                // produced, so their order matters.
                dampA[size_t(k)] += (f - dampA[size_t(k)]) * g.dampCoefA.now;
                dampB[size_t(k)] += (dampA[size_t(k)] - dampB[size_t(k)]) * g.dampCoefA.now;
                low[size_t(k)] += (dampB[size_t(k)] - low[size_t(k)]) * g.lowBandCoef;
                // Removes part of the low band: a sizeGain of 1 leaves it whole, and 0 takes it
                // out completely.
                const float x = dampB[size_t(k)] - (1.0f - g.sizeGain.now) * low[size_t(k)];
                const float m = g.diffusionCoef.now * d[k] + (1.0f - g.diffusionCoef.now) * v[k];
                float in = x * g.loopGain.now + m;
                // This has to precede the clamp, because std::clamp hands a NaN back unchanged.
                if (!std::isfinite(in)) in = 0.0f;
                lines[size_t(k) * kReverbLineFrames + size_t(writeIndex)] = std::clamp(in, -8.0f, 8.0f);
            }
            writeIndex = (writeIndex + 1) % kReverbLineFrames;
            if (writeIndex % 1024 == 0) {
                for (int k = 0; k < kReverbLines; ++k) {
                    for (auto [s, c] : {std::pair{&g.sin1[size_t(k)], &g.cos1[size_t(k)]},
                                        std::pair{&g.sin2[size_t(k)], &g.cos2[size_t(k)]}}) {
                        // Rounding slowly changes the length of each rotating pair, and this pulls
                        // it back towards 1. A squared length of 1.002 gives a factor of 0.999,
                        // which brings it to almost exactly 1.
                        const float r = 1.5f - 0.5f * (*s * *s + *c * *c);
                        *s *= r;
                        *c *= r;
                    }
                }
            }
            float o[kReverbLines];
            for (int k = 0; k < kReverbLines; ++k) o[k] = 0.07f * d[k] + y[k];
            const float gain = 0.25f * g.outputGain.now;
            for (int j = 0; j < extraCount; ++j) {
                // Extra output j carries line j alone, through its own DC blocker. The filter
                // state moves on even when the buffer is null, so a missing output does not alter
                // the others.
                const float e = Finite(o[j] * gain);
                const float out = Finite(e - dcInExtra[size_t(j)] + 0.9995f * dcOutExtra[size_t(j)]);
                dcInExtra[size_t(j)] = e;
                dcOutExtra[size_t(j)] = out;
                if (extra[j]) extra[j][n] = out;
            }
            // Left is the even lines plus 18% of the odd ones, and right the reverse. Float
            // addition depends on order, so regrouping these sums could change the bits.
            const float even = o[0] + o[2] + o[4] + o[6];
            const float odd = o[1] + o[3] + o[5] + o[7];
            const float l = Finite((even + 0.18f * odd) * gain);
            const float r = Finite((odd + 0.18f * even) * gain);
            outLeft[n] = Finite(l - dcInLeft + 0.9995f * dcOutLeft);
            outRight[n] = Finite(r - dcInRight + 0.9995f * dcOutRight);
            dcInLeft = l;
            dcOutLeft = outLeft[n];
            dcInRight = r;
            dcOutRight = outRight[n];
        }
    }
};

}  // namespace reverb_reference

// Block sizes, extra outputs (the fourth left out), a settings change that
// makes the taps glide, a clear, a burst loud enough to clamp the lines, and
// bad input: the same bits as the plain sample-by-sample network.
TEST(Reverb, LanesGiveTheBitsOfThePlainNetwork) {
    struct Case {
        int rate;
        ReverbParams params;
        int block;
        int extras;
    };
    auto params = [](float size, float decay, float damping, float preDelay, float diffusion, float modulation) {
        ReverbParams p;
        p.size = size;
        p.decay = decay;
        p.damping = damping;
        p.preDelay = preDelay;
        p.diffusion = diffusion;
        p.modulation = modulation;
        return p;
    };
    // Blocks of 37 are a multiple of neither 4 nor 32 and blocks of 1 split up every group, so
    // leftover frames and steps inside a block are exercised.
    const Case cases[] = {{48000, ReverbParams{}, 2048, 0},
                          {48000, params(0.1f, 0.9f, 0.8f, 0.0f, 0.2f, 1.0f), 37, 8},
                          {96000, params(1.0f, 1.0f, 0.0f, 0.4f, 1.0f, 0.5f), 512, 3},
                          {44100, params(0.0f, 0.0f, 1.0f, 0.00003f, 0.0f, 0.0f), 1, 2}};  // 1.3 samples
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", " << c.extras << " extra");
        ReverbProcessor lanes;
        PrepareReverb(lanes, c.rate);
        lanes.SetParameters(c.params);
        reverb_reference::PlainReverb plain;
        PrepareReverb(plain.glides, c.rate);
        plain.glides.SetParameters(c.params);

        const int total = c.rate * 2;
        std::vector<float> inL(size_t(total), 0.0f), inR(size_t(total), 0.0f);
        uint32_t seed = 7;
        auto noise = [&seed] { return float((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f; };
        for (int i = 0; i < total; ++i) {
            if (i % 5000 < 2000) inL[size_t(i)] = noise();
            if (i % 7000 < 1000) inR[size_t(i)] = 2.0f * noise();
        }
        // Half of 200 reaches about 100 in size, far beyond the limit of 8 on what the lines
        // store.
        for (int i = total / 8; i < total / 8 + 4000; ++i) inL[size_t(i)] = 200.0f * noise();  // into the clamp
        inL[1234] = std::numeric_limits<float>::quiet_NaN();
        inR[4321] = std::numeric_limits<float>::infinity();
        // The two buffers start from different values, so a frame that neither side writes counts
        // as a difference. Each holds ten channels of total samples: left, right, then eight
        // extras.
        std::vector<float> laneOut(size_t(total) * 10, -1.0f), plainOut(size_t(total) * 10, -2.0f);
        for (int done = 0; done < total;) {
            const int n = std::min(c.block, total - done);
            // True for exactly one block, the one containing the middle frame; with blocks of 37
            // over 96000 frames it starts at 47989. Both sides change settings before processing
            // it.
            if (done <= total / 2 && done + n > total / 2) {
                ReverbParams p = c.params;
                p.size = 1.0f - p.size;
                p.preDelay = 0.1f;
                p.modulation = 0.8f;
                lanes.SetParameters(p);
                plain.glides.SetParameters(p);
            }
            float* laneExtra[8];
            float* plainExtra[8];
            for (int j = 0; j < 8; ++j) {
                laneExtra[j] = j == 3 ? nullptr : laneOut.data() + size_t(j + 2) * total + done;
                plainExtra[j] = j == 3 ? nullptr : plainOut.data() + size_t(j + 2) * total + done;
            }
            lanes.Process(inL.data() + done, inR.data() + done, laneOut.data() + done, laneOut.data() + total + done,
                          n, laneExtra, c.extras);
            plain.Process(inL.data() + done, inR.data() + done, plainOut.data() + done,
                          plainOut.data() + total + done, n, plainExtra, c.extras);
            done += n;
            // done has already moved on, so the clear falls between two blocks, ahead of the one
            // that contains the three-quarter frame.
            if (done <= total * 3 / 4 && done + n > total * 3 / 4) {
                lanes.Clear();
                plain.Clear();
            }
        }
        for (int ch = 0; ch < 2 + c.extras; ++ch) {
            // Channel 5 is extra output 3, which was passed as null and still holds the differing
            // start values.
            if (ch == 5) continue;
            const float* a = laneOut.data() + size_t(ch) * total;
            const float* b = plainOut.data() + size_t(ch) * total;
            int differ = 0;
            // Comparing bytes also tells -0 from +0, which == would treat as equal. Counting first
            // gives one failure per channel instead of one per sample.
            for (int i = 0; i < total; ++i) differ += std::memcmp(&a[i], &b[i], sizeof(float)) != 0;
            EXPECT_EQ(differ, 0) << "output " << ch;
            EXPECT_GT(ReverbEnergy(std::vector<float>(a, a + total)), 0.0) << "output " << ch;
        }
    }
}
