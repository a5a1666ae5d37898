/*
 * Checks similarity measures over float arrays and the lookup of a file among the regions already
 * used. The array measures answer between 0 and 1 here, while the windowed correlation within one
 * series keeps its sign. Empty, silent or out-of-range input has a fixed answer.
 */
#include "build/Correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build/UsedSounds.h"

TEST(Correlation, Cases) {
    const float ramp[4] = {1, 2, 3, 4}, down[4] = {-1, -2, -3, -4}, flat[4] = {2, 2, 2, 2}, zero[4] = {0, 0, 0, 0};
    const float other[4] = {1, -1, -1, 1};
    EXPECT_FLOAT_EQ(NormalizedCrossCorrelation(ramp, ramp, 4), 1.0f);
    EXPECT_FLOAT_EQ(PearsonSimilarity(ramp, ramp, 4), 1.0f);
    EXPECT_EQ(NormalizedCrossCorrelation(ramp, down, 4), 0.0f);
    // Pearson's -1 to 1 is mapped onto 0 to 1, so opposite ramps give 0 and unrelated ones 0.5.
    // The cross-correlation above instead cuts negative values off at 0.
    EXPECT_EQ(PearsonSimilarity(ramp, down, 4), 0.0f);
    EXPECT_FLOAT_EQ(NormalizedCrossCorrelation(flat, flat, 4), 1.0f);
    // A flat series has no variance to divide by, so the neutral 0.5 is returned.
    EXPECT_EQ(PearsonSimilarity(flat, flat, 4), 0.5f);
    EXPECT_EQ(NormalizedCrossCorrelation(zero, zero, 4), 0.0f);
    EXPECT_EQ(PearsonSimilarity(zero, zero, 4), 0.5f);
    EXPECT_EQ(NormalizedCrossCorrelation(ramp, ramp, 0), 0.0f);
    EXPECT_EQ(CenteredCrossCorrelation(ramp, ramp, 0), 0.5f);
    EXPECT_NEAR(PearsonSimilarity(ramp, other, 4), 0.5f, 1e-6f);
}

TEST(Correlation, WindowsOfOneSeriesOverEverySecondSample) {
    // Odd samples differ wildly between the windows and must not count.
    const std::vector<float> s = {1, 100, 2, -7, 3, 5, 2, 0, 4, 50, 6, -9, 1, 0};
    struct Case {
        int64_t i, j;
        int32_t n;
        float expected;
    } cases[] = {
        {0, 4, 3, 0.0f},   // 1, 2 against 3, 2: set below
        {0, 0, 6, 1.0f},
        {-1, 0, 2, 0.0f},  // negative start
        {0, 9, 6, 0.0f},   // runs past the end
        {10, 12, 2, 1.0f}, // one pair: 6 against 1
        {0, 13, 1, 0.0f},  // silent window
    };
    // Samples 0 and 2 against 4 and 6: 7 / sqrt(65), about 0.868.
    cases[0].expected = static_cast<float>((1 * 3 + 2 * 2) / std::sqrt((9.0 + 4.0) * (1.0 + 4.0)));
    for (const Case& c : cases)
        EXPECT_NEAR(NormalizedCorrelation(s, c.i, c.j, c.n), c.expected, 1e-6f) << c.i << " " << c.j;
    const std::vector<float> flipped = {1, 0, -1, 0};
    EXPECT_NEAR(NormalizedCorrelation(flipped, 0, 2, 2), -1.0f, 1e-6f);
    // Both lengths read three pairs, and 8 + 6 = 14 just fits the series.
    EXPECT_EQ(NormalizedCorrelation(s, 0, 8, 6), NormalizedCorrelation(s, 0, 8, 5));  // k < ceil(n / 2)
}

TEST(UsedSounds, ListHasLibraryFile) {
    std::vector<UsedRegion> used(2);
    used[0].groupKey = "/sfx/Rain.wav";
    used[1].groupKey = "/sfx/Wind.L.wav";
    used[1].channelGroup = 42;
    EXPECT_TRUE(ListHasLibraryFile("/sfx/Rain.wav", 0, used));
    EXPECT_FALSE(ListHasLibraryFile("/sfx/Thunder.wav", 0, used));
    // Wind.R is not listed itself but shares group 42 with Wind.L.
    EXPECT_TRUE(ListHasLibraryFile("/sfx/Wind.R.wav", 42, used));
    EXPECT_FALSE(ListHasLibraryFile("/sfx/Wind.R.wav", 7, used));
}
