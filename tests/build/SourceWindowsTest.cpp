/*
 * Checks how a source is trimmed of silence and cut into overlapping windows, which are then
 * measured for level, brightness, high share and zero crossings. Generated tones and noise go in,
 * and the results are held against positions worked out by hand or against a plainer calculation
 * inside the test. Trimming is tried both on samples and on ready-made window levels, the features
 * first on single windows and then on whole normalised rows. The last two tests split the work
 * over threads, which must change no value and must not lose a failure.
 */
#include "build/SourceWindows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kRate = 48000;

// The sine's phase counts from the start of the sounding part, so its first sample is 0 and it
// rises without a jump out of the silence.
std::vector<float> Tone(int64_t silenceBefore, int64_t sounding, int64_t silenceAfter, float hz = 440.0f) {
    std::vector<float> x(silenceBefore + sounding + silenceAfter, 0.0f);
    for (int64_t i = 0; i < sounding; ++i)
        x[silenceBefore + i] = 0.5f * std::sin(2.0f * float(M_PI) * hz * float(i) / kRate);
    return x;
}

// Noise whose level and colour wander, so every window differs.
std::vector<float> Varied(int64_t n, uint32_t seed) {
    std::vector<float> x(n);
    float lp = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        // The unsigned product wraps by definition, so a seed gives the same noise on every run.
        // The upper 24 bits, scaled, give white values from -0.5 up to but not including 0.5.
        seed = seed * 1664525u + 1013904223u;
        const float white = float(seed >> 8) / float(1 << 24) - 0.5f;
        const float slow = 0.5f + 0.4f * std::sin(float(i) * 0.0003f);
        // With slow between 0.1 and 0.9 the coefficient stays between 0.07 and 0.47, so the
        // low-pass follows the noise without overshooting.
        lp += (0.02f + 0.5f * slow) * (white - lp);
        x[i] = slow * (i % 7000 < 3500 ? lp : white);
    }
    return x;
}

}  // namespace

TEST(SilenceTrimming, WindowsAreFiftyMillisecondsAndAtLeast256) {
    EXPECT_EQ(TrimWindowLength(48000), 2400);
    // A twentieth of 1000 is 50 samples, so the lower bound of 256 decides here.
    EXPECT_EQ(TrimWindowLength(1000), 256);
}

// The third case sounds for 19200 of 28800 samples, 0.4 s, and so keeps the whole source. The last
// has 100 samples where one window needs 2400.
TEST(SilenceTrimming, FindsTheSoundingPartOrKeepsTheWhole) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        int64_t start, end, tolerance;
    };
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(3 * kRate, 0.0f), 0, 3 * kRate, 0},
        {"tone between seconds of silence", Tone(kRate, 2 * kRate, kRate), kRate, 3 * kRate, 2400},
        {"sounding part under half a second", Tone(kRate / 10, 2 * kRate / 5, kRate / 10), 0, 3 * kRate / 5, 0},
        {"too short for a window", std::vector<float>(100, 0.5f), 0, 100, 0},
    };
    for (const Case& c : cases) {
        int64_t start = -1, end = -1;
        TrimSilence(c.samples, kRate, start, end);
        EXPECT_NEAR(start, c.start, c.tolerance) << c.name;
        EXPECT_NEAR(end, c.end, c.tolerance) << c.name;
        // The tolerance works in one direction: the trimmed range may be up to a window wider than
        // the sound at either end, but not narrower.
        EXPECT_LE(start, c.start) << c.name;  // never cuts into the sound
        EXPECT_GE(end, c.end) << c.name;
    }
}

TEST(SilenceTrimming, NeedsThreeSoundingWindowsInARow) {
    // 5 s at 1000 windows of 256: 0 at the ends, two lone loud windows that must not count.
    std::vector<double> levels(20, 0.0);
    levels[1] = 1.0;
    levels[18] = 1.0;
    for (int i = 5; i < 15; ++i) levels[i] = 0.5;
    int64_t start = 0, end = 0;
    // The 100 samples beyond the 20 windows belong to no level. They show in the second half of
    // the test that the fallback returns the real length, 5220, and not 20 * 256 = 5120.
    TrimFromLevels(levels, 256, 20 * 256 + 100, 1000, start, end);
    EXPECT_EQ(start, 5 * 256);
    EXPECT_EQ(end, 15 * 256);

    // Without three in a row anywhere the whole source stays.
    std::vector<double> broken(20, 0.0);
    // Loud windows come in pairs, 0-1, 3-4 and so on to 18-19, with one quiet window between. Most
    // of the source is loud, yet no run reaches three.
    for (int i = 0; i < 20; i += 3) broken[i] = broken[i + 1 < 20 ? i + 1 : i] = 1.0;
    TrimFromLevels(broken, 256, 20 * 256 + 100, 1000, start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 20 * 256 + 100);
}

TEST(WindowFeatures, RowLayoutFollowsTheRate) {
    const WindowRowLayout at48k = LayOutWindowRow(48000, 1000, 1000 + 10 * 48000);
    EXPECT_EQ(at48k.hop, 2400);
    EXPECT_EQ(at48k.window, 9600);
    // The window spans four hops, so (480000 - 9600) / 2400 + 1 = 197 windows fit without running
    // past the end.
    EXPECT_EQ(at48k.count, (10 * 48000 - 9600) / 2400 + 1);
    // A twentieth of 1000 would be 50; the hop does not go below 64.
    EXPECT_EQ(LayOutWindowRow(1000, 0, 5000).hop, 64);
    // 9000 samples are less than the usual 9600, so the window shrinks to the part and a single
    // row remains.
    const WindowRowLayout shortPart = LayOutWindowRow(48000, 500, 500 + 9000);  // under four hops
    EXPECT_EQ(shortPart.window, 9000);
    EXPECT_EQ(shortPart.count, 1);
}

TEST(WindowFeatures, ShortWindowTakesCrossingsAsBrightness) {
    // 400 samples alternating every 16: 24 sign changes over 399 pairs.
    std::vector<float> x(400);
    for (int i = 0; i < 400; ++i) x[i] = (i / 16) % 2 ? -0.25f : 0.25f;
    WindowSpectrum spectrum;
    const WindowFeatures f = MeasureWindowSamples(x.data(), 400, 7, &spectrum);
    EXPECT_EQ(f.position, 7);
    EXPECT_FLOAT_EQ(f.crossings, 24.0f / 399.0f);
    EXPECT_FLOAT_EQ(f.brightness, 5.0f * 24.0f / 399.0f);
    std::vector<float> fast(400);
    for (int i = 0; i < 400; ++i) fast[i] = i % 2 ? -0.25f : 0.25f;
    // 399 changes over 399 pairs would give 5.0, so this checks the cap at 1.
    EXPECT_FLOAT_EQ(MeasureWindowSamples(fast.data(), 400, 0, &spectrum).brightness, 1.0f);
    EXPECT_FLOAT_EQ(f.level, 0.25f);

    // Silence has no energy to divide by. At 600 samples the brightness and the high share fall
    // back to 0.5, while the 300-sample window takes its brightness from the crossings, of which
    // there are none.
    const std::vector<float> silent(600, 0.0f);
    const WindowFeatures quiet = MeasureWindowSamples(silent.data(), 600, 0, &spectrum);
    EXPECT_FLOAT_EQ(quiet.brightness, 0.5f);
    EXPECT_FLOAT_EQ(quiet.highShare, 0.5f);
    EXPECT_FLOAT_EQ(MeasureWindowSamples(silent.data(), 300, 0, &spectrum).brightness, 0.0f);
}

// Only the last pair, 0 to -0.25, changes sign. Taking zero as negative would give 3/4, and
// testing for a negative product would give 0.
TEST(WindowFeatures, ZeroCountsAsPositiveForCrossings) {
    const std::vector<float> x = {0.25f, 0.0f, 0.25f, 0.0f, -0.25f};
    EXPECT_FLOAT_EQ(MeasureWindowSamples(x.data(), 5, 0, nullptr).crossings, 1.0f / 4.0f);
}

TEST(WindowFeatures, BrightnessIsTheCentroidOfTheMiddleHannWindow) {
    // 700 samples: the 512 measured start at 94.
    std::vector<float> x(700);
    uint32_t seed = 21;
    for (float& v : x) v = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
    // A direct transform serves as the reference. Bin 0 is left out, so a constant offset does not
    // count as a bin, and dividing by 256 puts the centroid on a scale where 1 is half the sample
    // rate.
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k <= 256; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < 512; ++i) {
            // Dividing by 511 makes the window symmetric, with zero at both ends; a periodic one
            // would divide by 512 and shift the result slightly.
            const double w = (0.5 - 0.5 * std::cos(2.0 * M_PI * i / 511.0)) * x[94 + i];
            re += w * std::cos(2.0 * M_PI * k * i / 512.0);
            im -= w * std::sin(2.0 * M_PI * k * i / 512.0);
        }
        weighted += k * std::hypot(re, im);
        total += std::hypot(re, im);
    }
    WindowSpectrum spectrum;
    EXPECT_NEAR(MeasureWindowSamples(x.data(), 700, 0, &spectrum).brightness, weighted / (256.0 * total), 1e-5);
}

TEST(WindowFeatures, LowPassStartsFromTheFirstSample) {
    const std::vector<float> x = {1.0f, 0.0f, 0.0f};
    // Starting at x[0] gives 1, 0.95 and 0.9025, and a high share of about 1.717 / 4.434 = 0.387.
    // A filter starting at 0 would count the first sample as a burst of high content.
    float lp = 1.0f;
    double low = 0.0, high = 0.0;
    for (float v : x) {
        lp += 0.05f * (v - lp);
        low += double(lp) * lp;
        high += double(v - lp) * (v - lp);
    }
    EXPECT_FLOAT_EQ(MeasureWindowSamples(x.data(), 3, 0, nullptr).highShare, float(high / (high + low)));
}

TEST(WindowFeatures, BrightnessAndHighShareRiseWithFrequency) {
    const std::vector<float> low = Tone(0, 2048, 0, 200.0f);
    const std::vector<float> high = Tone(0, 2048, 0, 9000.0f);
    WindowSpectrum spectrum;
    const WindowFeatures a = MeasureWindowSamples(low.data(), 2048, 0, &spectrum);
    const WindowFeatures b = MeasureWindowSamples(high.data(), 2048, 0, &spectrum);
    EXPECT_LT(a.brightness, 0.05f);
    EXPECT_NEAR(b.brightness, 9000.0f / 24000.0f, 0.05f);
    EXPECT_LT(a.highShare, 0.25f);
    EXPECT_GT(b.highShare, 0.9f);
}

TEST(WindowFeatures, RowsAreNormalisedByTheirLargestValues) {
    std::vector<float> x = Varied(20 * kRate, 3);
    int32_t hop = 0, window = 0;
    std::vector<WindowFeatures> rows;
    AnalyseSourceWindows(x, kRate, kRate, 19 * kRate, hop, window, rows);
    ASSERT_EQ(rows.size(), size_t((18 * kRate - 9600) / 2400 + 1));
    // Positions count from the start of the source, not from the analysed part, which begins at
    // one second.
    EXPECT_EQ(rows[3].position, kRate + 3 * 2400);
    float level = 0.0f, crossings = 0.0f;
    for (const WindowFeatures& f : rows) {
        level = std::max(level, f.level);
        crossings = std::max(crossings, f.crossings);
    }
    EXPECT_FLOAT_EQ(level, 1.0f);
    EXPECT_FLOAT_EQ(crossings, 1.0f);
}

TEST(WindowFeatures, SeveralThreadsGiveTheSingleThreadRows) {
    const std::vector<float> x = Varied(30 * kRate, 11);  // 596 windows
    int32_t hop1 = 0, window1 = 0, hop4 = 0, window4 = 0;
    std::vector<WindowFeatures> one, four;
    detail::AnalyseSourceWindowsOn(1, x, kRate, 0, int64_t(x.size()), hop1, window1, one);
    detail::AnalyseSourceWindowsOn(4, x, kRate, 0, int64_t(x.size()), hop4, window4, four);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i) {
        // The comparison is exact on purpose. A slice normalised by its own largest value, or a
        // window measured from the wrong offset, would show up here.
        ASSERT_EQ(one[i].position, four[i].position) << i;
        ASSERT_EQ(one[i].level, four[i].level) << i;
        ASSERT_EQ(one[i].brightness, four[i].brightness) << i;
        ASSERT_EQ(one[i].highShare, four[i].highShare) << i;
        ASSERT_EQ(one[i].crossings, four[i].crossings) << i;
    }
}

TEST(WindowFeatures, ASliceFailureReachesTheCallerAfterEveryThreadJoined) {
    std::atomic<int> finished{0};
    std::vector<int> covered(1000, 0);
    auto slice = [&](int32_t first, int32_t last) {
        if (first == 250) throw std::runtime_error("slice failed");
        // The 30 ms keep two slices busy while the second one throws. If the caller got the
        // exception before the joins, the counter would still be short of 3.
        std::this_thread::sleep_for(std::chrono::milliseconds(first == 0 ? 0 : 30));
        // The slices cover separate ranges, so these writes need no lock; the shared counter has
        // to be atomic.
        for (int32_t i = first; i < last; ++i) covered[i] = 1;
        ++finished;
    };
    EXPECT_THROW(RunWindowSlices(1000, 4, slice), std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
    for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(covered[i], i >= 250 && i < 500 ? 0 : 1) << i;
}
