/*
 * Checks that a fixed-size array reads as zeros before it holds storage of its own, that a write
 * through operator[] creates the storage, and that Reset drops it. Zero fills and all-zero
 * assignments to an unstored array must leave it unstored, and copies must not share elements.
 */
#include "core/LazyArray.h"

#include <gtest/gtest.h>

TEST(LazyArray, ReadsDefaultsWithoutStoring) {
    const LazyArray<float, 8> curve;
    EXPECT_FALSE(curve.Stored());
    EXPECT_EQ(curve[7], 0.0f);
    ASSERT_NE(curve.data(), nullptr);
    float sum = 0.0f;
    for (float v : curve) sum += v;
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(curve.end() - curve.begin(), 8);
    EXPECT_FALSE(curve.Stored());
}

TEST(LazyArray, WritesStoreAndCopiesAreDeep) {
    LazyArray<float, 4> a;
    a.fill(0.0f);
    EXPECT_FALSE(a.Stored());
    a = std::array<float, 4>{};
    EXPECT_FALSE(a.Stored());
    a[2] = 0.5f;
    EXPECT_TRUE(a.Stored());

    LazyArray<float, 4> b = a;
    // Up to here b equals a, so this write shows whether the two share storage: a[2] has to stay
    // 0.5.
    b[2] = 0.25f;
    EXPECT_EQ(a[2], 0.5f);
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(b[2], 0.5f);

    LazyArray<float, 4> moved = std::move(b);
    EXPECT_EQ(moved[2], 0.5f);
    moved.fill(0.75f);
    EXPECT_EQ(moved[0], 0.75f);
    moved = std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(moved[3], 4.0f);
    const std::array<float, 4>& view = moved;
    EXPECT_EQ(view[1], 2.0f);

    // Stored zeros equal the unstored defaults.
    LazyArray<float, 4> zeros, none;
    zeros[0] = 0.0f;
    EXPECT_TRUE(zeros.Stored());
    EXPECT_EQ(zeros, none);
    zeros.Reset();
    EXPECT_FALSE(zeros.Stored());
    moved = none;
    EXPECT_FALSE(moved.Stored());
    EXPECT_EQ(moved[3], 0.0f);
}
