#include <gtest/gtest.h>

#include <vector>

#include "app/WindowThumbnail.h"

TEST(WindowThumbnailTest, BilinearAtPixelCentresRoundedAndOpaque) {
    // Black then white, half transparent: 2 x 1 becomes 400 x 200.
    const uint8_t two[] = {0, 0, 0, 128, 255, 255, 255, 128};
    int w = 0, h = 0;
    std::vector<uint8_t> out = ReduceToThumbnail(two, 2, 1, &w, &h);
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 200);
    auto red = [&](int x, int y) { return out[(size_t(y) * w + x) * 4]; };
    struct Case {
        int x, value;
    } cases[] = {{0, 0}, {99, 0}, {100, 1}, {199, 127}, {200, 128}, {299, 254}, {300, 255}, {399, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(red(c.x, 0), c.value) << c.x;
        EXPECT_EQ(red(c.x, 199), c.value) << c.x;
    }
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[(size_t(200) * 4) + 3], 255);
}

TEST(WindowThumbnailTest, SizesAndTheVerticalBlend) {
    // 1000 x 1 keeps one row; 800 x 2 (a red row over a blue one) halves to 400 x 1, blended.
    std::vector<uint8_t> wide(1000 * 4, 10);
    int w = 0, h = 0;
    ReduceToThumbnail(wide.data(), 1000, 1, &w, &h);
    EXPECT_EQ(h, 1);
    std::vector<uint8_t> rows(800 * 2 * 4, 0);
    for (int x = 0; x < 800; ++x) {
        rows[size_t(x) * 4] = 200;              // top row red
        rows[(size_t(800) + x) * 4 + 2] = 100;  // bottom row blue
    }
    std::vector<uint8_t> out = ReduceToThumbnail(rows.data(), 800, 2, &w, &h);
    ASSERT_EQ(w, 400);
    ASSERT_EQ(h, 1);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[2], 50);
    EXPECT_TRUE(ReduceToThumbnail(nullptr, 10, 10, &w, &h).empty());
    EXPECT_EQ(w, 0);
}
