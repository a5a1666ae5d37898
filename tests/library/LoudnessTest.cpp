/*
 * Checks the loudness measurement against levels known for a sine and against a slow reference
 * that sums each block on its own. The reference takes its filter coefficients from the code under
 * test, so it proves the blocks and gates, while the coefficients have a test of their own with
 * published values. The last test holds the meter that is fed piece by piece against the call that
 * takes whole channels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "library/Loudness.h"

namespace {

// The phase is computed from the frame index each time, in double, so no rounding error builds up
// over a long signal.
std::vector<float> Sine(double freq, double amplitude, int rate, int64_t frames) {
    std::vector<float> v((size_t)frames);
    for (int64_t i = 0; i < frames; ++i) {
        v[(size_t)i] = (float)(amplitude * std::sin(2.0 * std::numbers::pi * freq * (double)i / rate));
    }
    return v;
}

// Straightforward reading of the measurement: filter whole channels, then
// sum every block on its own with the block and step given explicitly.
std::vector<float> KWeighted(const std::vector<float>& x, int rate) {
    BiquadCoefficients s, h;
    // Two second-order filters in series, the shelf and then the high pass. z1 and z2 carry each
    // filter's memory from sample to sample in double, while the samples passed on are rounded to
    // float.
    KWeightingCoefficients(rate, s, h);
    std::vector<float> mid(x.size()), out(x.size());
    double z1 = 0, z2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double y = s.b0 * x[i] + z1;
        z1 = s.b1 * x[i] - s.a1 * y + z2;
        z2 = s.b2 * x[i] - s.a2 * y;
        mid[i] = (float)y;
    }
    // The second filter starts with an empty memory of its own; keeping the shelf's would add a
    // false transient at the start.
    z1 = z2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double y = h.b0 * mid[i] + z1;
        z1 = h.b1 * mid[i] - h.a1 * y + z2;
        z2 = h.b2 * mid[i] - h.a2 * y;
        out[i] = (float)y;
    }
    return out;
}

double ReferenceLoudness(const std::vector<float>& a, const std::vector<float>* b, int rate, int64_t block,
                         int64_t step) {
    const auto fa = KWeighted(a, rate);
    const auto fb = b ? KWeighted(*b, rate) : std::vector<float>();
    const int64_t n = (int64_t)a.size();
    std::vector<double> powers;
    // Mean square per channel, added up and not averaged over the channels, so the same signal in
    // both reads 3.01 dB higher than in one.
    auto power = [&](int64_t from, int64_t len) {
        double p = 0;
        for (const auto* ch : {&fa, &fb}) {
            if (ch->empty()) continue;
            double s = 0;
            for (int64_t i = from; i < from + len; ++i) s += (double)(*ch)[i] * (*ch)[i];
            p += s / (double)len;
        }
        return p;
    };
    // A sound shorter than a block is measured as one block, divided by its real length and not by
    // the block length.
    if (n < block) {
        powers.push_back(power(0, n));
    } else {
        // For 48000 frames with blocks of 19200 every 4800 this gives 7 blocks, the last starting
        // at 28800.
        for (int64_t start = 0; start + block <= n; start += step) powers.push_back(power(start, block));
    }
    // The absolute gate of -70 LUFS as a power: (-70 + 0.691) / 10 = -6.9309.
    const double absGate = std::pow(10.0, -6.9309);
    double sum = 0;
    int count = 0;
    for (double p : powers) if (p > absGate) { sum += p; ++count; }
    if (!count) return -100;
    // A tenth of the mean power is 10 dB below it. The mean is taken over the blocks that passed
    // the absolute gate, so silence does not pull this gate down.
    const double rel = sum / count / 10.0;
    sum = 0;
    count = 0;
    for (double p : powers) if (p > absGate && p > rel) { sum += p; ++count; }
    if (!count) return -100;
    return -0.691 + 10 * std::log10(sum / count);
}

}  // namespace

TEST(Loudness, FullScaleSineAt997Hz) {
    // A full-scale sine has a mean square of 0.5, which is -3.01 dB, and near 1 kHz the gain of
    // the weighting cancels the -0.691 offset. The same signal in both channels doubles the power
    // and gives 0.
    const auto s = Sine(997, 1.0, 48000, 48000 * 5);
    EXPECT_NEAR(IntegratedLoudness(s.data(), nullptr, (int64_t)s.size(), 48000), -3.01, 0.01);
    EXPECT_NEAR(IntegratedLoudness(s.data(), s.data(), (int64_t)s.size(), 48000), 0.0, 0.01);
}

// The 48 kHz K-weighting is the published one: the high pass exactly, the
// shelf to within its rounded gain constants.
TEST(Loudness, KWeightingAt48kHz) {
    BiquadCoefficients shelf, hp;
    KWeightingCoefficients(48000, shelf, hp);
    EXPECT_NEAR(shelf.b0, 1.53512485958697, 1e-4);
    EXPECT_NEAR(shelf.b1, -2.69169618940638, 1e-4);
    EXPECT_NEAR(shelf.b2, 1.19839281085285, 1e-4);
    EXPECT_NEAR(shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(shelf.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ(hp.b0, 1.0);
    EXPECT_EQ(hp.b1, -2.0);
    EXPECT_EQ(hp.b2, 1.0);
    EXPECT_NEAR(hp.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(hp.a2, 0.99007225036621, 1e-12);
}

TEST(Loudness, ShortSoundIsOneBlockOverAllSamples) {
    const auto s = Sine(997, 0.5, 48000, 14400);  // 0.3 s
    const float got = IntegratedLoudness(s.data(), nullptr, (int64_t)s.size(), 48000);
    EXPECT_NEAR(got, ReferenceLoudness(s, nullptr, 48000, 19200, 4800), 1e-4);
    // Half the amplitude is 6.02 dB less. The tolerance is wider than for the long sine because
    // the filter's start weighs more in a short sound.
    EXPECT_NEAR(got, -3.01 - 6.02, 0.1);
    // Both channels count, each over all of its samples: one at half and one at a quarter scale.
    const auto quieter = Sine(997, 0.25, 48000, 14400);
    EXPECT_NEAR(IntegratedLoudness(s.data(), quieter.data(), (int64_t)s.size(), 48000),
                ReferenceLoudness(s, &quieter, 48000, 19200, 4800), 1e-4);
    // A quarter scale has a quarter of the power of a half scale, so the sum is 1.25 times that of
    // the first channel.
    EXPECT_NEAR(IntegratedLoudness(s.data(), quieter.data(), (int64_t)s.size(), 48000),
                -3.01 - 6.02 + 10.0 * std::log10(1.25), 0.1);
}

// Blocks of trunc(0.4 fs) every trunc(0.1 fs): the last partial block is
// dropped, quiet blocks fall to the relative gate.
TEST(Loudness, MatchesBlockByBlockReference) {
    struct Case {
        int rate;
        int64_t block, step, frames;
    };
    // The odd rates show the truncation: at 11025 Hz a tenth of a second is 1102.5 frames, so the
    // step is 1102 and not a quarter of the block of 4410. The fourth case is exactly one block
    // long.
    const Case cases[] = {
        {44100, 17640, 4410, 44100 * 3 + 1234},
        {48000, 19200, 4800, 48000 * 2},
        {11025, 4410, 1102, 11025 * 4 + 7},
        {44100, 17640, 4410, 17640},
        {7999, 3199, 799, 7999 * 3 + 5},
    };
    for (const Case& c : cases) {
        // A loud stretch, a quiet one and silence, so that the gates matter.
        std::vector<float> a = Sine(440, 0.8, c.rate, c.frames);
        std::vector<float> b = Sine(3000, 0.3, c.rate, c.frames);
        // The middle third is 40 dB down, so alone it passes the absolute gate and fails the
        // relative one; the last third fails the absolute gate.
        for (int64_t i = c.frames / 3; i < c.frames; ++i) a[(size_t)i] *= (i < 2 * c.frames / 3) ? 0.01f : 0.0f;
        EXPECT_NEAR(IntegratedLoudness(a.data(), nullptr, c.frames, c.rate),
                    ReferenceLoudness(a, nullptr, c.rate, c.block, c.step), 1e-3)
            << c.rate << " " << c.frames;
        EXPECT_NEAR(IntegratedLoudness(a.data(), b.data(), c.frames, c.rate),
                    ReferenceLoudness(a, &b, c.rate, c.block, c.step), 1e-3)
            << c.rate << " " << c.frames;
    }
}

TEST(Loudness, NothingToMeasureGivesMinus100) {
    const std::vector<float> silence(48000, 0.0f);
    const auto faint = Sine(997, 1e-5, 48000, 48000);  // about -100 LUFS: below the absolute gate
    EXPECT_EQ(IntegratedLoudness(silence.data(), nullptr, 48000, 48000), -100.0f);
    EXPECT_EQ(IntegratedLoudness(faint.data(), faint.data(), 48000, 48000), -100.0f);
    // No frames and a rate of 0 give the same value as silence.
    EXPECT_EQ(IntegratedLoudness(silence.data(), nullptr, 0, 48000), -100.0f);
    EXPECT_EQ(IntegratedLoudness(faint.data(), nullptr, 48000, 0), -100.0f);
}

TEST(Loudness, PeakOverBothChannels) {
    std::vector<float> a = {0.1f, -0.2f, 0.3f}, b = {0.0f, -0.9f, 0.2f};
    float lufs = 0, peak = 0;
    // The peak is the largest absolute value, here from the -0.9 in the second channel.
    LoudnessAndPeak(a.data(), b.data(), 3, 48000, lufs, peak);
    EXPECT_FLOAT_EQ(peak, 0.9f);
    LoudnessAndPeak(a.data(), nullptr, 3, 48000, lufs, peak);
    EXPECT_FLOAT_EQ(peak, 0.3f);
    // With no frames both outputs are still written, replacing the 0.3 of the call before.
    LoudnessAndPeak(a.data(), b.data(), 0, 48000, lufs, peak);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_EQ(lufs, -100.0f);
}

// Channels measured together give exactly what the block form gives them
// one at a time: interleaved and weighted, an odd count, a block that does
// not end on the step grid.
TEST(Loudness, ChannelsTogetherMatchOneAtATime) {
    constexpr int kRate = 44100;
    constexpr int64_t kFrames = 44100 * 2 + 777;
    const std::vector<double> weights = {1.0, 1.0, 1.41, 0.5, 1.41};
    const int n = (int)weights.size();
    std::vector<float> interleaved((size_t)(kFrames * n));
    for (int c = 0; c < n; ++c) {
        const auto s = Sine(200.0 + 700.0 * c, 0.2 + 0.1 * c, kRate, kFrames);
        // Of each 30000 frames the first 9000 are at a fiftieth of the level, so the blocks differ
        // in power.
        for (int64_t i = 0; i < kFrames; ++i)
            interleaved[(size_t)(i * n + c)] = s[(size_t)i] * (i % 30000 < 9000 ? 0.02f : 1.0f);
    }
    std::vector<LoudnessChannel> channels;
    // Each channel is a pointer to its first sample, the distance to the next one and a weight, so
    // interleaved data is read in place.
    for (int c = 0; c < n; ++c) channels.push_back({interleaved.data() + c, n, weights[(size_t)c]});
    LoudnessMeter meter;
    // The meter needs the total length, the rate and the weights before any samples, and is
    // finished only after all channels are complete.
    BeginLoudness(meter, kFrames, kRate, weights);
    // One channel is fed to its end before the next begins. Pieces of 1000 frames do not divide
    // the step of 4410, so steps end inside a piece, and the last piece has 977.
    for (int c = 0; c < n; ++c)
        for (int64_t at = 0; at < kFrames; at += 1000)
            AddLoudness(meter, c, interleaved.data() + at * n + c, n, std::min<int64_t>(1000, kFrames - at));
    const float together = IntegratedLoudness(channels.data(), n, kFrames, kRate);
    // Exact equality, without a tolerance: both ways have to arrive at the same float.
    EXPECT_EQ(together, FinishLoudness(meter));
    // Two results of -100 would be equal as well, so this makes sure that something was measured.
    EXPECT_GT(together, -30.0f);
}
