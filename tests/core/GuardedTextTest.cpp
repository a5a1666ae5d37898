/*
 * Checks that a fixed-size text field cuts between UTF-8 characters and gives whole texts while
 * another thread writes.
 */
#include "core/GuardedText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(GuardedTextTest, StoresAndCutsAtACharacterBoundary) {
    GuardedText<8> field;
    EXPECT_TRUE(GuardedTextEmpty(field));
    SetGuardedText(field, "abc");
    EXPECT_EQ(GuardedTextCopy(field), "abc");
    // Eight bytes in all: a plain cut at 7 would keep \xC3 without its \xA9.
    SetGuardedText(field, "abcdef\xC3\xA9");  // "é" would end past the 7 bytes that fit
    EXPECT_EQ(GuardedTextCopy(field), "abcdef");
    SetGuardedText(field, "");
    EXPECT_TRUE(GuardedTextEmpty(field));
}

TEST(GuardedTextTest, AReaderNeverSeesAHalfWrittenText) {
    GuardedText<64> field;
    const std::string longText(60, 'x');
    const std::string shortText = "y";
    // Set before the writer starts, since an empty text read first would count as torn.
    SetGuardedText(field, shortText);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) SetGuardedText(field, (i % 2) ? longText : shortText);
        stop = true;
    });
    int torn = 0;
    while (!stop.load()) {
        std::string seen = GuardedTextCopy(field);
        if (seen != longText && seen != shortText) ++torn;
    }
    // Destroying a std::thread that is still joinable would terminate the program.
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
