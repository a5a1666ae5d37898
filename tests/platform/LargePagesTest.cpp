#include "platform/LargePages.h"

#include <gtest/gtest.h>

#include <vector>

// A hint only: any buffer, aligned or not, empty or tiny, keeps its contents.
TEST(LargePagesTest, AdvisingAnyBufferKeepsItsContents) {
    std::vector<char> big(8 << 20, 'x');
    AdviseLargePages(big.data() + 1, big.size() - 1);
    AdviseLargePages(big.data(), 10);
    AdviseLargePages(nullptr, 100);
    AdviseLargePages(big.data(), 0);
    EXPECT_EQ(big.front(), 'x');
    EXPECT_EQ(big.back(), 'x');
    big[4 << 20] = 'y';
    EXPECT_EQ(big[4 << 20], 'y');
}
