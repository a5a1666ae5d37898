/*
 * Checks a one-place hand-over of an update check's result between threads. Publishing replaces
 * whatever is held; taking returns it once and then reports nothing pending until the next
 * publish.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/UpdateHandOver.h"

TEST(UpdateHandOverTest, TheLastPublishedResultIsTakenOnce) {
    std::optional<UpdateInfo> taken;
    // Needs a process in which no result has been published yet.
    EXPECT_FALSE(TakeUpdateCheckResult(&taken));

    // Joining before the next thread starts fixes the order, so the second result is certainly the
    // last.
    std::thread([] { SetUpdateCheckResult(UpdateInfo{"2026.12.1", "https://example.invalid/old", "", {}}); }).join();
    std::thread([] {
        SetUpdateCheckResult(UpdateInfo{"2027.1.1", "https://example.invalid/dl", "1 Jan", {"Faster scans", "Fixes"}});
    }).join();
    ASSERT_TRUE(TakeUpdateCheckResult(&taken));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->version, "2027.1.1");
    EXPECT_EQ(taken->downloadPage, "https://example.invalid/dl");
    EXPECT_EQ(taken->date, "1 Jan");
    EXPECT_EQ(taken->notes, (std::vector<std::string>{"Faster scans", "Fixes"}));
    EXPECT_FALSE(TakeUpdateCheckResult(&taken));

    // "No update" is a result too: it replaces a held one and is pending.
    SetUpdateCheckResult(UpdateInfo{"2027.2.1", "", "", {}});
    SetUpdateCheckResult(std::nullopt);
    ASSERT_TRUE(TakeUpdateCheckResult(&taken));
    // The return value tells whether a result was pending, the optional whether it names an
    // update.
    EXPECT_FALSE(taken.has_value());
    EXPECT_FALSE(TakeUpdateCheckResult(&taken));
}
