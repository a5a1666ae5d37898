/*
 * Feeds computed tones to the true peak meter and compares the result with the known crest. A
 * measurement goes through BeginTruePeak, any number of AddTruePeak calls per channel, then
 * FinishTruePeak, with the meter carrying its state from block to block.
 */
#include "library/TruePeak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Half of pi: the tone advances a quarter cycle per sample, so four samples make one cycle.
constexpr float kQuarterTurn = 1.5707963f;

std::vector<float> QuarterRateTone(size_t n, float level, float phase) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = level * std::sin(kQuarterTurn * float(i) + phase);
    return v;
}

float Measure(const std::vector<float>& samples, int64_t block) {
    TruePeakMeter meter;
    BeginTruePeak(meter, 1);
    // The last block is cut to what is left: 9,000 samples in blocks of 4,097 go in as 4,097,
    // 4,097 and 806.
    for (int64_t first = 0; first < int64_t(samples.size()); first += block)
        AddTruePeak(meter, 0, samples.data() + first, 1, std::min<int64_t>(block, int64_t(samples.size()) - first));
    return FinishTruePeak(meter);
}

}  // namespace

TEST(TruePeak, FindsTheCrestsBetweenSamplesThatTheSamplesMiss) {
    // Sampled 45 degrees off its crests, a quarter-rate tone's samples reach
    // only 0.707 of its peak.
    const std::vector<float> tone = QuarterRateTone(4800, 0.5f, 0.7853982f);
    float samplePeak = 0.0f;
    for (float x : tone) samplePeak = std::max(samplePeak, std::fabs(x));
    EXPECT_NEAR(samplePeak, 0.3536f, 1e-3f);
    EXPECT_NEAR(Measure(tone, 4800), 0.5f, 0.01f);
    EXPECT_NEAR(PeakDecibels(Measure(tone, 4800)), -6.02f, 0.15f);
}

TEST(TruePeak, BlocksOfAnySizeGiveTheSamePeakAndTheSamplesCountToo) {
    std::vector<float> mixed = QuarterRateTone(9000, 0.3f, 0.4f);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] += 0.2f * std::sin(0.013f * float(i));
    mixed[8999] = 0.95f;  // the last sample, reached by no later interpolation
    const float whole = Measure(mixed, 9000);
    // Exact equality: block borders must leave no trace in the result.
    for (int64_t block : {int64_t(1), int64_t(7), int64_t(4097)}) EXPECT_EQ(Measure(mixed, block), whole) << block;
    EXPECT_GE(whole, 0.95f);
    const std::vector<float> silence(100, 0.0f);
    EXPECT_EQ(Measure(silence, 100), 0.0f);
    // The logarithm of zero has no finite value, so silence is reported as -200.
    EXPECT_EQ(PeakDecibels(0.0f), -200.0f);
    TruePeakMeter two;
    BeginTruePeak(two, 2);
    AddTruePeak(two, 1, mixed.data(), 1, 10);  // channel 1 only; out-of-range channels are ignored
    AddTruePeak(two, 5, mixed.data(), 1, 10);
    EXPECT_GT(FinishTruePeak(two), 0.0f);
}
