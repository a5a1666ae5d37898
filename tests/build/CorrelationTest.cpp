#include "build/Correlation.h"

#include <gtest/gtest.h>

#include "build/UsedSounds.h"

TEST(Correlation, Cases) {
    const float ramp[4] = {1, 2, 3, 4}, down[4] = {-1, -2, -3, -4}, flat[4] = {2, 2, 2, 2}, zero[4] = {0, 0, 0, 0};
    const float other[4] = {1, -1, -1, 1};
    EXPECT_FLOAT_EQ(NormalizedCrossCorrelation(ramp, ramp, 4), 1.0f);
    EXPECT_FLOAT_EQ(PearsonSimilarity(ramp, ramp, 4), 1.0f);
    EXPECT_EQ(NormalizedCrossCorrelation(ramp, down, 4), 0.0f);
    EXPECT_EQ(PearsonSimilarity(ramp, down, 4), 0.0f);
    EXPECT_FLOAT_EQ(NormalizedCrossCorrelation(flat, flat, 4), 1.0f);
    EXPECT_EQ(PearsonSimilarity(flat, flat, 4), 0.5f);
    EXPECT_EQ(NormalizedCrossCorrelation(zero, zero, 4), 0.0f);
    EXPECT_EQ(PearsonSimilarity(zero, zero, 4), 0.5f);
    EXPECT_EQ(NormalizedCrossCorrelation(ramp, ramp, 0), 0.0f);
    EXPECT_EQ(CenteredCrossCorrelation(ramp, ramp, 0), 0.5f);
    EXPECT_NEAR(PearsonSimilarity(ramp, other, 4), 0.5f, 1e-6f);
}

TEST(UsedSounds, ListHasLibraryFile) {
    std::vector<UsedRegion> used(2);
    used[0].groupKey = "/sfx/Rain.wav";
    used[1].groupKey = "/sfx/Wind.L.wav";
    used[1].channelGroup = 42;
    EXPECT_TRUE(ListHasLibraryFile("/sfx/Rain.wav", 0, used));
    EXPECT_FALSE(ListHasLibraryFile("/sfx/Thunder.wav", 0, used));
    EXPECT_TRUE(ListHasLibraryFile("/sfx/Wind.R.wav", 42, used));
    EXPECT_FALSE(ListHasLibraryFile("/sfx/Wind.R.wav", 7, used));
}
